// Whole passes through the library's exports over FAT images made by
// mkfs.fat and mtools, checked with fsck.fat and mcopy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "FatImageFixture.h"
#include "GeneratedVolume.h"
#include "PassRecorder.h"

namespace jkdefrag::test {
namespace {

namespace fs = std::filesystem;

void RunPass(PassRecorder& recorder, const fs::path& image) {
  // Initialize comes after this stop, and the pass still runs in full; a stop after Initialize
  // ends it at once, as StopBetweenInitializeAndRunEndsThePassAtOnce shows.
  StopDefrag(0);  // what the program does first
  recorder.Initialize(&DefragInitialize);
  std::wstring path = image.wstring();
  RunDefrag(path.c_str(), 2, 100, 1.0, nullptr);
}

// FAT12 gets 2000 KB with 1024-byte clusters, FAT16 and FAT32 get more and larger files. The seed
// equals the type, so each type builds the same image on every run.
ImageRecipe RecipeFor(int fatType) {
  ImageRecipe recipe;
  recipe.fatType = fatType;
  switch (fatType) {
    case 12:
      recipe.sizeKb = 2000;
      recipe.sectorsPerCluster = 2;
      break;
    case 16:
      recipe.sizeKb = 8000;
      recipe.smallFiles = 80;
      recipe.largeFiles = 8;
      recipe.maxLargeClusters = 40;
      break;
    default:
      recipe.sizeKb = 40000;
      recipe.smallFiles = 80;
      recipe.largeFiles = 8;
      break;
  }
  recipe.seed = static_cast<unsigned>(fatType);
  return recipe;
}

// Phase 7 must come last and only once; every draw must cover a non-empty range inside the volume
// with a color from 0 to 6.
void ExpectSoundPassRecord(const PassRecorder& recorder) {
  ASSERT_FALSE(recorder.phases.empty());
  EXPECT_EQ(recorder.phases.back(), 7);
  EXPECT_EQ(std::count(recorder.phases.begin(), recorder.phases.end(), 7), 1);
  for (const DrawRecord& draw : recorder.draws) {
    ASSERT_GT(draw.totalClusters, 0);
    ASSERT_GE(draw.first, 0);
    ASSERT_LE(draw.end, draw.totalClusters);
    ASSERT_LT(draw.first, draw.end);
    ASSERT_GE(draw.color, 0);
    ASSERT_LE(draw.color, 6);
  }
}

class FatPass : public ::testing::TestWithParam<int> {};

TEST_P(FatPass, DefragmentsEveryFileCleanlyAndKeepsTheirContent) {
  TempFolder folder;
  FatImage image(folder.Path(), RecipeFor(GetParam()));
  ASSERT_EQ(image.CheckerComplaints(), "");
  ASSERT_EQ(image.ContentDifferences(), "");
  const std::vector<std::string> before = image.NeedlesslyFragmented();
  // At least three entries a free gap could hold, so the pass has real work.
  ASSERT_GE(before.size(), 3u) << "the fixture should fragment files and directories";
  const std::int64_t fragmentsBefore = image.Fragments();

  std::int64_t firstMoved = 0;
  {
    PassRecorder recorder;
    RunPass(recorder, image.Path());
    // Kept so the second pass's moves can be bounded by it.
    firstMoved = recorder.ClustersMoved();

    ExpectSoundPassRecord(recorder);
    EXPECT_EQ(image.CheckerComplaints(), "");
    EXPECT_EQ(image.ContentDifferences(), "");
    EXPECT_EQ(image.NeedlesslyFragmented(), std::vector<std::string>{}) << recorder.AllDebugTexts();
    EXPECT_LT(image.Fragments(), fragmentsBefore);
    EXPECT_GT(firstMoved, 0);
    // Phases in order: analyse first, finish last.
    EXPECT_EQ(recorder.phases.front(), 1);
    EXPECT_TRUE(std::is_sorted(recorder.phases.begin(), recorder.phases.end()));
    // The analysis counters cover every file and directory written.
    ASSERT_FALSE(recorder.analyses.empty());
    const DefragVolumeData& counts = recorder.analyses.back();
    EXPECT_EQ(counts.CountAllFiles, static_cast<std::int64_t>(image.Files().size()));
    EXPECT_EQ(counts.CountDirectories, GetParam() == 32 ? 3 : 2);  // DIRA, SUB (+ the FAT32 root)
    EXPECT_EQ(recorder.clears, 1);
    EXPECT_TRUE(recorder.HasDebugText("Finished."));
  }

  // A second pass in the same process runs as well and finds the volume in
  // order: nothing left to defragment.
  PassRecorder second;
  RunPass(second, image.Path());
  ExpectSoundPassRecord(second);
  EXPECT_EQ(image.CheckerComplaints(), "");
  EXPECT_EQ(image.ContentDifferences(), "");
  EXPECT_EQ(image.NeedlesslyFragmented(), std::vector<std::string>{});
  // A second pass over a defragmented volume may move no more than the first.
  EXPECT_LE(second.ClustersMoved(), firstMoved);
}

TEST_P(FatPass, StoppingAtAnyMoveLeavesTheVolumeCleanAndIntact) {
  TempFolder folder;
  FatImage image(folder.Path(), RecipeFor(GetParam()));
  // Saved so every stop round starts from the same image.
  const std::vector<std::uint8_t> original = ReadFileBytes(image.Path());

  // How many moves a whole pass makes.
  std::size_t total = 0;
  {
    PassRecorder recorder;
    RunPass(recorder, image.Path());
    total = recorder.moves.size();
  }
  ASSERT_GT(total, 4u);

  std::mt19937 random(GetParam());
  // The fixed stops cover the first, second, middle and last-but-one move; 8 random ones from 1 to
  // total follow.
  std::vector<std::size_t> stops{1, 2, total / 2, total - 1};
  for (int i = 0; i < 8; ++i) stops.push_back(1 + random() % total);
  for (std::size_t stopAt : stops) {
    SCOPED_TRACE("stop after move " + std::to_string(stopAt) + " of " + std::to_string(total));
    // Restoring the bytes makes each round's move count match the full pass above.
    WriteFileBytes(image.Path(), original);
    PassRecorder recorder;
    // Requests a stop when the recorder reaches move number stopAt; the pass must then end with
    // exactly that many moves.
    recorder.onMove = [stopAt](std::size_t count) {
      if (count == stopAt) StopDefrag(0);
    };
    RunPass(recorder, image.Path());
    ExpectSoundPassRecord(recorder);
    // The move under way when the request came is finished, nothing after it.
    EXPECT_EQ(recorder.moves.size(), stopAt);
    EXPECT_EQ(image.CheckerComplaints(), "");
    EXPECT_EQ(image.ContentDifferences(), "");
  }

  // A stopped volume can be finished by the next pass.
  PassRecorder last;
  // Starts from the image as the last stop round left it, not from the original.
  RunPass(last, image.Path());
  EXPECT_EQ(image.CheckerComplaints(), "");
  EXPECT_EQ(image.NeedlesslyFragmented(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FatTypes, FatPass, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// A tight FAT16 volume, 4 KB clusters: a comb of small files with every
// other one deleted, then large files written across the gaps, 21 % free and
// no gap larger than 4 clusters. No fragmented file fits any gap: the pass has
// to make the room by closing gaps first, and still write each relocated
// cluster about once.
class FatPassTight : public ::testing::TestWithParam<int> {};

TEST_P(FatPassTight, EndsWithEveryFileWholeAndMovesEachClusterAboutOnce) {
  TempFolder folder;
  ImageRecipe recipe;
  recipe.fatType = 16;
  // 32 or 96 MB; 8 sectors give 4096-byte clusters, so each 100-file folder fits in one cluster.
  recipe.sizeKb = GetParam() * 1024;
  recipe.sectorsPerCluster = 8;
  recipe.fragmentedDirectories = false;
  recipe.tightFreePercent = 21;
  recipe.seed = static_cast<unsigned>(GetParam());
  FatImage image(folder.Path(), recipe);
  ASSERT_EQ(image.CheckerComplaints(), "");
  ASSERT_GE(image.Fragmented().size(), 15u) << "the fixture should fragment the large files";
  ASSERT_EQ(image.NeedlesslyFragmented(), std::vector<std::string>{}) << "no gap should hold a fragmented file";
  const std::vector<std::vector<Extent>> before = image.Layout();

  PassRecorder recorder;
  RunPass(recorder, image.Path());
  ExpectSoundPassRecord(recorder);
  EXPECT_EQ(image.CheckerComplaints(), "");
  EXPECT_EQ(image.ContentDifferences(), "");
  EXPECT_EQ(image.Fragmented(), std::vector<std::string>{});
  // Clusters whose position differs between the layouts before and after the pass.
  const std::int64_t relocated = ClustersRelocated(before, image.Layout());
  ASSERT_GT(relocated, 0);
  // The pass may write at most 10 percent more clusters than end up relocated: 1000 relocated
  // allow up to 1100 moved.
  EXPECT_LE(recorder.ClustersMoved() * 10, relocated * 11)
      << recorder.ClustersMoved() << " moved, " << relocated << " relocated";
}

INSTANTIATE_TEST_SUITE_P(Megabytes, FatPassTight, ::testing::Values(32, 96),
                         [](const auto& info) { return "Fat16_" + std::to_string(info.param) + "MB"; });

TEST(FatPassStop, StopFromAnotherThreadAtRandomTimes) {
  TempFolder folder;
  ImageRecipe recipe = RecipeFor(16);
  recipe.largeFiles = 20;
  FatImage image(folder.Path(), recipe);
  const std::vector<std::uint8_t> original = ReadFileBytes(image.Path());
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    WriteFileBytes(image.Path(), original);
    PassRecorder recorder;
    // 0 to 19999 microseconds; the seed repeats the delays, though where each lands in the pass
    // depends on timing.
    const auto delay = std::chrono::microseconds(random() % 20000);
    std::thread stopper([delay] {
      std::this_thread::sleep_for(delay);
      StopDefrag(0);
    });
    RunPass(recorder, image.Path());
    // Joined before the checks so this round's stopper cannot reach the next round.
    stopper.join();
    SCOPED_TRACE("stop after " + std::to_string(delay.count()) + " us, " + std::to_string(recorder.moves.size()) +
                 " moves");
    ExpectSoundPassRecord(recorder);
    EXPECT_EQ(image.CheckerComplaints(), "");
    EXPECT_EQ(image.ContentDifferences(), "");
  }
}

TEST(FatPassStop, StopBetweenInitializeAndRunEndsThePassAtOnce) {
  TempFolder folder;
  FatImage image(folder.Path(), RecipeFor(12));
  const std::vector<std::uint8_t> original = ReadFileBytes(image.Path());
  PassRecorder recorder;
  recorder.Initialize(&DefragInitialize);
  // Only phase 7 may be recorded, with no moves and the image byte-identical.
  StopDefrag(0);  // the user cancels before the worker thread got going
  std::wstring path = image.Path().wstring();
  RunDefrag(path.c_str(), 2, 100, 1.0, nullptr);
  EXPECT_EQ(recorder.phases, std::vector<std::int32_t>{7});
  EXPECT_TRUE(recorder.moves.empty());
  EXPECT_EQ(ReadFileBytes(image.Path()), original);
}

TEST(FatPassStop, WaitingStopReturnsOnceThePassHasEnded) {
  TempFolder folder;
  ImageRecipe recipe = RecipeFor(16);
  recipe.largeFiles = 20;
  FatImage image(folder.Path(), recipe);
  PassRecorder recorder;
  std::atomic<bool> moving{false};
  // Set from the pass's thread at each move, so it is atomic while the test thread polls it.
  recorder.onMove = [&](std::size_t) { moving = true; };
  StopDefrag(0);
  recorder.Initialize(&DefragInitialize);
  std::wstring path = image.Path().wstring();
  std::thread worker([&] { RunDefrag(path.c_str(), 2, 100, 1.0, nullptr); });
  while (!moving) std::this_thread::yield();
  // A waiting stop: when it returns, phase 7 must already be recorded. The lock is taken because
  // the worker may still be touching the recorder until it is joined.
  StopDefrag(1);
  {
    std::lock_guard lock(recorder.mutex);
    ASSERT_FALSE(recorder.phases.empty());
    EXPECT_EQ(recorder.phases.back(), 7);
  }
  worker.join();
  EXPECT_EQ(image.CheckerComplaints(), "");
  EXPECT_EQ(image.ContentDifferences(), "");
}

TEST(FatPassTargets, PathsThatAreNoImageEndWithAReasonAndPhaseSeven) {
  TempFolder folder;
  const fs::path notThere = folder.Path() / "missing.img";
  const fs::path notFat = folder.Path() / "zeros.img";
  // 64 KB of zeros, which holds no FAT boot sector.
  WriteFileBytes(notFat, std::vector<std::uint8_t>(64 * 1024, 0));
  struct Case {
    std::wstring path;
    bool null;
    std::string expected;
  } cases[] = {
      {notThere.wstring(), false, "Could not open '" + notThere.string() + "'"},
      {folder.Path().wstring(), false, "Could not open '" + folder.Path().string() + "': "},
      {notFat.wstring(), false, "Cannot process clustermap of '" + notFat.string() + "': not a FAT volume"},
      {L"", true, "Could not get list of volumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PassRecorder recorder;
    StopDefrag(0);
    recorder.Initialize(&DefragInitialize);
    RunDefrag(c.null ? nullptr : c.path.c_str(), 2, 100, 1.0, nullptr);
    EXPECT_TRUE(recorder.HasDebugText(c.expected)) << recorder.AllDebugTexts();
    ASSERT_FALSE(recorder.phases.empty());
    EXPECT_EQ(recorder.phases.back(), 7);
    EXPECT_TRUE(recorder.moves.empty());
  }
  // The failed pass left the zero-filled file unchanged.
  EXPECT_EQ(ReadFileBytes(notFat), std::vector<std::uint8_t>(64 * 1024, 0));
}

}  // namespace
}  // namespace jkdefrag::test
