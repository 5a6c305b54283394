// The pass is planned before anything moves: over generated volumes, every
// cluster travels once, straight to where it ends (apart from the few parked
// to break a cycle of the plan), and no file stays in pieces where a gap
// could hold it whole.
#include <gtest/gtest.h>

#include "Engine.h"
#include "GeneratedVolume.h"

namespace jkdefrag::test {
namespace {

std::vector<std::vector<Extent>> Layout(const GeneratedVolume& volume) {
  std::vector<std::vector<Extent>> layout;
  for (std::size_t f = 0; f < volume.FileCount(); ++f) layout.push_back(volume.FileExtents(f));
  return layout;
}

std::int64_t UsedClusters(GeneratedVolume& volume) {
  std::vector<bool> used;
  volume.ReadBitmap(used);
  return std::count(used.begin(), used.end(), true);
}

EngineStats RunPass(GeneratedVolume& volume) {
  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(volume, reporter);
  engine.Run("generated");
  return engine.Stats();
}

TEST(EnginePlan, EveryClusterTravelsOnceAndNoFileStaysNeedlesslyInPieces) {
  struct Case {
    std::int64_t clusters, files;
    double fill, fragmented;
    bool roomToPark;  // free space beyond the plan's destinations, to break its cycles
  } cases[] = {
      {2000, 100, 0.5, 0.3, true},    // plenty of room
      {5000, 300, 0.8, 0.2, true},    // crowded
      {5000, 200, 0.95, 0.3, false},  // nearly full: some files cannot be made whole
      {20000, 2000, 0.7, 0.1, true},  // many small files
      {20000, 40, 0.6, 0.5, true},    // few large files
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(c.clusters) + " clusters, " + std::to_string(c.files) + " files, fill " +
                   std::to_string(c.fill) + ", seed " + std::to_string(seed));
      VolumeRecipe recipe;
      recipe.clusters = c.clusters;
      recipe.files = c.files;
      recipe.fill = c.fill;
      recipe.fragmentedShare = c.fragmented;
      recipe.seed = seed;
      GeneratedVolume volume(recipe);
      const auto before = Layout(volume);
      const std::int64_t used = UsedClusters(volume);
      ASSERT_GT(DefragmentationBound(before), 0) << "the fixture should fragment files";

      const EngineStats stats = RunPass(volume);
      ASSERT_FALSE(stats.failed);
      const auto after = Layout(volume);
      const std::int64_t relocated = ClustersRelocated(before, after);
      EXPECT_EQ(stats.clustersMoved, relocated + stats.clustersParked);
      if (c.roomToPark) EXPECT_LE(stats.clustersParked * 10, relocated);
      EXPECT_EQ(UsedClusters(volume), used);
      const std::int64_t largestGap = volume.LargestGap();
      for (std::size_t f = 0; f < after.size(); ++f) {
        EXPECT_EQ(AllocatedClusters(after[f]), AllocatedClusters(before[f]));
        if (volume.Movable(f) && FragmentCount(after[f]) > 1) {
          EXPECT_GT(AllocatedClusters(after[f]), largestGap) << "file " << f;
        }
        if (!volume.Movable(f)) EXPECT_EQ(after[f], before[f]) << "file " << f;
      }
    }
  }
}

TEST(RunIndex, FindsTheRunsNearAClusterAcrossBlocks) {
  RunIndex index;
  index.Reset(2000, 300);  // no run longer than 300 clusters
  index.Insert(10, 1);
  index.Insert(250, 2);
  index.Insert(600, 3);
  index.Insert(1999, 4);
  struct Case {
    std::int64_t lcn;
    std::optional<std::size_t> run;
  } near[] = {
      {255, 2},             // same block
      {300, 2},             // next block
      {549, 2},             // 299 clusters on, two blocks back
      {550, std::nullopt},  // further on than any run reaches
      {5, std::nullopt},    // nothing before
      {1999, 4},
  };
  for (const Case& c : near) {
    const auto found = index.LastNear(c.lcn);
    ASSERT_EQ(found.has_value(), c.run.has_value()) << c.lcn;
    if (found) EXPECT_EQ(found->second, *c.run) << c.lcn;
  }
  EXPECT_EQ(index.LastIn(0, 1998)->second, 3u);
  std::vector<std::size_t> seen;
  index.ForEachIn(10, 1999, [&](std::int64_t, std::size_t run) { seen.push_back(run); });
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));

  index.Erase(250);
  EXPECT_EQ(index.LastNear(300)->second, 1u);  // the run at 10 is within reach now
  index.Erase(10);
  index.Erase(600);
  EXPECT_FALSE(index.Empty());
  index.Erase(1999);
  EXPECT_TRUE(index.Empty());
}

}  // namespace
}  // namespace jkdefrag::test
