// The process may end in the middle of any move (power cut, killed): the
// image must still hold every file with its full content, and the checker
// must be able to repair whatever is left over without losing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Engine.h"
#include "FatImageFixture.h"
#include "FatVolume.h"

namespace jkdefrag::test {
namespace {

namespace fs = std::filesystem;

// An image in memory whose medium goes away after a number of writes: that
// write and everything after it is lost.
class CrashingImage : public ImageFile {
 public:
  CrashingImage(std::vector<std::uint8_t> bytes, std::int64_t writesBeforeCrash)
      : inner_(std::move(bytes)), writesLeft_(writesBeforeCrash) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  void Read(std::uint64_t offset, void* data, std::size_t size) override { inner_.Read(offset, data, size); }
  void Write(std::uint64_t offset, const void* data, std::size_t size) override {
    if (writesLeft_ == 0) throw VolumeError("the medium is gone");
    --writesLeft_;
    ++writes_;
    inner_.Write(offset, data, size);
  }
  void Flush() override {
    if (writesLeft_ == 0) throw VolumeError("the medium is gone");
  }
  const std::vector<std::uint8_t>& Bytes() const { return inner_.Bytes(); }
  std::int64_t Writes() const { return writes_; }

 private:
  MemoryImageFile inner_;
  std::int64_t writesLeft_;
  std::int64_t writes_ = 0;
};

std::int64_t RunEngine(CrashingImage& image) {
  FatVolume volume(image);
  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(volume, reporter);
  engine.Run("image");
  return engine.Stats().moves;
}

class Crash : public ::testing::TestWithParam<int> {};

TEST_P(Crash, AtAnyWriteLeavesEveryFileIntactAndRepairable) {
  TempFolder folder;
  ImageRecipe recipe;
  recipe.fatType = GetParam();
  recipe.sizeKb = GetParam() == 32 ? 40000 : 2000;
  recipe.sectorsPerCluster = GetParam() == 12 ? 2 : 1;
  recipe.smallFiles = 30;
  recipe.largeFiles = 4;
  recipe.seed = 11;
  FatImage image(folder.Path(), recipe);
  const std::vector<std::uint8_t> original = ReadFileBytes(image.Path());

  CrashingImage whole(original, -1);
  ASSERT_GT(RunEngine(whole), 0);
  const std::int64_t totalWrites = whole.Writes();
  ASSERT_GT(totalWrites, 10);

  // Every write of the first moves, then a spread over the rest of the pass.
  std::vector<std::int64_t> crashPoints;
  for (std::int64_t k = 0; k < std::min<std::int64_t>(totalWrites, 24); ++k) crashPoints.push_back(k);
  for (std::int64_t k = 24; k < totalWrites; k += std::max<std::int64_t>(totalWrites / 24, 1)) crashPoints.push_back(k);

  for (std::int64_t crashAt : crashPoints) {
    SCOPED_TRACE("crash at write " + std::to_string(crashAt) + " of " + std::to_string(totalWrites));
    CrashingImage crashing(original, crashAt);
    RunEngine(crashing);
    WriteFileBytes(image.Path(), crashing.Bytes());
    ASSERT_EQ(image.ContentDifferences(), "");
    // Opening it again either works or refuses with a reason; never more.
    MemoryImageFile reopened(crashing.Bytes());
    try {
      FatVolume check(reopened);
    } catch (const VolumeError&) {
    }
    std::string output;
    RunCommand("fsck.fat -a " + image.Path().string(), &output);
    ASSERT_EQ(image.CheckerComplaints(), "") << "after repair: " << output;
    ASSERT_EQ(image.ContentDifferences(true), "") << "after repair";
  }
}

INSTANTIATE_TEST_SUITE_P(FatTypes, Crash, ::testing::Values(12, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

}  // namespace
}  // namespace jkdefrag::test
