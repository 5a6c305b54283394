// The monitor tick in the real window: the four figures and the free-memory
// bar follow the system; the bar sweeps up from 0 at each showing; the idle
// indicator blinks while idle samples are counted; "Now" and the sampler's
// errors come in one box at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "ProgramDriver.h"
#include "app/AppFixture.h"
#include "monitor/MonitorText.h"
#include "speedup/LastRunStamp.h"
#include "ui/MessageBox.h"

namespace kx::test {
namespace {

using Clock = std::chrono::steady_clock;

bool HasText(HWND parent, const std::wregex& pattern) {
  for (const auto& t : ChildTexts(parent)) {
    if (std::regex_match(t, pattern)) return true;
  }
  return false;
}

class MonitorWindow : public ProgramTest {};

TEST_F(MonitorWindow, FiguresAndBarsFollowTheSystem) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  // Total memory and the commit limit do not change while the test runs.
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, TotalMegabytesText(status.ullTotalPhys)) != nullptr; }));
  EXPECT_TRUE(FindChild(main, TotalMegabytesText(status.ullTotalPageFile)));       // the commit limit
  EXPECT_TRUE(HasText(main, std::wregex(L"\\d+ MB")));                             // free memory
  EXPECT_TRUE(HasText(main, std::wregex(L"\\d+ H - [0-5]?\\d M - [0-5]?\\d S")));  // up-time
  // The bar sweeps up to the free-memory percentage, which the tray bar shows too.
  int freePercent = 100 - static_cast<int>(status.dwMemoryLoad);
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& t : ChildTexts(main)) {
          std::wsmatch m;
          if (std::regex_match(t, m, std::wregex(L"(\\d+)%")) && std::abs(std::stoi(m[1]) - freePercent) <= 3 &&
              std::stoi(m[1]) > 0)
            return true;
        }
        return false;
      },
      15s));
}

// The program reads its memory load, up-time, processor load and tick
// interval from this key, because the machine's own cannot be steered (see
// monitor/MonitorTestSource.h). The variable is set for the programs this
// test starts only.
constexpr wchar_t kTestKey[] = L"Software\\KestralixTest";
constexpr wchar_t kTestKeyVariable[] = L"KX_TEST_MONITOR_KEY";

constexpr std::uint32_t kLedOnColour = 0x28C850;  // RGB(40, 200, 80)
constexpr wchar_t kNow[] = L"Now";

class MonitorTick : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    DeleteKeyTree(kTestKey);
    ::SetEnvironmentVariableW(kTestKeyVariable, kTestKey);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(kTestKeyVariable, nullptr);
    DeleteKeyTree(kTestKey);
  }

  static void Set(const wchar_t* name, DWORD value) { WriteRegDword(kTestKey, name, value); }

  // The settings the program restores at its first showing.
  static void Store(const std::wstring& stamp, bool autoSpeed) {
    WriteRegDword(kSettingsKey, L"FormVersion", 4);
    WriteRegString(kSettingsKey, L"CheckAutoSpeed_Checked", autoSpeed ? L"TRUE" : L"FALSE");
    WriteRegString(kSettingsKey, L"LabelLastTime_Caption", stamp);
  }
  static std::wstring Stamp(double secondsFromNow) { return FormatStamp(CurrentDateTime() + secondsFromNow / 86400.0); }

  // Every test of the idle rule passes: the box ticked, 29 % free memory (just
  // below 30), the last run two hours ago, the processor quiet.
  static void IdleMachine() {
    Store(Stamp(-7200), true);
    Set(L"MemoryLoad", 71);
    Set(L"CpuBusyPercent", 0);
  }

  static HWND Led(HWND main) { return FindChild(main, L"Idle indicator", L"KxLed"); }

  // Whether the light's picture on the screen changes within the time; a
  // blinking light changes every 500 ms.
  static bool ChangesWithin(HWND led, std::chrono::milliseconds time) {
    const auto first = ScreenPixels(led);
    if (first.empty()) return false;
    return WaitUntil([&] { return ScreenPixels(led) != first; }, time);
  }
  static bool StartsBlinking(HWND led) {
    return WaitUntil([&] { return ChangesWithin(led, 1200ms); }, 8s);
  }
  static bool StopsBlinking(HWND led) {
    return WaitUntil([&] { return !ChangesWithin(led, 1200ms); }, 8s);
  }
  static bool ShowsOnColour(HWND led) {
    const auto pixels = ScreenPixels(led);
    return std::count(pixels.begin(), pixels.end(), kLedOnColour) > 0;
  }

  static std::vector<HWND> Boxes(const Program& program) {
    return VisibleTopWindows(ui::kMessageBoxClass, program.Pid());
  }
  static HWND WaitForBox(const Program& program, std::chrono::milliseconds timeout) {
    std::vector<HWND> boxes;
    WaitUntil([&] { return !(boxes = Boxes(program)).empty(); }, timeout);
    return boxes.empty() ? nullptr : boxes.front();
  }
  // Ticks go on while a box is open; none of them opens a second one.
  static bool NeverTwoBoxes(const Program& program, std::chrono::milliseconds time) {
    return !WaitUntil([&] { return Boxes(program).size() > 1; }, time);
  }
  static void PressOk(HWND box) {
    HWND ok = FindChild(box, L"OK", L"Button");
    ASSERT_TRUE(ok);
    Click(ok);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }));
  }
  // The texts of the shown children of one class.
  static std::vector<std::wstring> ShownChildTexts(HWND parent, const std::wstring& className) {
    std::vector<std::wstring> texts;
    for (HWND w = ::FindWindowExW(parent, nullptr, nullptr, nullptr); w;
         w = ::FindWindowExW(parent, w, nullptr, nullptr)) {
      if (!::IsWindowVisible(w)) continue;
      if (ClassName(w) == className) texts.push_back(WindowText(w));
      for (auto& t : ShownChildTexts(w, className)) texts.push_back(std::move(t));
    }
    return texts;
  }

  static HWND Bar(HWND main) { return FindChildOfClass(main, L"KxBar3D"); }
  // Every value the bar shows during the time, each change once.
  static std::vector<int> WatchBar(HWND bar, std::chrono::milliseconds time) {
    std::vector<int> seen;
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
      const std::wstring text = WindowText(bar);
      if (!text.empty() && text.back() == L'%') {
        const int value = std::stoi(text);
        if (seen.empty() || seen.back() != value) seen.push_back(value);
      }
      std::this_thread::sleep_for(1ms);
    }
    return seen;
  }
  // From its last 0, the bar climbed step by step to the target and stayed there.
  static void ExpectSweep(const std::vector<int>& seen, int target) {
    auto zero = std::find(seen.rbegin(), seen.rend(), 0);
    std::wstring shown;
    for (int v : seen) shown += std::to_wstring(v) + L" ";
    SCOPED_TRACE(testing::Message() << "values shown: " << std::string(shown.begin(), shown.end()));
    ASSERT_NE(zero, seen.rend()) << "the bar never showed 0";
    const std::vector<int> sweep(zero.base() - 1, seen.end());
    EXPECT_TRUE(std::is_sorted(sweep.begin(), sweep.end()));
    EXPECT_EQ(sweep.back(), target);
    // At 10 ms a step the watch sees many of the values on the way, not a jump.
    EXPECT_GE(sweep.size(), static_cast<std::size_t>(target / 8));
  }
};

TEST_F(MonitorTick, IndicatorBlinksWhileIdleSamplesAreCounted) {
  IdleMachine();
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND led = Led(main);
  ASSERT_TRUE(led);
  // Steady in its on colour until the tick counts an idle sample. The first
  // processor sample reads as busy, so the second tick starts the blinking.
  EXPECT_TRUE(ShowsOnColour(led));
  EXPECT_TRUE(StartsBlinking(led));

  // 30 % free is not scarce: the next tick stops the light.
  Set(L"MemoryLoad", 70);
  EXPECT_TRUE(StopsBlinking(led));
  EXPECT_FALSE(ChangesWithin(led, 2500ms));
  Set(L"MemoryLoad", 71);
  EXPECT_TRUE(StartsBlinking(led));

  // A busy sample resets the count but leaves the light as it is.
  Set(L"CpuBusyPercent", 80);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(ChangesWithin(led, 1200ms));
  EXPECT_TRUE(ChangesWithin(led, 1200ms));
  Set(L"MemoryLoad", 90);
  EXPECT_TRUE(ChangesWithin(led, 1200ms));
  Set(L"MemoryLoad", 20);
  EXPECT_TRUE(StopsBlinking(led));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, IndicatorStaysOffWhileATestOfTheIdleRuleFails) {
  struct Case {
    const char* name;
    std::wstring stamp;
    bool autoSpeed;
    DWORD memoryLoad;
  } cases[] = {
      {"box unticked", Stamp(-7200), false, 71},
      {"30 % free memory", Stamp(-7200), true, 70},
      {"never run", L"Never.", true, 71},
      {"run within the hour", Stamp(-3000), true, 71},
      {"run in the future", Stamp(3600 * 5), true, 71},
      {"stamp that does not read as a date", L"not a date", true, 71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.stamp, c.autoSpeed);
    Set(L"MemoryLoad", c.memoryLoad);
    Set(L"CpuBusyPercent", 0);
    Program program(folder.Exe());
    HWND main = StartShown(program);
    HWND led = Led(main);
    ASSERT_TRUE(led);
    // Six ticks: an idle machine would have been blinking for two seconds.
    EXPECT_FALSE(ChangesWithin(led, 3000ms));
    EXPECT_TRUE(ShowsOnColour(led));
    EXPECT_TRUE(Boxes(program).empty());
    EXPECT_EQ(program.Close(), 0);
  }
}

TEST_F(MonitorTick, NowComesAfter250IdleSamplesOneBoxAtATime) {
  IdleMachine();
  // 20 ms ticks: 251 idle samples in seconds rather than two minutes.
  constexpr auto kTick = 20ms;
  Set(L"TickMs", static_cast<DWORD>(kTick.count()));
  const auto started = Clock::now();
  Program program(folder.Exe());
  StartShown(program);

  HWND box = WaitForBox(program, 60s);
  ASSERT_TRUE(box);
  // One busy first sample, then 251 idle ones.
  EXPECT_GE(Clock::now() - started, 252 * kTick);
  // A plain message: the application's title, the text, one OK button, no icon.
  EXPECT_EQ(WindowText(box), L"Kestralix Free");
  EXPECT_TRUE(FindChild(box, kNow));
  EXPECT_EQ(ShownChildTexts(box, L"Button"), std::vector<std::wstring>{L"OK"});
  EXPECT_TRUE(ShownChildTexts(box, L"KxPicture").empty());
  EXPECT_TRUE(NeverTwoBoxes(program, 1500ms));

  // The count is not reset by the message: the next idle sample shows it again.
  PressOk(box);
  box = WaitForBox(program, 5s);
  ASSERT_TRUE(box);
  EXPECT_TRUE(FindChild(box, kNow));

  // A busy sample resets the count: another 251 idle samples before the next.
  // The busy samples are taken under the box; once it is closed the program
  // may stand still for a while (without a window manager, Wine waits up to
  // 2 s for a hidden window to be withdrawn).
  Set(L"CpuBusyPercent", 80);
  std::this_thread::sleep_for(500ms);
  PressOk(box);
  Set(L"CpuBusyPercent", 0);
  const auto quiet = Clock::now();
  box = WaitForBox(program, 60s);
  ASSERT_TRUE(box);
  EXPECT_GE(Clock::now() - quiet, 250 * kTick);
  PressOk(box);
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, SamplerErrorFromTheStartComesInOneBoxAtATime) {
  IdleMachine();
  Set(L"CpuFails", 1);
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND box = WaitForBox(program, 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(WindowText(box), L"Error");
  EXPECT_TRUE(FindChild(box, L"Unable to locate the \"Processor\" performance object"));
  EXPECT_TRUE(NeverTwoBoxes(program, 2000ms));

  // The next tick tries again.
  PressOk(box);
  box = WaitForBox(program, 5s);
  ASSERT_TRUE(box);
  // Once the processor can be read, the rule goes on: no box, the light blinks.
  Set(L"CpuFails", 0);
  PressOk(box);
  EXPECT_FALSE(WaitForBox(program, 2s));
  EXPECT_TRUE(StartsBlinking(Led(main)));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, SamplerErrorLeavesTheIndicatorBlinking) {
  IdleMachine();
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND led = Led(main);
  ASSERT_TRUE(StartsBlinking(led));

  Set(L"CpuFails", 1);
  HWND box = WaitForBox(program, 5s);
  ASSERT_TRUE(box);
  EXPECT_EQ(WindowText(box), L"Error");
  EXPECT_TRUE(FindChild(box, L"Unable to read performance data"));
  EXPECT_TRUE(NeverTwoBoxes(program, 2000ms));
  EXPECT_TRUE(ChangesWithin(led, 1200ms));

  Set(L"CpuFails", 0);
  PressOk(box);
  EXPECT_FALSE(WaitForBox(program, 2s));
  EXPECT_TRUE(ChangesWithin(led, 1200ms));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, BarSweepsFromZeroAtEachShowingThenFollowsTheFigure) {
  Set(L"MemoryLoad", 20);
  Program program(folder.Exe());
  // Watched from before the window shows, since the sweep starts with it: the
  // window counts as found (MainWindow) only once the pages made after its
  // first paint are there, by when a busy machine has swept past 0.
  HWND main = nullptr;
  HWND bar = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<HWND> windows = FindTopWindows(L"KestralixEx", program.Pid());
    main = windows.empty() ? nullptr : windows.front();
    return main && (bar = Bar(main)) != nullptr;
  }));
  ExpectSweep(WatchBar(bar, 4s), 80);
  ASSERT_TRUE(::IsWindowVisible(main));

  // Later ticks set the bar straight to the figure.
  Set(L"MemoryLoad", 40);
  EXPECT_EQ(WatchBar(bar, 1500ms), (std::vector<int>{80, 60}));

  // Minimised to the tray and shown again: the sweep runs again from 0.
  Click(FindChild(main, L"Minimize"));
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }));
  std::vector<HWND> tray = FindTopWindows(L"KxTrayBar", program.Pid());
  ASSERT_EQ(tray.size(), 1u);
  ::PostMessageW(tray[0], WM_APP + 1, 1, WM_LBUTTONDBLCLK);  // a double-click on the icon
  ExpectSweep(WatchBar(bar, 5s), 60);
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, BarAtZeroFreeStillEndsItsSweep) {
  Set(L"MemoryLoad", 100);
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND bar = Bar(main);
  ASSERT_TRUE(bar);
  EXPECT_EQ(WatchBar(bar, 1500ms), std::vector<int>{0});
  // The one-step sweep gave the bar back to the tick, which now sets it straight.
  Set(L"MemoryLoad", 50);
  EXPECT_EQ(WatchBar(bar, 1500ms), (std::vector<int>{0, 50}));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(MonitorTick, UpTimeShowsHoursMinutesAndSecondsWithoutDays) {
  Program program(folder.Exe());
  HWND main = StartShown(program);
  for (const auto& [seconds, text] : {std::pair<DWORD, std::wstring>{3725, L"1 H - 2 M - 5 S"},
                                      {0, L"0 H - 0 M - 0 S"},
                                      {90000, L"25 H - 0 M - 0 S"}}) {
    Set(L"UpTimeSeconds", seconds);
    EXPECT_TRUE(WaitUntil([&] { return FindChild(main, text, L"KxLabel") != nullptr; }, 3s)) << seconds;
  }
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
