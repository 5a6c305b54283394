#include "FreeSpace.h"

#include <gtest/gtest.h>

namespace jkdefrag {
namespace {

std::vector<bool> Bitmap(const std::string& pattern) {
  std::vector<bool> used;
  for (char c : pattern) used.push_back(c == '#');
  return used;
}

std::string Picture(const FreeSpace& space, std::size_t total) {
  std::string picture(total, '#');
  for (const ClusterRange& gap : space.Gaps()) picture.replace(gap.first, gap.count, gap.count, '.');
  return picture;
}

TEST(FreeSpace, GapsFollowAllocationAndRelease) {
  FreeSpace space(Bitmap("##...#....##."), {});
  EXPECT_EQ(Picture(space, 13), "##...#....##.");
  EXPECT_EQ(space.FreeClusters(), 8);
  EXPECT_EQ(space.LargestGap(), 4);
  EXPECT_EQ(space.FirstFit(4)->first, 6);
  EXPECT_EQ(space.FirstFit(3)->first, 2);
  EXPECT_FALSE(space.FirstFit(5).has_value());

  space.Allocate(7, 2);  // splits a gap
  EXPECT_EQ(Picture(space, 13), "##...#.##.##.");
  space.Release(5, 1);  // joins three gaps into one
  EXPECT_EQ(Picture(space, 13), "##.....##.##.");
  space.Release(10, 2);
  EXPECT_EQ(Picture(space, 13), "##.....##....");
  EXPECT_EQ(space.FreeClusters(), 9);
  EXPECT_EQ(space.GapAtOrAfter(3)->first, 9);
}

TEST(FreeSpace, RefusesWhatWouldCorruptIt) {
  FreeSpace space(Bitmap("#..#"), {});
  EXPECT_THROW(space.Allocate(0, 1), std::logic_error);
  EXPECT_THROW(space.Allocate(1, 3), std::logic_error);
  EXPECT_THROW(space.Release(1, 1), std::logic_error);
  EXPECT_THROW(space.Release(0, 2), std::logic_error);
  EXPECT_EQ(Picture(space, 4), "#..#");
}

TEST(FreeSpace, ReservedRangesNeverBecomeGaps) {
  FreeSpace space(Bitmap("..........#"), {{3, 4}});
  EXPECT_EQ(Picture(space, 11), "...####...#");
  // A file leaving the reserved zone frees only what lies outside it.
  FreeSpace other(Bitmap("#########.."), {{3, 4}});
  other.Release(0, 9);
  EXPECT_EQ(Picture(other, 11), "...####....");
}

}  // namespace
}  // namespace jkdefrag
