// The page's side of a pass, driven through a hidden window against the
// scripted stand-in library: texts, gauge, map, cancel, the end of the pass,
// the drive argument, a second start and closing mid-pass.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "BitmapPixels.h"
#include "DefragTestPage.h"
#include "ScriptSteps.h"
#include "ScriptedDefrag.h"
#include "defrag/DefragCallbacks.h"
#include "defrag/DefragMessages.h"
#include "defrag/DiskMapGeometry.h"

namespace kx::test {
namespace {

constexpr std::int64_t kTotal = 200 * 165;  // one cluster a map position
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

ScriptStep PhaseWithoutRecord() {
  ScriptStep s = PhaseStep(1);
  s.noRecord = true;
  return s;
}

void Load(const std::vector<ScriptStep>& steps, int repeat = 1) {
  ScriptedLoad(steps.data(), static_cast<std::int32_t>(steps.size()), repeat);
}

ScriptedRunInfo Info() {
  ScriptedRunInfo info{};
  ScriptedInfo(&info);
  return info;
}

bool AllRunsEnded() {
  const ScriptedRunInfo info = Info();
  return info.runsEnded == info.runsStarted;
}

// Starts a pass and handles messages until the library returned and every
// message it sent or posted has been handled.
void RunToEnd(DefragTestPage& page) {
  page.Pass().Start();
  ASSERT_TRUE(PumpUntil([] { return Info().runsStarted > 0 && AllRunsEnded(); }));
  PumpPending();
}

bool AtGate(std::int32_t gate, std::int32_t arrivals = 1) {
  return PumpUntil([&] { return ScriptedGateArrivals(gate) >= arrivals; });
}

void ExpectRunning(const DefragTestPage& page) {
  EXPECT_FALSE(page.startEnabled);
  EXPECT_TRUE(page.cancelEnabled);
  EXPECT_TRUE(page.timerEnabled);
}

void ExpectIdle(const DefragTestPage& page) {
  EXPECT_TRUE(page.startEnabled);
  EXPECT_FALSE(page.cancelEnabled);
  EXPECT_FALSE(page.timerEnabled);
}

TEST(DefragPass, TextsAndGaugeOfAWholePass) {
  Load({PhaseStep(1), MoveStep(1, 100, 200), MoveStep(2, 100, 200), MoveStep(0, 100, 200), AnalysisStep(0, 5, 5),
        AnalysisStep(10, 3, 500), DebugStep(8), DrawStep(0, 10, kDefragColorAllocated, 1, 8),
        DrawStep(0, 10, kDefragColorAllocated, 3, 8), DrawStep(0, 10, kDefragColorAllocated, 9, 8),
        DrawStep(0, 10, kDefragColorAllocated, 5, 8, /*total=*/0), DrawStep(0, 10, kDefragColorAllocated, 0, 8),
        DrawStep(0, 10, kDefragColorAllocated, 5, 0), FinishStep()});
  DefragTestPage page;
  RunToEnd(page);

  const std::vector<std::wstring> labels = {L"Moving 1 cluster from 100 to 200", L"Moving 2 clusters from 100 to 200",
                                            L"Moving 0 clusters from 100 to 200",
                                            L"Files: 10, Directories: 3, Clusters: 500", L""};
  EXPECT_EQ(page.statusTexts, labels);
  EXPECT_EQ(page.gaugeTexts, (std::vector<std::wstring>{L"Step 1: Analyze", L"Finished"}));
  // 1 of 8 is 12, 3 of 8 is 38, 9 of 8 is 112; no value while T, done or to-do
  // is 0. The 100 of "Finished" is not posted: the gauge shows 100 already.
  EXPECT_EQ(page.postedProgress, (std::vector<std::int64_t>{100, 12, 38, 112}));
  EXPECT_EQ(page.gaugeValues, (std::vector<int>{0, 100, 12, 38, 100}));
  EXPECT_EQ(page.gaugeText, L"Finished");
  EXPECT_EQ(page.gaugeValue, 100);
  ExpectIdle(page);
  EXPECT_EQ(page.offers, 1);
}

// Every reason a volume was left alone reaches the status label at the end of
// the pass, the gauge still ends at "Finished", and a pass that moved nothing
// makes no offer. The texts are those the library builds from the program's
// own message table.
TEST(DefragPass, ReasonsAVolumeWasLeftAloneEndInTheStatusLabel) {
  struct Case {
    const char* name;
    std::vector<ScriptStep> steps;
    const wchar_t* label;
    int offers;
  };
  const Case cases[] = {
      {"access denied: administrator rights",
       {DebugTextStep("Error while opening volume '\\\\?\\Volume{1}\\' at mountpoint 'c:\\': Access is denied "
                      "(code 5)")},
       L"Not defragmented: needs administrator rights.",
       0},
      {"other open error",
       {DebugTextStep("Error while opening volume '\\\\?\\Volume{1}\\' at mountpoint 'c:\\': The device is not "
                      "ready (code 21)")},
       L"Not defragmented: the volume cannot be opened.",
       0},
      {"image that cannot be opened",
       {DebugTextStep("Could not open 'd:\\disk.img': Access is denied (code 5)")},
       L"Not defragmented: needs administrator rights.",
       0},
      {"solid-state drive, analysed",
       {AnalysisStep(10, 2, 300),
        DebugTextStep("Cannot defragment volume 'c:\\' at mountpoint 'c:\\' (solid-state disk: analysed, not "
                      "defragmented)")},
       L"Not defragmented: solid-state drive, analysed only.",
       0},
      {"ReFS volume, analysed",
       {AnalysisStep(10, 2, 300),
        DebugTextStep("Cannot defragment volume 'd:\\' at mountpoint 'd:\\' (ReFS volume: analysed, not "
                      "defragmented)")},
       L"Not defragmented: ReFS volume, analysed only.",
       0},
      {"disk full", {DebugTextStep("Disk is full, cannot defragment.")}, L"Not defragmented: disk full.", 0},
      {"removable",
       {DebugTextStep("Ignoring disk 'e:\\' because it is a removable disk.")},
       L"Not defragmented: removable disk.",
       0},
      {"read-only",
       {DebugTextStep("Ignoring disk 'f:\\' because it is read-only.")},
       L"Not defragmented: read-only disk.",
       0},
      {"no volume at the path",
       {DebugTextStep("Cannot find volume name for mountpoint: q:\\ (error)")},
       L"Not defragmented: no volume at this drive.",
       0},
      {"two volumes, two reasons, each once",
       {DebugTextStep("Ignoring disk 'e:\\' because it is a removable disk."),
        DebugTextStep("Disk is full, cannot defragment."),
        DebugTextStep("Ignoring disk 'g:\\' because it is a removable disk."), MoveStep(4, 1, 9)},
       L"Not defragmented: removable disk; disk full.",
       1},
      {"detail texts are no reasons", {DebugStep(8), DebugStep(13), DebugStep(38), MoveStep(1, 1, 2)}, L"", 1},
      {"a clean pass that moved nothing", {PhaseStep(1), AnalysisStep(3, 1, 20)}, L"", 0},
      // The file system refused every move the library announced: the first
      // try, the try elsewhere, and a file parked out of the way.
      {"every move refused",
       {PhaseStep(5), MoveStep(4, 1, 9), DebugStep(42), MoveStep(4, 1, 20), DebugStep(45), MoveStep(2, 30, 40),
        DebugStep(45), PhaseStep(6)},
       L"Not defragmented: no file could be moved.",
       0},
      {"refused, then moved elsewhere", {MoveStep(4, 1, 9), DebugStep(42), MoveStep(4, 1, 20)}, L"", 1},
      {"moved, then a later file refused",
       {MoveStep(4, 1, 9), MoveStep(2, 30, 40), DebugStep(42), DebugStep(45)},
       L"",
       1},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> script = c.steps;
    script.push_back(FinishStep());
    Load(script);
    DefragTestPage page;
    RunToEnd(page);
    EXPECT_EQ(page.statusText, c.label) << c.name;
    EXPECT_EQ(page.gaugeText, L"Finished") << c.name;
    EXPECT_EQ(page.offers, c.offers) << c.name;
    ExpectIdle(page);
  }
}

// On the elevated route, with every consent prompt answered No: a volume the
// pass could only analyse or refuse says why with no prompt (no "declined"),
// one it could defragment asks.
TEST(DefragPass, ElevationIsAskedForOnlyWhenThePassCouldDefragment) {
  ::SetEnvironmentVariableW(L"KX_DEFRAG_ELEVATION", L"declined");
  using Probe = VolumeFacts (*)(const std::wstring&);
  const struct {
    const char* name;
    Probe probe;
    const wchar_t* label;
  } cases[] = {
      {"solid-state",
       [](const std::wstring&) {
         VolumeFacts v;
         v.seekPenalty = false;
         return v;
       },
       L"Not defragmented: solid-state drive, left as it is."},
      {"removable",
       [](const std::wstring&) {
         VolumeFacts v;
         v.kind = DriveKind::Removable;
         return v;
       },
       L"Not defragmented: removable disk."},
      {"rotating disk",
       [](const std::wstring&) {
         VolumeFacts v;
         v.fileSystem = L"NTFS";
         v.seekPenalty = true;
         return v;
       },
       L"Not defragmented: elevation declined."},
  };
  Load({PhaseStep(1), FinishStep()});
  for (const auto& c : cases) {
    DefragTestPage page(L"C:\\", c.probe);
    page.Pass().Start();
    EXPECT_TRUE(PumpUntil([&] { return page.gaugeText == L"Finished" && page.startEnabled; })) << c.name;
    EXPECT_EQ(page.statusText, c.label) << c.name;
    ExpectIdle(page);
  }
  EXPECT_EQ(Info().runsStarted, 0);  // the helper's route: never the library here
  ::SetEnvironmentVariableW(L"KX_DEFRAG_ELEVATION", nullptr);
}

// A reason from one pass is not shown at the end of the next one.
TEST(DefragPass, ReasonsBelongToTheirOwnPass) {
  Load({DebugTextStep("Disk is full, cannot defragment."), FinishStep()});
  DefragTestPage page;
  RunToEnd(page);
  EXPECT_EQ(page.statusText, L"Not defragmented: disk full.");
  Load({MoveStep(1, 1, 2), FinishStep()});
  RunToEnd(page);
  EXPECT_EQ(page.statusText, L"");
  EXPECT_EQ(page.offers, 1);
}

// Analysing a real volume makes about a million draw calls. The page must keep
// answering meanwhile, the map must end up as drawn, and the gauge values
// must not flood the window's posted queue (some ten thousand messages on Windows).
TEST(DefragPass, AMillionDrawCallsPostFewGaugeValuesAndThePageKeepsAnswering) {
  constexpr std::int64_t kCalls = 1'000'000;
  Load({PhaseStep(1), GateStep(0), DrawBurstStep(kCalls, kDefragColorAllocated), GateStep(1), FinishStep()});
  DefragTestPage page;
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();

  // Another thread keeps asking the page with a time-out while the burst runs.
  std::atomic<bool> burstOver{false};
  std::atomic<int> answeredDuringBurst{0};
  std::atomic<int> unanswered{0};
  const HWND window = page.Window();
  std::thread prober([&] {
    while (!burstOver.load()) {
      DWORD_PTR result = 0;
      const bool answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result) != 0;
      if (burstOver.load()) break;
      if (answered) {
        ++answeredDuringBurst;
      } else {
        ++unanswered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ScriptedRelease(0);
  const bool reachedEnd = AtGate(1, 1);
  burstOver = true;
  prober.join();
  ASSERT_TRUE(reachedEnd);
  EXPECT_GT(answeredDuringBurst.load(), 0);
  EXPECT_EQ(unanswered.load(), 0);

  ScriptedRelease(1);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  PumpPending();
  // One value per percent at most, and the last one the gauge shows is 100.
  EXPECT_LE(page.postedProgress.size(), 102u);
  EXPECT_GE(page.postedProgress.size(), 50u);
  EXPECT_EQ(page.gaugeValue, 100);
  EXPECT_EQ(page.gaugeText, L"Finished");

  // Every one of the million draws landed: the map is what drawing each range
  // straight onto a map of the same size gives.
  DiskMapBitmap expected(200, 165);
  const DiskMapColor& lime = DiskMapColors[kDefragColorAllocated];
  const DiskMapShape shape{200, 165, kTotal};
  for (std::int64_t i = 0; i < kCalls; ++i) {
    expected.Draw(MapSegments(i * kTotal / kCalls, (i + 1) * kTotal / kCalls, shape), lime);
  }
  int differing = 0;
  for (int y = 0; y < 165; ++y) {
    for (int x = 0; x < 200; ++x) differing += page.Map().Pixel(x, y) != expected.Pixel(x, y);
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(page.Map().Pixel(100, 100), kLime);
}

TEST(DefragPass, PhasesOutsideOneToSevenGiveAnEmptyTextAndAFullGauge) {
  struct Case {
    const char* name;
    ScriptStep phase;
  };
  const Case cases[] = {
      {"0", PhaseStep(0)}, {"8", PhaseStep(8)}, {"-1", PhaseStep(-1)}, {"no record", PhaseWithoutRecord()}};
  std::vector<ScriptStep> script;
  std::int32_t gate = 0;
  for (const Case& c : cases) {
    // A named phase and half a gauge first, so both visibly change.
    script.insert(script.end(), {PhaseStep(2), DrawStep(0, 1, kDefragColorAllocated, 4, 8), c.phase, GateStep(gate++)});
  }
  script.push_back(FinishStep());
  Load(script);
  DefragTestPage page;
  page.Pass().Start();
  gate = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(AtGate(gate)) << c.name;
    PumpPending();
    EXPECT_EQ(page.gaugeText, L"") << c.name;
    EXPECT_EQ(page.gaugeValue, 100) << c.name;
    EXPECT_EQ(page.gaugeTexts.end()[-2], L"Step 2: Free space") << c.name;
    EXPECT_EQ(page.gaugeValues.end()[-2], 50) << c.name;
    ExpectRunning(page);
    ScriptedRelease(gate++);
  }
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  PumpPending();
  ExpectIdle(page);
}

TEST(DefragPass, MapPixelsOfTheTwoRangesAndTheTimerCopy) {
  Load(
      {DrawStep(0, 199, kDefragColorAllocated), GateStep(0), DrawStep(250, 260, kDefragColorFragmented), FinishStep()});
  DefragTestPage page;
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  DiskMapBitmap& map = page.Map();
  for (int y = 0; y < 165; ++y) {
    for (int x = 0; x < 200; ++x) {
      const COLORREF want = (y == 164 && x < 199) ? kLime : kBlack;
      ASSERT_EQ(map.Pixel(x, y), want) << x << ", " << y;
    }
  }
  // The image shows the map only from the timer's copy.
  EXPECT_EQ(page.pictures, 0);
  page.Pass().RefreshMap();
  ASSERT_TRUE(page.picture);
  const BitmapPixels shown(page.picture.get());
  EXPECT_EQ(shown.At(0, 164), kLime);
  EXPECT_EQ(shown.At(198, 164), kLime);
  EXPECT_EQ(shown.At(199, 164), kBlack);
  EXPECT_EQ(shown.At(0, 163), kBlack);

  ScriptedRelease(0);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  for (int x = 0; x < 200; ++x) {
    const COLORREF want = x >= 50 && x < 60 ? kRed : (x < 199 ? kLime : kBlack);
    ASSERT_EQ(map.Pixel(x, 164), want) << x;
  }
  // The picture keeps the last tick's copy after the pass.
  EXPECT_EQ(BitmapPixels(page.picture.get()).At(55, 164), kLime);
}

TEST(DefragPass, CancelBlacksTheMapAtOnceButTheControlsWaitForFinished) {
  Load({PhaseStep(1), MoveStep(1, 5, 6), DrawStep(0, kTotal - 1, kDefragColorAllocated, 1, 2), GateStep(0),
        MoveStep(3, 7, 8), AnalysisStep(4, 4, 4), GateStep(1, /*ignoreStop=*/true), FinishStep()});
  DefragTestPage page;
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();
  EXPECT_EQ(page.Map().Pixel(100, 100), kLime);
  ExpectRunning(page);
  const int stopsBefore = Info().stopCalls;

  page.Pass().Cancel();
  EXPECT_EQ(Info().stopCalls, stopsBefore + 1);
  // Black at once, with the frame the rectangle draws in the last pen colour (lime).
  for (int y = 1; y < 164; ++y) {
    for (int x = 1; x < 199; ++x) ASSERT_EQ(page.Map().Pixel(x, y), kBlack) << x << ", " << y;
  }
  EXPECT_EQ(page.Map().Pixel(0, 0), kLime);
  EXPECT_EQ(page.Map().Pixel(199, 164), kLime);

  // The library winds down; until it reports phase 7 nothing on the page changes.
  ASSERT_TRUE(AtGate(1));
  PumpPending();
  ExpectRunning(page);
  EXPECT_EQ(page.statusText, L"Moving 1 cluster from 5 to 6");  // the steps after the stop never ran
  EXPECT_EQ(page.gaugeText, L"Step 1: Analyze");
  EXPECT_EQ(page.gaugeValue, 50);
  EXPECT_EQ(page.offers, 0);

  ScriptedRelease(1);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  PumpPending();
  ExpectIdle(page);
  EXPECT_EQ(page.statusText, L"");
  EXPECT_EQ(page.gaugeText, L"Finished");
  EXPECT_EQ(page.offers, 1);
}

TEST(DefragPass, DriveArgumentAndTheOtherRunDefragArguments) {
  struct Case {
    const wchar_t* entry;
    const wchar_t* expected;
  };
  // The first entry of the list (C: here) is a drive like any other.
  const Case cases[] = {{L"C:\\", L"c:\\"}, {L"D:\\", L"d:\\"}, {L"Q:\\", L"q:\\"}};
  for (const Case& c : cases) {
    Load({FinishStep()});
    DefragTestPage page(c.entry);
    RunToEnd(page);
    const ScriptedRunInfo info = Info();
    EXPECT_FALSE(info.lastPathNull) << c.expected;
    EXPECT_STREQ(info.lastPath, c.expected);
    EXPECT_EQ(info.lastMode, 2);
    EXPECT_EQ(info.lastSpeed, 100);
    EXPECT_EQ(info.lastFreeSpace, 1.0);
    EXPECT_TRUE(info.lastExcludesNull);
    EXPECT_EQ(info.lastMessages, static_cast<const void*>(DefragDebugMessages));
    EXPECT_TRUE(info.callbacksComplete);
    EXPECT_EQ(info.initializeCalls, 1);
    EXPECT_GE(info.stopCalls, 1);  // the start stops any earlier pass first
  }
}

TEST(DefragPass, StartLeavesMapAndLabelAndTheLastGaugeText) {
  Load({MoveStep(1, 1, 2), DrawStep(0, 199, kDefragColorAllocated), FinishStep()});
  DefragTestPage page;
  RunToEnd(page);
  page.SetStatusText(L"left over");
  Load({GateStep(0), FinishStep()});
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();
  EXPECT_EQ(page.statusText, L"left over");
  EXPECT_EQ(page.gaugeText, L"Finished");  // until the library's first phase report
  EXPECT_EQ(page.gaugeValue, 0);
  EXPECT_EQ(page.Map().Pixel(10, 164), kLime);
  ExpectRunning(page);
  ScriptedRelease(0);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
}

// A label text while the gauge still reads the previous pass's "Finished" does
// not end the new pass: only the library's phase 7 does.
TEST(DefragPass, StaleFinishedDoesNotEndTheNextPass) {
  Load({MoveStep(1, 1, 2), FinishStep()});
  DefragTestPage page;
  RunToEnd(page);
  ASSERT_EQ(page.offers, 1);
  Load({MoveStep(1, 100, 200), AnalysisStep(1, 1, 1), GateStep(0), FinishStep()});
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();
  EXPECT_EQ(page.statusText, L"Files: 1, Directories: 1, Clusters: 1");
  ExpectRunning(page);
  EXPECT_EQ(page.offers, 1);
  ScriptedRelease(0);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  PumpPending();
  ExpectIdle(page);
  EXPECT_EQ(page.offers, 2);
}

TEST(DefragPass, ClearCallbackBlacksTheMapDuringAPass) {
  Load({DrawStep(0, kTotal - 1, kDefragColorAllocated), DrawStep(0, kTotal - 1, kDefragColorEmpty), ClearStep(),
        FinishStep()});
  DefragTestPage page;
  RunToEnd(page);
  EXPECT_EQ(Info().lastClearResult, 0);
  for (int y = 0; y < 165; ++y) {
    for (int x = 0; x < 200; ++x) ASSERT_EQ(page.Map().Pixel(x, y), kBlack) << x << ", " << y;
  }
}

// The speed-up run can start while a pass runs: the first pass is stopped and
// its end awaited before the library is called again.
TEST(DefragPass, SecondStartWaitsForThePreviousWorker) {
  Load({PhaseStep(3), MoveStep(1, 1, 1), GateStep(0), FinishStep()});
  DefragTestPage page;
  page.Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();
  ASSERT_EQ(page.gaugeValue, 100);

  page.Pass().Start();
  ScriptedRunInfo info = Info();
  EXPECT_EQ(info.runsEnded, 1);  // the first pass was over before the second began
  EXPECT_EQ(page.offers, 1);     // and its "Finished" was handled on the way
  EXPECT_EQ(page.gaugeValue, 0);
  ExpectRunning(page);
  ASSERT_TRUE(AtGate(0, 2));
  PumpPending();
  info = Info();
  EXPECT_EQ(info.runsStarted, 2);
  EXPECT_EQ(info.mostRunsAtOnce, 1);
  EXPECT_EQ(page.gaugeText, L"Step 3: MFT zone");
  // The first pass's last gauge value never lands on the second pass.
  EXPECT_EQ(page.gaugeValues, (std::vector<int>{0, 100, 0, 100}));
  ExpectRunning(page);

  ScriptedRelease(0);
  ASSERT_TRUE(PumpUntil(AllRunsEnded));
  PumpPending();
  ExpectIdle(page);
  EXPECT_EQ(page.offers, 2);
  EXPECT_EQ(Info().mostRunsAtOnce, 1);
}

TEST(DefragPass, ClosingWhileTheLibrarySendsDoesNotDeadlock) {
  // The pass ignores the stop for a while and then keeps sending texts: the
  // closing window must go on handling sent messages while it waits.
  Load({PhaseStep(1), GateStep(0, /*ignoreStop=*/true), PhaseStep(5), MoveStep(1, 1, 2), FinishStep()});
  auto page = std::make_unique<DefragTestPage>();
  page->Pass().Start();
  ASSERT_TRUE(AtGate(0));
  PumpPending();
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ScriptedRelease(0);
  });
  page->Close();
  releaser.join();
  EXPECT_TRUE(AllRunsEnded());  // the worker had returned before the window went
  EXPECT_EQ(page->offers, 0);   // a closing page makes no offer
  EXPECT_EQ(DefragCallbackWindow(), nullptr);
  page.reset();
}

TEST(DefragPass, ClosingDuringAPassEndsCleanlyUnderStress) {
  std::vector<ScriptStep> body = {PhaseStep(1)};
  for (int i = 0; i < 50; ++i) {
    body.insert(body.end(), {MoveStep(i, i, i + 1), DrawStep(i * 100, i * 100 + 650, i % 7, i + 1, 50),
                             AnalysisStep(i + 1, i, i * 3)});
  }
  body.push_back(ClearStep());
  const auto fullPass = static_cast<std::int32_t>(body.size()) * 20;
  int cutShort = 0;
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    Load(body, /*repeat=*/20);
    auto page = std::make_unique<DefragTestPage>(round % 3 == 0 ? L"C:\\" : L"E:\\");
    page->Pass().Start();
    if (round % 4 == 1) page->Pass().Cancel();
    if (round % 5 == 2) page->Pass().Start();  // a second start mid-pass
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 15);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    if (round % 2 == 0) page->Pass().RefreshMap();
    page.reset();  // window, pass and map go, in that order
    const ScriptedRunInfo info = Info();
    ASSERT_EQ(info.runsEnded, info.runsStarted) << "round " << round;
    ASSERT_EQ(info.mostRunsAtOnce, 1) << "round " << round;
    ASSERT_EQ(DefragCallbackWindow(), nullptr);
    if (info.stepsRun < fullPass) ++cutShort;
  }
  // The point of the exercise: most windows went while their pass was running.
  EXPECT_GT(cutShort, 30);
  PumpPending();  // anything still queued for the dead windows goes nowhere
}

}  // namespace
}  // namespace kx::test
