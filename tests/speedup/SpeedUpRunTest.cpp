// "SpeedUp Computer Now" through the real program: the once-per-hour question,
// the steps as ticked, the result message, the pages, the offer and the stamp.
#include <gtest/gtest.h>

#include <thread>

#include "ProgramDriver.h"
#include "app/AppFixture.h"
#include "speedup/LastRunStamp.h"

namespace kx::test {
namespace {

constexpr wchar_t kQuestionStart[] = L"It is not recommended to speed up your pc for more than once per hour.";
constexpr wchar_t kFreedStart[] = L"Kestralix managed to free ";

bool HasTextStartingWith(HWND parent, const std::wstring& start) {
  for (const auto& t : ChildTexts(parent)) {
    if (t.starts_with(start)) return true;
  }
  return false;
}

class SpeedUpRun : public ProgramTest {
 protected:
  // Stores the settings the program restores at its first showing.
  void Store(const std::wstring& stamp, bool winOpt, bool ram, bool internet, bool disk) {
    WriteRegDword(kSettingsKey, L"FormVersion", 4);
    auto flag = [](bool on) { return std::wstring(on ? L"TRUE" : L"FALSE"); };
    WriteRegString(kSettingsKey, L"CheckWinOpt_Checked", flag(winOpt));
    WriteRegString(kSettingsKey, L"CheckRamDef_Checked", flag(ram));
    WriteRegString(kSettingsKey, L"CheckCleanInternet_Checked", flag(internet));
    WriteRegString(kSettingsKey, L"CheckHardDiskDef_Checked", flag(disk));
    WriteRegString(kSettingsKey, L"LabelLastTime_Caption", stamp);
  }
  HWND Start(Program& program) {
    HWND main = program.MainWindow();
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    std::this_thread::sleep_for(300ms);
    return main;
  }
  // The program's message box once it shows a text starting with `start`:
  // the box window exists before its label does, so waiting for the window
  // alone races with what the test reads.
  HWND WaitForBox(const Program& program, const std::wstring& start, std::chrono::milliseconds timeout = 15s) {
    HWND shown = nullptr;
    WaitUntil(
        [&] {
          for (HWND box : FindTopWindows(L"KxMessageBox", program.Pid())) {
            if (::IsWindowVisible(box) && HasTextStartingWith(box, start)) shown = box;
          }
          return shown != nullptr;
        },
        timeout);
    return shown;
  }
  // The page shown: the one whose panel is visible.
  static bool PageVisible(HWND main, const std::wstring& caption) {
    HWND page = FindChild(main, caption, L"KxPanel");
    return page && ::IsWindowVisible(page);
  }
  static std::wstring Stamp(double secondsFromNow) { return FormatStamp(CurrentDateTime() + secondsFromNow / 86400.0); }
  // The companion program beside ours: the offer is then the advice dialog.
  void InstallCompanion() const {
    ::CreateDirectoryW((folder.Path() + L"Diagnova").c_str(), nullptr);
    WriteFile(folder.Path() + L"Diagnova\\Diagnova.exe", "MZ");
  }
  static HWND ShownAdvice(const Program& program) {
    auto shown = VisibleTopWindows(L"KxFormWarn", program.Pid());
    return shown.empty() ? nullptr : shown[0];
  }
  // The stamp the run wrote: a text of the main window that reads as a date.
  static std::wstring ShownStamp(HWND main) {
    for (const auto& t : ChildTexts(main)) {
      if (ParseStamp(t)) return t;
    }
    return {};
  }
  // The end of every run: the main window shown with a new stamp, which the
  // save at close puts into the registry.
  static void ExpectRunEnded(Program& program, HWND main) {
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return !ShownStamp(main).empty(); }, 30s));
    const std::wstring stamp = ShownStamp(main);
    EXPECT_EQ(program.Close(), 0);
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(ReadRegString(kSettingsKey, L"LabelLastTime_Caption"), stamp);
  }
};

TEST_F(SpeedUpRun, AsksOnlyWithinTheHourOrForAFutureStamp) {
  struct Case {
    const char* name;
    std::wstring stamp;
    bool asks;
  } cases[] = {{"never", L"Never.", false},
               {"an hour and more ago", Stamp(-3700), false},
               {"within the hour", Stamp(-3000), true},
               {"in the future", Stamp(120), true},
               {"unreadable stamp", L"not a date", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.stamp, false, false, false, false);
    Program program(folder.Exe());
    HWND main = Start(program);
    Click(FindChild(main, L"SpeedUp Computer Now"));
    HWND box = WaitForBox(program, c.asks ? kQuestionStart : L"", c.asks ? 10s : 3s);
    if (c.asks) {
      ASSERT_TRUE(box);
      EXPECT_EQ(WindowText(box), L"Warning");
      EXPECT_TRUE(HasTextStartingWith(box, kQuestionStart));
      // No: nothing runs, the stamp stays; the ticks were saved by the click.
      Click(FindChild(box, L"No"));
      ASSERT_TRUE(WaitUntil([&] { return FindTopWindows(L"KxMessageBox", program.Pid()).empty(); }));
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(FindChild(main, c.stamp));
    } else {
      EXPECT_FALSE(box);
      // The run with every box off ends at once with a new stamp.
      EXPECT_TRUE(WaitUntil([&] { return !FindChild(main, c.stamp); }));
    }
    EXPECT_EQ(program.Close(), 0);
  }
}

TEST_F(SpeedUpRun, NothingTickedStaysOnTheFirstPageOffersAndStamps) {
  Store(L"Never.", false, false, false, false);
  InstallCompanion();
  Program program(folder.Exe());
  HWND main = Start(program);
  ASSERT_TRUE(PageVisible(main, L"Kestralix"));
  Click(FindChild(main, L"SpeedUp Computer Now"));
  HWND advice = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (advice = ShownAdvice(program)) != nullptr; }));
  EXPECT_TRUE(::IsWindowVisible(main));
  EXPECT_TRUE(VisibleTopWindows(L"KxOptForm", program.Pid()).empty());
  HWND no = FindChild(advice, L" No, thank you", L"Button");
  ASSERT_TRUE(no);
  Click(no);
  EXPECT_TRUE(WaitUntil([&] { return !FindChild(main, L"Never."); }));
  EXPECT_TRUE(PageVisible(main, L"Kestralix"));
  // The new stamp reads back as a time within the last minute.
  HWND stampLabel = nullptr;
  for (const auto& t : ChildTexts(main)) {
    if (auto when = ParseStamp(t)) {
      EXPECT_LT(ElapsedSeconds(*when, CurrentDateTime()), 60);
      stampLabel = FindChild(main, t);
    }
  }
  EXPECT_TRUE(stampLabel);
  // The next save (at close) puts it into the registry.
  std::wstring shown = WindowText(stampLabel);
  EXPECT_EQ(program.Close(), 0);
  EXPECT_EQ(ReadRegString(kSettingsKey, L"LabelLastTime_Caption"), shown);
}

TEST_F(SpeedUpRun, RamBoosterAloneShowsTheWindowAndReportsTheMegabytesFreed) {
  Store(L"Never.", false, true, false, false);
  Program program(folder.Exe());
  HWND main = Start(program);
  Click(FindChild(main, L"SpeedUp Computer Now"));
  std::vector<HWND> opt;
  ASSERT_TRUE(WaitUntil(
      [&] { return !(opt = FindTopWindows(L"KxOptForm", program.Pid())).empty() && ::IsWindowVisible(opt[0]); }));
  EXPECT_FALSE(::IsWindowVisible(main));
  HWND box = WaitForBox(program, kFreedStart, 60s);
  ASSERT_TRUE(box);
  EXPECT_EQ(WindowText(box), L"Information");
  bool found = false;
  for (const auto& t : ChildTexts(box)) {
    if (!t.starts_with(kFreedStart)) continue;
    found = true;
    std::wstring tail = t.substr(t.find(L" Mega Bytes of RAM."));
    EXPECT_EQ(tail,
              L" Mega Bytes of RAM.\r\nYou will see the increase in speed within minutes.\r\n\r\n"
              L"P.S.  It is not recommended to speed up your pc for more than once per hour.");
    std::wstring number = t.substr(26, t.find(L" Mega") - 26);
    EXPECT_NO_THROW((void)std::stoll(number)) << number;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(::IsWindowVisible(opt[0]));  // closed a second after the pass
  Click(FindChild(box, L"OK"));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(WaitUntil([&] { return !FindChild(main, L"Never."); }));
}

TEST_F(SpeedUpRun, FullRunWithTheFirstStartTicksEndsOnTheHardDiskPageWithTheStamp) {
  // No stored settings: the boxes hold their first-start ticks.
  Program program(folder.Exe());
  HWND main = Start(program);
  Click(FindChild(main, L"SpeedUp Computer Now"));
  HWND box = WaitForBox(program, kFreedStart, 90s);
  ASSERT_TRUE(box);
  EXPECT_TRUE(HasTextStartingWith(box, kFreedStart));
  Click(FindChild(box, L"OK"));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(WaitUntil([&] { return PageVisible(main, L"HardDisk SpeedUp") && !FindChild(main, L"Never."); }));
  std::wstring stamp;
  for (const auto& t : ChildTexts(main)) {
    if (ParseStamp(t)) stamp = t;
  }
  ASSERT_FALSE(stamp.empty());
  // The pass the run started ends (here the volume cannot be opened); then the
  // next save puts the stamp into the registry.
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr; }, 60s));
  EXPECT_EQ(program.Close(), 0);
  EXPECT_EQ(ReadRegString(kSettingsKey, L"LabelLastTime_Caption"), stamp);
}

TEST_F(SpeedUpRun, InternetCleanUpAloneRunsOnItsPageThenReturnsToTheFirst) {
  Store(L"Never.", false, false, true, false);
  Program program(folder.Exe());
  HWND main = Start(program);
  HWND gaugeDone = nullptr;
  Click(FindChild(main, L"SpeedUp Computer Now"));
  EXPECT_TRUE(WaitUntil([&] { return PageVisible(main, L"Internet CleanUp"); }));
  EXPECT_TRUE(::IsWindowVisible(main));
  EXPECT_TRUE(WaitUntil([&] { return (gaugeDone = FindChild(main, L"100%")) != nullptr; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return PageVisible(main, L"Kestralix") && !FindChild(main, L"Never."); }, 10s));
}

TEST_F(SpeedUpRun, ARunStartedDuringACleanGoesOnWhenTheCleanIsOver) {
  Store(L"Never.", false, false, true, true);
  Program program(folder.Exe());
  HWND main = Start(program);
  HWND clean = FindChild(main, L"Clean Selected Now");
  ASSERT_TRUE(clean);
  // Both clicks wait in the program's queue: the run comes while the clean
  // the first one started is still on its thread.
  Click(clean);
  Click(FindChild(main, L"SpeedUp Computer Now"));
  EXPECT_TRUE(WaitUntil([&] { return PageVisible(main, L"HardDisk SpeedUp"); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr; }, 60s));
  ExpectRunEnded(program, main);
}

TEST_F(SpeedUpRun, WithoutTheDefragmentationLibraryTheErrorComesAndTheRunStillEnds) {
  ASSERT_TRUE(::DeleteFileW((folder.Path() + L"JkDefrag.dll").c_str()));
  Store(L"Never.", true, false, false, true);
  Program program(folder.Exe());
  HWND main = Start(program);
  Click(FindChild(main, L"SpeedUp Computer Now"));
  HWND box = WaitForBox(program, L"JkDefrag.dll", 60s);
  ASSERT_TRUE(box);
  EXPECT_EQ(WindowText(box), L"Error");
  // The optimisation step hid the main window; the end of the run shows it.
  EXPECT_FALSE(::IsWindowVisible(main));
  Click(FindChild(box, L"OK"));
  ExpectRunEnded(program, main);
}

TEST_F(SpeedUpRun, ARunsPassThatMovedNothingStillEndsWithTheOffer) {
  // Under Wine the pass on the Windows drive cannot read the volume and
  // moves nothing; a pass from the page would make no offer then.
  Store(L"Never.", false, false, false, true);
  InstallCompanion();
  Program program(folder.Exe());
  HWND main = Start(program);
  Click(FindChild(main, L"SpeedUp Computer Now"));
  HWND advice = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (advice = ShownAdvice(program)) != nullptr; }, 60s));
  EXPECT_TRUE(FindChild(main, L"Finished"));
  EXPECT_TRUE(PageVisible(main, L"HardDisk SpeedUp"));
  Click(FindChild(advice, L" No, thank you", L"Button"));
  EXPECT_TRUE(WaitUntil([&] { return ShownAdvice(program) == nullptr; }));
  ExpectRunEnded(program, main);
}

}  // namespace
}  // namespace kx::test
