/*
 * Tests the free-space index. Bitmaps are written as strings of '#' for used and '.' for free, and
 * they build a FreeSpace. Its gaps are drawn back as the same kind of string, so each allocation
 * and release can be checked at a glance. Small tests cover gaps splitting and joining, refused
 * calls that leave the index untouched, reserved ranges, and how FreePartOf cuts a range. A
 * randomized test then drives the index and a plain bitmap through the same changes and checks
 * every query against a linear scan of the bitmap.
 */
#include "FreeSpace.h"

#include <gtest/gtest.h>

#include <random>

namespace jkdefrag {
namespace {

// Any character other than '#' counts as free, so the pattern's length is the volume size.
std::vector<bool> Bitmap(const std::string& pattern) {
  std::vector<bool> used;
  for (char c : pattern) used.push_back(c == '#');
  return used;
}

// Starts all '#' and paints each gap with '.', so reserved clusters also show as '#'; the picture
// is exact only when total covers every gap.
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
  // FirstFit takes the lowest-addressed gap that is large enough, not the smallest. For 4 that is
  // the gap at 6; for 3 it is the gap at 2, which comes first.
  EXPECT_EQ(space.FirstFit(4)->first, 6);
  EXPECT_EQ(space.FirstFit(3)->first, 2);
  EXPECT_FALSE(space.FirstFit(5).has_value());

  // Taking 7..8 out of the gap 6..9 leaves 6 and 9 as separate one-cluster gaps.
  space.Allocate(7, 2);  // splits a gap
  EXPECT_EQ(Picture(space, 13), "##...#.##.##.");
  space.Release(5, 1);  // joins three gaps into one
  EXPECT_EQ(Picture(space, 13), "##.....##.##.");
  space.Release(10, 2);
  EXPECT_EQ(Picture(space, 13), "##.....##....");
  EXPECT_EQ(space.FreeClusters(), 9);
  // The gap at 2 holds cluster 3 but starts before it, so the answer is the gap at 9.
  EXPECT_EQ(space.GapAtOrAfter(3)->first, 9);
}

// Each call meets a cluster in the wrong state: used 0, used 3 at the end of 1..3, free 1, free 1
// at the end of 0..1. The last check shows that no refused call changed anything, even in part.
TEST(FreeSpace, RefusesWhatWouldCorruptIt) {
  FreeSpace space(Bitmap("#..#"), {});
  EXPECT_THROW(space.Allocate(0, 1), std::logic_error);
  EXPECT_THROW(space.Allocate(1, 3), std::logic_error);
  EXPECT_THROW(space.Release(1, 1), std::logic_error);
  EXPECT_THROW(space.Release(0, 2), std::logic_error);
  EXPECT_EQ(Picture(space, 4), "#..#");
}

TEST(FreeSpace, ReservedRangesNeverBecomeGaps) {
  // Reserving {3, 4} carves 3..6 out of the free run 0..9, leaving the gaps 0..2 and 7..9.
  FreeSpace space(Bitmap("..........#"), {{3, 4}});
  EXPECT_EQ(Picture(space, 11), "...####...#");
  // A file leaving the reserved zone frees only what lies outside it.
  FreeSpace other(Bitmap("#########.."), {{3, 4}});
  // This frees 0..2 and 7..8, and 7..8 joins the free 9..10 into one gap of four.
  other.Release(0, 9);
  EXPECT_EQ(Picture(other, 11), "...####....");
}

TEST(FreeSpace, FreePartOfARangeIsItsFirstFreeRun) {
  const FreeSpace space(Bitmap("##..#...##"), {});
  struct Case {
    std::int64_t first, count;
    std::optional<ClusterRange> expected;
  } cases[] = {
      {0, 2, std::nullopt},        // all used
      {1, 3, ClusterRange{2, 2}},  // starts used, the gap inside
      {3, 4, ClusterRange{3, 1}},  // starts inside a gap: cut at its end
      {4, 3, ClusterRange{5, 2}},  // the range ends inside a gap
      {8, 2, std::nullopt},        // past the last gap
      {2, 0, std::nullopt},        // empty
  };
  for (const Case& c : cases) {
    // Only the first free run inside the range counts, clipped to it. For {3, 4} the gap 2..3
    // gives just 3, and the later gap at 5 is ignored.
    const std::optional<ClusterRange> found = space.FreePartOf(c.first, c.count);
    // ASSERT leaves the test on a presence mismatch, so c.expected is never dereferenced when it
    // is empty.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.first << "+" << c.count;
    if (found) {
      EXPECT_EQ(found->first, c.expected->first) << c.first << "+" << c.count;
      EXPECT_EQ(found->count, c.expected->count) << c.first << "+" << c.count;
    }
  }
}

// The gaps of a plain bitmap, to check the index against.
std::vector<ClusterRange> GapsOf(const std::vector<bool>& used) {
  std::vector<ClusterRange> gaps;
  for (std::size_t lcn = 0; lcn < used.size(); ++lcn) {
    if (used[lcn]) continue;
    // A free cluster right after the last gap extends it; otherwise it starts a new gap.
    if (!gaps.empty() && gaps.back().end() == static_cast<std::int64_t>(lcn)) {
      ++gaps.back().count;
    } else {
      gaps.push_back({static_cast<std::int64_t>(lcn), 1});
    }
  }
  return gaps;
}

bool SameGap(const std::optional<ClusterRange>& a, const std::optional<ClusterRange>& b) {
  // Equal when both are empty, or both hold the same first and count.
  return a.has_value() == b.has_value() && (!a || (a->first == b->first && a->count == b->count));
}

TEST(FreeSpace, AnswersMatchAPlainBitmapOverManyBlocks) {
  // Thousands of clusters, so the gaps spread over many blocks of the index
  // (some gaps spanning several); every answer is checked against a plain
  // scan of a bitmap that follows the same allocations and releases.
  std::mt19937 random(5);
  std::vector<bool> used(20000);
  // A fixed seed keeps every round reproducible; about two clusters in three start used.
  for (std::size_t i = 0; i < used.size(); ++i) used[i] = random() % 3 != 0;
  for (std::size_t i = 3000; i < 4000; ++i) used[i] = false;  // one gap over several blocks
  FreeSpace space(used, {});
  const std::int64_t total = static_cast<std::int64_t>(used.size());
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t lcn = static_cast<std::int64_t>(random() % used.size());
    const std::int64_t count = 1 + static_cast<std::int64_t>(random() % 40);
    // A wholly free range is allocated in both. A range starting on a used cluster has its used
    // run released. A range that starts free but is not wholly free changes nothing.
    if (space.IsFree(lcn, count)) {
      space.Allocate(lcn, count);
      for (std::int64_t c = lcn; c < lcn + count; ++c) used[static_cast<std::size_t>(c)] = true;
    } else if (lcn + count <= total && used[static_cast<std::size_t>(lcn)]) {
      // Free whatever used run starts here, up to count.
      std::int64_t end = lcn;
      while (end < lcn + count && used[static_cast<std::size_t>(end)]) used[static_cast<std::size_t>(end++)] = false;
      // used[lcn] was true, so end > lcn and Release never gets a zero count.
      space.Release(lcn, end - lcn);
    }
    const std::vector<ClusterRange> gaps = GapsOf(used);
    ASSERT_EQ(space.GapCount(), gaps.size());
    if (round % 50 == 0) ASSERT_TRUE(std::equal(gaps.begin(), gaps.end(), space.Gaps().begin(), SameGap));

    const std::int64_t wanted = 1 + static_cast<std::int64_t>(random() % 60);
    const std::int64_t at = static_cast<std::int64_t>(random() % used.size());
    std::optional<ClusterRange> fit, after, before, part;
    std::int64_t largest = 0;
    // One pass over the ordered gaps gives each expected answer. For example, the gap {10, 5} with
    // at 12 and wanted 6 gives part {12, 3}.
    for (const ClusterRange& gap : gaps) {
      if (!fit && gap.count >= wanted) fit = gap;
      if (!after && gap.first >= at) after = gap;
      if (gap.first < at) before = gap;
      if (!part && gap.end() > at && gap.first < at + wanted) {
        part = ClusterRange{std::max(gap.first, at), std::min(gap.end(), at + wanted) - std::max(gap.first, at)};
      }
      largest = std::max(largest, gap.count);
    }
    ASSERT_TRUE(SameGap(space.FirstFit(wanted), fit));
    ASSERT_TRUE(SameGap(space.GapAtOrAfter(at), after));
    ASSERT_TRUE(SameGap(space.GapBefore(at), before));
    ASSERT_TRUE(SameGap(space.FreePartOf(at, wanted), part));
    // A range running past the volume is not free, and the loop then reads no bitmap entry beyond
    // it.
    bool allFree = at + wanted <= total;
    for (std::int64_t c = at; allFree && c < at + wanted; ++c) allFree = !used[static_cast<std::size_t>(c)];
    ASSERT_EQ(space.IsFree(at, wanted), allFree);
    ASSERT_EQ(space.LargestGap(), largest);
  }
}

}  // namespace
}  // namespace jkdefrag
