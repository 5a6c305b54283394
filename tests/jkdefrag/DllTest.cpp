// The real JkDefrag.dll under Wine: its three exports by name, one pass over
// a FAT image (checked afterwards by wine_images.sh), a stopped pass, and the
// live-volume paths, which end with a reason and phase 7 because Wine does
// not implement the defragmentation control codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FatVolume.h"
#include "PassRecorder.h"
#include "platform/Handles.h"

namespace jkdefrag::test {
namespace {

std::wstring Widen(const char* text) {
  std::string narrow(text);
  return std::wstring(narrow.begin(), narrow.end());
}

// GetProcAddress's result as the function type it really has (through
// void(*)(), which the compiler accepts as a generic function pointer).
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Fixture that loads the library once for the whole suite. The module and the three exports are
// static, so every test shares them, including the stop lambda in the move callback, which can
// capture nothing.
class Dll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module is kept on the heap so that TearDownTestSuite decides when it is freed, and that
    // happens only after every test of the suite has run.
    library_ = new kx::UniqueModule(::LoadLibraryW((Widen(KX_DIST_DIR) + L"\\JkDefrag.dll").c_str()));
    // A failed ASSERT here only leaves SetUpTestSuite early, with the exports still null; SetUp
    // then fails each test instead of letting it call through a null pointer.
    ASSERT_TRUE(*library_) << "JkDefrag.dll not found in " << KX_DIST_DIR;
    initialize_ = Export<DefragInitializeFn>(library_->get(), "DefragInitialize");
    run_ = Export<RunDefragFn>(library_->get(), "RunDefrag");
    stop_ = Export<StopDefragFn>(library_->get(), "StopDefrag");
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(initialize_, nullptr);
    ASSERT_NE(run_, nullptr);
    ASSERT_NE(stop_, nullptr);
  }
  // As the program does it: stop, initialise, run.
  void Pass(PassRecorder& recorder, const wchar_t* path) {
    // The tests read the recorder as soon as Pass returns, so they rely on run_ returning only
    // once the pass has ended.
    stop_(0);
    recorder.Initialize(initialize_);
    // A null path is passed by one test to ask for every volume.
    run_(path, 2, 100, 1.0, nullptr);
  }
  static std::wstring Image(const wchar_t* name) { return Widen(JKDEFRAG_WINE_IMAGES) + L"\\" + name; }

  static kx::UniqueModule* library_;
  static DefragInitializeFn initialize_;
  static RunDefragFn run_;
  static StopDefragFn stop_;
};

kx::UniqueModule* Dll::library_ = nullptr;
DefragInitializeFn Dll::initialize_ = nullptr;
RunDefragFn Dll::run_ = nullptr;
StopDefragFn Dll::stop_ = nullptr;

// Reads the whole image into memory and lays out its FAT volume. The bool comparison adds 1 per
// fragmented file, so a file in three pieces counts 1 and a whole file counts 0.
std::int64_t FragmentedFiles(const std::wstring& image) {
  std::ifstream in(std::filesystem::path(image), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  MemoryImageFile file(std::move(bytes));
  FatVolume volume(file);
  std::int64_t fragmented = 0;
  for (const auto& entry : volume.Layout()) fragmented += FragmentCount(entry.extents) > 1;
  return fragmented;
}

TEST_F(Dll, DefragmentsAFatImageTwiceInOneProcess) {
  const std::wstring image = Image(L"pass.img");
  // Without fragmented files beforehand, the checks after the pass would prove nothing.
  ASSERT_GT(FragmentedFiles(image), 0) << "wine_images.sh make should have run first";
  {
    PassRecorder recorder;
    Pass(recorder, image.c_str());
    ASSERT_FALSE(recorder.phases.empty());
    EXPECT_EQ(recorder.phases.front(), 1);
    EXPECT_EQ(recorder.phases.back(), 7);
    EXPECT_FALSE(recorder.moves.empty());
    EXPECT_FALSE(recorder.draws.empty());
    EXPECT_TRUE(recorder.HasDebugText("Finished.")) << recorder.AllDebugTexts();
  }
  // The image is read again from disk, so the count shows what the DLL wrote. The second pass then
  // checks that initialising and running again in the same process still ends at phase 7 and
  // leaves every file whole.
  EXPECT_EQ(FragmentedFiles(image), 0);
  PassRecorder second;
  Pass(second, image.c_str());
  ASSERT_FALSE(second.phases.empty());
  EXPECT_EQ(second.phases.back(), 7);
  EXPECT_EQ(FragmentedFiles(image), 0);
}

TEST_F(Dll, StopFromTheMoveCallbackEndsThePassWithPhaseSeven) {
  const std::wstring image = Image(L"stop.img");
  PassRecorder recorder;
  // Stopping inside the third move callback must take effect before a fourth move, yet the pass
  // still ends with phase 7.
  recorder.onMove = [](std::size_t count) {
    if (count == 3) stop_(0);
  };
  Pass(recorder, image.c_str());
  EXPECT_EQ(recorder.moves.size(), 3u);
  ASSERT_FALSE(recorder.phases.empty());
  EXPECT_EQ(recorder.phases.back(), 7);
}

TEST_F(Dll, LiveVolumeWithoutTheControlCodesEndsWithAReason) {
  PassRecorder recorder;
  Pass(recorder, L"c:\\");
  ASSERT_FALSE(recorder.phases.empty());
  EXPECT_EQ(recorder.phases.back(), 7);
  EXPECT_TRUE(recorder.moves.empty());
  const std::string texts = recorder.AllDebugTexts();
  // Any of the three texts counts, because which step fails under Wine depends on how far the
  // volume lookup gets.
  EXPECT_TRUE(texts.find("ERROR: could not get volume bitmap: ") != std::string::npos ||
              texts.find("Error while opening volume") != std::string::npos ||
              texts.find("Cannot find volume name for mountpoint") != std::string::npos)
      << texts;
  EXPECT_TRUE(recorder.HasDebugText("Finished."));
}

TEST_F(Dll, EveryVolumeEndsOnceWithPhaseSevenAndMovesNothing) {
  PassRecorder recorder;
  Pass(recorder, nullptr);
  ASSERT_FALSE(recorder.phases.empty());
  EXPECT_EQ(recorder.phases.back(), 7);
  // Phase 7 comes exactly once, so the every-volume pass reports its end once in all, not once per
  // volume.
  EXPECT_EQ(std::count(recorder.phases.begin(), recorder.phases.end(), 7), 1);
  EXPECT_TRUE(recorder.moves.empty());
  EXPECT_TRUE(recorder.HasDebugText("Starting defragmenter for '(every volume)'")) << recorder.AllDebugTexts();
  EXPECT_TRUE(recorder.HasDebugText("at mountpoint 'C:\\'")) << recorder.AllDebugTexts();
}

TEST_F(Dll, PathOfNoVolumeEndsWithAReason) {
  PassRecorder recorder;
  Pass(recorder, L"q:\\no\\such\\folder");
  ASSERT_FALSE(recorder.phases.empty());
  EXPECT_EQ(recorder.phases.back(), 7);
  EXPECT_TRUE(recorder.moves.empty());
  // The expected text ends in a backslash that the given path does not have.
  EXPECT_TRUE(recorder.HasDebugText("Cannot find volume name for mountpoint: q:\\no\\such\\folder\\"))
      << recorder.AllDebugTexts();
}

}  // namespace
}  // namespace jkdefrag::test
