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

}  // namespace
}  // namespace jkdefrag::test
