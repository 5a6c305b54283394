// The "HardDisk SpeedUp" page of the real program, with the scripted stand-in
// library in place of JkDefrag.dll: the texts and gauge of a pass, the drive
// argument, cancel, the end of the pass with the companion offer, and closing
// the program in the middle of a pass.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstring>
#include <cwctype>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "DefragWindowScript.h"
#include "ScriptedProgram.h"

namespace kx::test {
namespace {

namespace ws = window_script;
using kx::test::DebugTextStep;
using ws::AnalysisStep;
using ws::DrawStep;
using ws::FinishStep;
using ws::GateStep;
using ws::MoveStep;
using ws::PhaseStep;

constexpr std::int64_t kTotal = 200 * 165;  // one cluster a map position
constexpr std::int32_t kLime = 1;           // colour index of full green
constexpr wchar_t kAdviceCaption[] = L"Congratulations your PC has been optimized by Kestralix.";

using ws::TestsFolder;

// The page's controls in the real window.
struct Page {
  HWND main = nullptr;
  HWND tabs = nullptr;
  HWND page = nullptr;
  HWND start = nullptr;
  HWND cancel = nullptr;
  HWND gauge = nullptr;
  HWND label = nullptr;
  HWND combo = nullptr;
  HWND image = nullptr;

  std::wstring GaugeText() const { return WindowText(gauge); }
  std::wstring LabelText() const { return WindowText(label); }
  int GaugeValue() const {
    DWORD_PTR value = 0;
    ::SendMessageTimeoutW(gauge, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &value);
    return static_cast<int>(value);
  }
  bool StartEnabled() const { return ::IsWindowEnabled(start) != FALSE; }
  bool CancelEnabled() const { return ::IsWindowEnabled(cancel) != FALSE; }
  bool Running() const { return !StartEnabled() && CancelEnabled(); }
  bool Idle() const { return StartEnabled() && !CancelEnabled(); }
};

class DefragWindow : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The stand-in has the same exports as JkDefrag.dll.
    ASSERT_TRUE(ws::UseStandInLibrary(folder.Path()));
    static int counter = 0;
    tag_ = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    script_ = work_.Path() + L"script.bin";
    ::SetEnvironmentVariableW(L"KX_SCRIPT_FILE", script_.c_str());
    ::SetEnvironmentVariableW(L"KX_SCRIPT_TAG", tag_.c_str());
    ::SetEnvironmentVariableW(L"KX_COMPANION_LOG", CompanionLog().c_str());
    // The program starts in this folder, so a companion opened with "." starts here.
    startFolder_ = work_.Path() + L"start";
    ::CreateDirectoryW(startFolder_.c_str(), nullptr);
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    previousFolder_ = previous;
    ::SetCurrentDirectoryW(startFolder_.c_str());
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(previousFolder_.c_str());
    ::SetEnvironmentVariableW(L"KX_SCRIPT_FILE", nullptr);
    ::SetEnvironmentVariableW(L"KX_SCRIPT_TAG", nullptr);
  }

  void WriteScript(const std::vector<ScriptStep>& steps, int repeat = 1) const {
    ws::WriteScript(script_, steps, repeat);
  }
  void Release(int gate) const { ASSERT_TRUE(ws::ReleaseGate(tag_, gate)); }
  ws::InfoRecord Info() const { return ws::AskInfo(script_, tag_); }

  // Waits until the pass has arrived at the gate.
  bool AtGate(int gate) const {
    return WaitUntil([&] { return Info().arrivals[gate] > 0; });
  }

  // The companion program beside the program: the stand-in that records its folder.
  void InstallCompanion() const {
    ::CreateDirectoryW((folder.Path() + L"Diagnova").c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW((TestsFolder() + L"DefragWindowCompanion.exe").c_str(),
                            (folder.Path() + L"Diagnova\\Diagnova.exe").c_str(), FALSE));
  }
  std::wstring CompanionLog() const { return work_.Path() + L"companion.txt"; }
  std::string CompanionRuns() const { return ReadFile(CompanionLog()); }

  // Finds the page's controls and makes the page the visible one.
  static Page OpenPage(const Program& program) {
    Page p;
    p.main = program.MainWindow();
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(p.main) != FALSE; }));
    p.tabs = FindChild(p.main, L"", L"SysTabControl32");
    p.page = FindChild(p.main, L"HardDisk SpeedUp", L"KxPanel");
    if (!p.page) return p;
    p.start = FindChild(p.page, L"Speedup HardDisk Now", L"Button");
    p.cancel = FindChild(p.page, L"Cancel", L"Button");
    p.gauge = FindChild(p.page, L"", L"KxGauge");
    p.label = FindChild(p.page, L"", L"KxLabel");
    // A drop-down list's window text is its selected entry: found by class.
    ::EnumChildWindows(
        p.page,
        [](HWND w, LPARAM found) -> BOOL {
          if (ClassName(w) != L"ComboBox") return TRUE;
          *reinterpret_cast<HWND*>(found) = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&p.combo));
    p.image = FindChild(p.page, L"Disk map", L"KxPicture");
    // The tab after the first one, as the arrow key on the tab strip selects it.
    if (p.tabs) {
      ::PostMessageW(p.tabs, WM_KEYDOWN, VK_RIGHT, 0);
      ::PostMessageW(p.tabs, WM_KEYUP, VK_RIGHT, 0);
      EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(p.page) != FALSE; }));
    }
    return p;
  }

  static std::vector<HWND> AdviceDialogs(const Program& program) {
    std::vector<HWND> shown;
    for (HWND w : FindTopWindows(L"KxFormWarn", program.Pid())) {
      if (::IsWindowVisible(w)) shown.push_back(w);
    }
    return shown;
  }

  // The colour of the middle of the disk map as the window shows it.
  static COLORREF ShownMapColour(const Page& p) {
    RECT rc;
    ::GetClientRect(p.image, &rc);
    POINT middle{rc.right / 2, rc.bottom / 2};
    ::ClientToScreen(p.image, &middle);
    HDC screen = ::GetDC(nullptr);
    const COLORREF colour = ::GetPixel(screen, middle.x, middle.y);
    ::ReleaseDC(nullptr, screen);
    return colour;
  }

  TempFolder work_;
  std::wstring tag_;
  std::wstring script_;
  std::wstring startFolder_;
  std::wstring previousFolder_;
};

TEST_F(DefragWindow, TextsAndGaugeFollowTheLibraryToTheEndOfThePass) {
  WriteScript({
      PhaseStep(1),
      DrawStep(0, 10, kLime, 1, 8, kTotal),  // 12.5 goes to the even 12
      MoveStep(1, 100, 200),
      GateStep(0),
      DrawStep(0, 10, kLime, 3, 8, kTotal),  // 37.5 goes to 38
      MoveStep(2, 100, 200),
      GateStep(1),
      AnalysisStep(0, 5, 6),  // no files: no text
      MoveStep(0, 100, 200),  // a count of 0 takes the plural form
      AnalysisStep(0, 5, 6),
      GateStep(2),
      AnalysisStep(12, 3, 4567),
      DrawStep(0, 10, kLime, 9, 4, kTotal),  // done above to-do: the gauge shows 100
      PhaseStep(5),
      GateStep(3),
      DrawStep(0, 10, kLime, 1, 8, kTotal),
      PhaseStep(0),
      GateStep(4),
      PhaseStep(3),
      DrawStep(0, 10, kLime, 1, 8, kTotal),
      PhaseStep(8),
      GateStep(5),
      PhaseStep(3),
      DrawStep(0, 10, kLime, 1, 8, kTotal),
      PhaseStep(-2),
      GateStep(6),
      MoveStep(7, 1, 2),
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.start && p.cancel && p.gauge && p.label);
  EXPECT_TRUE(p.Idle());
  EXPECT_EQ(p.GaugeText(), L"");
  EXPECT_EQ(p.LabelText(), L"");

  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.GaugeText(), L"Step 1: Analyze");
  EXPECT_EQ(p.LabelText(), L"Moving 1 cluster from 100 to 200");
  EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 12; })) << p.GaugeValue();

  Release(0);
  ASSERT_TRUE(AtGate(1));
  EXPECT_EQ(p.LabelText(), L"Moving 2 clusters from 100 to 200");
  EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 38; })) << p.GaugeValue();

  Release(1);
  ASSERT_TRUE(AtGate(2));
  EXPECT_EQ(p.LabelText(), L"Moving 0 clusters from 100 to 200");

  Release(2);
  ASSERT_TRUE(AtGate(3));
  EXPECT_EQ(p.LabelText(), L"Files: 12, Directories: 3, Clusters: 4567");
  EXPECT_EQ(p.GaugeText(), L"Step 5: Defragment");
  EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 100; })) << p.GaugeValue();

  // Phases 0, 8 and a negative one: an empty gauge text, and the value 100.
  for (int gate : {4, 5, 6}) {
    Release(gate - 1);
    ASSERT_TRUE(AtGate(gate)) << gate;
    EXPECT_EQ(p.GaugeText(), L"") << gate;
    EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 100; })) << gate << ": " << p.GaugeValue();
    EXPECT_TRUE(p.Running()) << gate;
  }

  // "Finished" restores the controls and clears the label; the gauge keeps its text.
  Release(6);
  EXPECT_TRUE(WaitUntil([&] { return p.Idle(); }));
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"");
  EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 100; }));
  // No companion program beside the program: no offer.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(AdviceDialogs(program).empty());

  const ws::InfoRecord record = Info();
  EXPECT_EQ(record.info.runsStarted, 1);
  EXPECT_EQ(record.info.runsEnded, 1);
  EXPECT_TRUE(record.info.callbacksComplete);
  EXPECT_EQ(record.info.lastMode, 2);
  EXPECT_EQ(record.info.lastSpeed, 100);
  EXPECT_EQ(record.info.lastFreeSpace, 1.0);
  EXPECT_TRUE(record.info.lastExcludesNull);
  EXPECT_EQ(program.Close(), 0);
}

// The library reads a null path as every mounted volume: the page never
// passes one, so the drive the user chose is the one defragmented.
TEST_F(DefragWindow, TheChosenDriveIsPassedTheFirstEntryIncluded) {
  WriteScript({PhaseStep(1), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.combo && p.start);
  const auto count = static_cast<int>(::SendMessageW(p.combo, CB_GETCOUNT, 0, 0));
  ASSERT_GE(count, 1);

  std::vector<int> entries{0};
  if (count > 1) entries.push_back(count - 1);
  for (int index : entries) {
    ::SendMessageW(p.combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    wchar_t entry[16] = {};
    ::SendMessageW(p.combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry));
    std::wstring expected = entry;
    for (auto& c : expected) c = static_cast<wchar_t>(std::towlower(c));
    const int runsBefore = Info().info.runsEnded;
    Click(p.start);
    ASSERT_TRUE(WaitUntil([&] { return Info().info.runsEnded == runsBefore + 1 && p.Idle(); })) << index;
    const ws::InfoRecord record = Info();
    EXPECT_FALSE(record.info.lastPathNull) << index;
    EXPECT_EQ(std::wstring(record.info.lastPath), expected) << index;
    EXPECT_EQ(expected.size(), 3u) << index;
  }
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragWindow, CancelBlacksTheMapWhileStartStaysDisabledUntilFinished) {
  // A library slow to notice the stop: the gate stays shut until the test opens it.
  WriteScript({
      PhaseStep(5),
      DrawStep(0, kTotal, kLime, 1, 2, kTotal),
      MoveStep(3, 10, 20),
      GateStep(0, true),
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.image && p.start && p.cancel);
  // The black map FormCreate showed.
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 0, 0); })) << std::hex << ShownMapColour(p);

  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  // The picture is refreshed from the map every 9 seconds while the pass runs.
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 255, 0); }, 15s)) << std::hex << ShownMapColour(p);

  Click(p.cancel);
  EXPECT_TRUE(WaitUntil([&] { return Info().info.stopCalls >= 2; }));  // one at the start, one from Cancel
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 0, 0); }, 15s)) << std::hex << ShownMapColour(p);
  // Nothing else changed: the pass goes on until the library reports its end.
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.GaugeText(), L"Step 5: Defragment");
  EXPECT_EQ(p.LabelText(), L"Moving 3 clusters from 10 to 20");
  EXPECT_EQ(p.GaugeValue(), 50);

  Release(0);
  EXPECT_TRUE(WaitUntil([&] { return p.Idle(); }));
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"");
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragWindow, FinishedOffersTheCompanionEveryTimeAndYesStartsItInTheCurrentFolder) {
  InstallCompanion();
  WriteScript({PhaseStep(1), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.start);

  // First pass: No opens nothing.
  Click(p.start);
  std::vector<HWND> dialogs;
  ASSERT_TRUE(WaitUntil([&] { return (dialogs = AdviceDialogs(program)).size() == 1; }));
  HWND dialog = dialogs[0];
  EXPECT_EQ(WindowText(dialog), kAdviceCaption);
  // The controls were restored before the offer.
  EXPECT_TRUE(p.Idle());
  EXPECT_EQ(p.LabelText(), L"");
  HWND yes = FindChild(dialog, L"Yes, make my PC even faster. ", L"Button");
  HWND no = FindChild(dialog, L" No, thank you", L"Button");
  ASSERT_TRUE(yes && no);
  // The main window waits behind the modal dialog.
  EXPECT_FALSE(::IsWindowEnabled(p.main));
  Click(no);
  ASSERT_TRUE(WaitUntil([&] { return AdviceDialogs(program).empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(p.main) != FALSE; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CompanionRuns(), "");

  // Second pass: the offer comes again, and Yes starts the companion in the
  // program's current folder.
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return (dialogs = AdviceDialogs(program)).size() == 1; }));
  Click(FindChild(dialogs[0], L"Yes, make my PC even faster. ", L"Button"));
  ASSERT_TRUE(WaitUntil([&] { return !CompanionRuns().empty(); }));
  std::string expected(startFolder_.begin(), startFolder_.end());
  EXPECT_EQ(CompanionRuns(), expected + "\n");
  EXPECT_TRUE(AdviceDialogs(program).empty());
  EXPECT_EQ(Info().info.runsEnded, 2);
  EXPECT_EQ(program.Close(), 0);
}

// A pass the library could not carry out says why in the status label, ends
// at "Finished" with the controls restored, and offers nothing.
TEST_F(DefragWindow, APassThatCouldNotRunSaysWhyAndMakesNoOffer) {
  InstallCompanion();
  WriteScript({
      PhaseStep(1),
      DebugTextStep("Error while opening volume '\\\\?\\Volume{1}\\' at mountpoint 'c:\\': Access is denied (code 5)"),
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.start && p.label);
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return Info().info.runsEnded == 1 && p.Idle(); }));
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"Not defragmented: needs administrator rights.");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(AdviceDialogs(program).empty());
  EXPECT_EQ(CompanionRuns(), "");
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragWindow, ClosingDuringAPassStopsItAndEndsCleanly) {
  // Many small steps with the map painted between them, a gate the stop opens.
  std::vector<ScriptStep> steps{PhaseStep(2)};
  for (int i = 0; i < 40; ++i) {
    steps.push_back(DrawStep(i * 500, i * 500 + 700, i % 7, i + 1, 40, kTotal));
    steps.push_back(MoveStep(i + 1, i * 10, i * 20));
  }
  steps.push_back(GateStep(0));
  steps.push_back(FinishStep());
  WriteScript(steps, 1000);
  for (int round = 0; round < 4; ++round) {
    Program program(folder.Exe());
    Page p = OpenPage(program);
    ASSERT_TRUE(p.start) << round;
    Click(p.start);
    ASSERT_TRUE(WaitUntil([&] { return p.Running(); })) << round;
    // Close at a different moment each round: at once, mid-pass, at the gate.
    if (round == 1) std::this_thread::sleep_for(50ms);
    if (round >= 2) {
      ASSERT_TRUE(AtGate(0)) << round;
    }
    EXPECT_EQ(program.Close(), 0) << round;
  }
}

TEST_F(DefragWindow, ClosingWaitsForTheLibraryToReturn) {
  WriteScript({PhaseStep(2), GateStep(0, true), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  ::PostMessageW(p.main, WM_CLOSE, 0, 0);
  // The library has not returned: the program waits for it rather than free
  // what its callbacks still reach.
  EXPECT_EQ(program.WaitExit(1500ms), -1);
  Release(0);
  EXPECT_EQ(program.WaitExit(), 0);
}

// Log-off: Windows asks, then tells; the program ends before the answer to the
// second message returns, with the library's thread over.
void LogOff(HWND main) {
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  ::SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
}

TEST_F(DefragWindow, LogOffStopsThePassAndWaitsForTheLibrary) {
  WriteScript({PhaseStep(2), GateStep(0, true), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  std::thread session([&] { LogOff(p.main); });
  // The library has not returned: the program waits for it, and the Run entry
  // is already written by then.
  EXPECT_EQ(program.WaitExit(1500ms), -1);
  EXPECT_TRUE(WaitUntil([] {
    bool exists = false;
    ReadRegString(kRunKey, L"KestralixEX", &exists);
    return exists;
  }));
  const ws::InfoRecord record = Info();
  EXPECT_GE(record.info.stopCalls, 2);  // one at the start, one from the log-off
  EXPECT_EQ(record.info.runsEnded, 0);
  Release(0);
  EXPECT_EQ(program.WaitExit(), 0);
  session.join();
  EXPECT_EQ(ReadRegString(kSettingsKey, L"CheckStartWithWin_Checked"), L"TRUE");
}

TEST_F(DefragWindow, LogOffWhileTheOfferWaitsEndsCleanly) {
  InstallCompanion();
  WriteScript({PhaseStep(1), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return AdviceDialogs(program).size() == 1; }));
  // The library's thread waits for the offer, which waits for the program:
  // the log-off must neither hang nor open anything.
  LogOff(p.main);
  EXPECT_EQ(program.WaitExit(), 0);
  EXPECT_EQ(CompanionRuns(), "");
  bool exists = false;
  ReadRegString(kRunKey, L"KestralixEX", &exists);
  EXPECT_TRUE(exists);
}

TEST_F(DefragWindow, ClosingWhileTheOfferWaitsEndsCleanly) {
  InstallCompanion();
  WriteScript({PhaseStep(1), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return AdviceDialogs(program).size() == 1; }));
  // The library's thread waits in the offer; closing must neither hang nor open anything.
  EXPECT_EQ(program.Close(), 0);
  EXPECT_EQ(CompanionRuns(), "");
}

TEST_F(DefragWindow, ClosingWhileTheOfferWaitsAndTheMemoryBarSweepsEndsCleanly) {
  // All memory free: the bar's sweep from 0 takes a hundred steps, each of
  // which runs the messages waiting (the close among them).
  const std::wstring monitorKey = L"Software\\KestralixTest";
  DeleteKeyTree(monitorKey);
  WriteRegDword(monitorKey, L"MemoryLoad", 0);
  ::SetEnvironmentVariableW(L"KX_TEST_MONITOR_KEY", monitorKey.c_str());
  InstallCompanion();
  WriteScript({PhaseStep(1), GateStep(0, true), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  ::SetEnvironmentVariableW(L"KX_TEST_MONITOR_KEY", nullptr);
  Page p = OpenPage(program);
  HWND bar = FindChildOfClass(p.main, L"KxBar3D");
  ASSERT_TRUE(bar);
  auto barPercent = [&] {
    const std::wstring text = WindowText(bar);
    return !text.empty() && text.back() == L'%' ? std::stoi(text) : -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return barPercent() == 100; }));  // the first showing's sweep is over
  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  // The offer comes while the window is in the tray; shown again from there,
  // the window sweeps its bar inside the offer's loop, and the close comes
  // in the middle of the sweep.
  Click(FindChild(p.main, L"Minimize"));
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(p.main); }));
  Release(0);
  ASSERT_TRUE(WaitUntil([&] { return AdviceDialogs(program).size() == 1; }));
  std::vector<HWND> tray = FindTopWindows(L"KxTrayBar", program.Pid());
  ASSERT_EQ(tray.size(), 1u);
  ::PostMessageW(tray[0], WM_APP + 1, 1, WM_LBUTTONDBLCLK);  // a double-click on the icon
  ASSERT_TRUE(WaitUntil([&] {
    const int percent = barPercent();
    return percent >= 1 && percent <= 50;
  }));
  EXPECT_EQ(program.Close(), 0);
  EXPECT_EQ(CompanionRuns(), "");
  DeleteKeyTree(monitorKey);
}

// The pass of a live volume in the elevated helper, as a program without an
// administrator's rights runs it. Under Wine every process counts as elevated
// and the elevation request just starts the program: the variable takes the
// helper's route, and only the helper runs the script.
class DefragHelperWindow : public DefragWindow {
 protected:
  void SetUp() override {
    DefragWindow::SetUp();
    ::SetEnvironmentVariableW(ws::kHelperRouteVariable, L"helper");
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(ws::kHelperRouteVariable, nullptr);
    DefragWindow::TearDown();
  }

  // The helper that runs the pass, once the pass has reached the gate.
  static UniqueKernelHandle HelperOf(const ws::InfoRecord& record) {
    return UniqueKernelHandle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, record.processId));
  }
  // Starts the pass and waits for it at gate 0; the helper that runs it.
  UniqueKernelHandle StartToGate(const Page& p) const {
    Click(p.start);
    if (!AtGate(0)) return {};
    return HelperOf(Info());
  }
  static bool Ends(const UniqueKernelHandle& process) {
    return ::WaitForSingleObject(process.get(), 15000) == WAIT_OBJECT_0;
  }
};

TEST_F(DefragHelperWindow, APassInTheHelperShowsWhatAPassHereShows) {
  InstallCompanion();
  WriteScript({
      PhaseStep(5),
      DrawStep(0, kTotal, kLime, 1, 2, kTotal),
      AnalysisStep(12, 3, 4567),
      MoveStep(3, 10, 20),
      GateStep(0),
      DrawStep(0, kTotal / 2, 0, 2, 2, kTotal),  // the left half black again
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.start && p.image && p.combo);
  Click(p.start);
  ASSERT_TRUE(AtGate(0));
  const ws::InfoRecord atGate = Info();
  // The library runs in another process: the helper, not the program.
  EXPECT_NE(atGate.processId, program.Pid());
  EXPECT_NE(atGate.processId, 0u);
  UniqueKernelHandle helper = HelperOf(atGate);
  ASSERT_TRUE(helper);
  wchar_t entry[16] = {};
  ::SendMessageW(p.combo, CB_GETLBTEXT, ::SendMessageW(p.combo, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(entry));
  std::wstring expected = entry;
  for (auto& c : expected) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(std::wstring(atGate.info.lastPath), expected);
  EXPECT_TRUE(atGate.info.callbacksComplete);
  EXPECT_EQ(atGate.info.lastMessages != nullptr, true);

  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.GaugeText(), L"Step 5: Defragment");
  EXPECT_TRUE(WaitUntil([&] { return p.LabelText() == L"Moving 3 clusters from 10 to 20"; })) << p.LabelText();
  EXPECT_TRUE(WaitUntil([&] { return p.GaugeValue() == 50; })) << p.GaugeValue();
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 255, 0); }, 15s)) << std::hex << ShownMapColour(p);

  Release(0);
  // The offer ends the pass as it does here: the pass moved clusters.
  std::vector<HWND> dialogs;
  ASSERT_TRUE(WaitUntil([&] { return (dialogs = AdviceDialogs(program)).size() == 1; }));
  EXPECT_TRUE(p.Idle());
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"");
  EXPECT_EQ(p.GaugeValue(), 100);
  Click(FindChild(dialogs[0], L" No, thank you", L"Button"));
  EXPECT_TRUE(Ends(helper));
  EXPECT_EQ(program.Close(), 0);
}

// A real volume's analysis makes about a million draw calls: relayed, they
// reach the map whole and quickly, the last ones too while the library is
// silent, and the page keeps answering meanwhile.
TEST_F(DefragHelperWindow, AMillionDrawsReachTheMapThroughTheHelper) {
  constexpr std::int32_t kWhite = 5;
  // The burst, then one draw just before the library goes silent at the gate.
  WriteScript({PhaseStep(1), kx::test::DrawBurstStep(1'000'000, kLime),
               DrawStep(kTotal / 2 - 2000, kTotal / 2 + 2000, kWhite, 1, 1, kTotal), GateStep(0), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  ASSERT_TRUE(p.image);
  const auto started = std::chrono::steady_clock::now();
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return Info().arrivals[0] > 0; }, 120s));
  int unanswered = 0;
  // The gauge's last value and the whole map arrive without another callback.
  while (p.GaugeValue() != 100 || ShownMapColour(p) != RGB(255, 255, 255)) {
    DWORD_PTR ignored = 0;
    if (!::SendMessageTimeoutW(p.main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored)) ++unanswered;
    ASSERT_LT(std::chrono::steady_clock::now() - started, 120s) << p.GaugeValue() << std::hex << ShownMapColour(p);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_TRUE(p.Running());
  Release(0);
  EXPECT_TRUE(WaitUntil([&] { return p.Idle(); }));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragHelperWindow, AVolumeTheHelperCannotOpenSaysWhyAndMakesNoOffer) {
  InstallCompanion();
  WriteScript({
      PhaseStep(1),
      DebugTextStep("Error while opening volume '\\\\?\\Volume{1}\\' at mountpoint 'c:\\': "
                    "The device is not ready (code 21)"),
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  Click(p.start);
  ASSERT_TRUE(WaitUntil([&] { return p.GaugeText() == L"Finished" && p.Idle(); }));
  EXPECT_EQ(p.LabelText(), L"Not defragmented: the volume cannot be opened.");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(AdviceDialogs(program).empty());
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragHelperWindow, CancelIsRelayedToTheHelper) {
  InstallCompanion();
  // A library slow to notice the stop: the gate stays shut until the test opens it.
  WriteScript({
      PhaseStep(5),
      DrawStep(0, kTotal, kLime, 1, 2, kTotal),
      GateStep(0, true),
      MoveStep(3, 10, 20),  // skipped once stopped
      FinishStep(),
  });
  Program program(folder.Exe());
  Page p = OpenPage(program);
  UniqueKernelHandle helper = StartToGate(p);
  ASSERT_TRUE(helper);
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 255, 0); }, 15s)) << std::hex << ShownMapColour(p);
  Click(p.cancel);
  // The helper's library is told: one stop at the helper's start, one from Cancel.
  EXPECT_TRUE(WaitUntil([&] { return Info().info.stopCalls >= 2; }));
  // Cancel blacks the map while the pass runs on until the library ends it.
  EXPECT_TRUE(WaitUntil([&] { return ShownMapColour(p) == RGB(0, 0, 0); }, 15s)) << std::hex << ShownMapColour(p);
  EXPECT_TRUE(p.Running());
  Release(0);
  ASSERT_TRUE(WaitUntil([&] { return p.Idle(); }));
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"");
  EXPECT_TRUE(Ends(helper));
  // The move after the gate did not run: a pass that moved nothing makes no offer.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(AdviceDialogs(program).empty());
  EXPECT_EQ(program.Close(), 0);
}

// Closing the main window and logging off both stop the helper's pass and
// wait for it; the helper ends as well.
TEST_F(DefragHelperWindow, ClosingOrLoggingOffDuringAPassStopsTheHelper) {
  WriteScript({PhaseStep(2), DrawStep(0, 10, kLime, 1, 8, kTotal), GateStep(0), MoveStep(1, 1, 2), FinishStep()});
  for (bool logOff : {false, true}) {
    SCOPED_TRACE(logOff ? "log-off" : "close");
    Program program(folder.Exe());
    Page p = OpenPage(program);
    UniqueKernelHandle helper = StartToGate(p);
    ASSERT_TRUE(helper);
    if (logOff) {
      std::thread session([&] { LogOff(p.main); });
      EXPECT_EQ(program.WaitExit(), 0);
      session.join();
    } else {
      EXPECT_EQ(program.Close(), 0);
    }
    EXPECT_TRUE(Ends(helper));
  }
}

// Windows offers to end a program about 5 s after WM_ENDSESSION. A pass in
// the helper whose library does not heed the stop, and a clean between its
// items: the handler keeps the settings and the Run entry, returns in time,
// and nothing of the program changes after it has returned.
TEST_F(DefragHelperWindow, LogOffReturnsInTimeWithAPassInTheHelperAndACleanRunning) {
  constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  const std::wstring savedHistory = ReadRegString(kShellFolders, L"History");
  TempFolder history;
  WriteRegString(kShellFolders, L"History", history.Path());
  struct Restore {
    const wchar_t* key;
    std::wstring value;
    ~Restore() { WriteRegString(key, L"History", value); }
  } restore{kShellFolders, savedHistory};
  for (int i = 0; i < 50; ++i) WriteFile(history.Path() + L"visit" + std::to_wstring(i) + L".dat", "visited");
  auto historyFiles = [&] {
    int count = 0;
    for (int i = 0; i < 50; ++i) count += FileExists(history.Path() + L"visit" + std::to_wstring(i) + L".dat");
    return count;
  };

  WriteScript({PhaseStep(2), DrawStep(0, 10, kLime, 1, 8, kTotal), GateStep(0, true), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  HWND ramBooster = FindChild(p.main, L"RAM Booster", L"Button");
  ASSERT_TRUE(ramBooster);
  Click(ramBooster);
  ASSERT_TRUE(WaitUntil([&] { return !IsChecked(ramBooster); }));
  // The clean reaches the history, its last item, after the pauses between items.
  for (const wchar_t* item :
       {L"Erase AutoCompletes - Typed URLs in Browser!", L"Erase Windows Secret files that contains Visited Websites!",
        L"Erase Internet Cache Files.", L"Erase AutoCompletes - Form Data."}) {
    HWND box = FindChild(p.main, item);
    ASSERT_TRUE(box);
    Click(box);
    ASSERT_TRUE(WaitUntil([&] { return !IsChecked(box); }));
  }
  HWND cleanButton = FindChild(p.main, L"Clean Selected Now", L"Button");
  ASSERT_TRUE(cleanButton);
  UniqueKernelHandle helper = StartToGate(p);
  ASSERT_TRUE(helper);
  Click(cleanButton);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(cleanButton); }));

  DWORD_PTR answer = 0;
  ASSERT_TRUE(
      ::SendMessageTimeoutW(p.main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer));
  const auto sent = std::chrono::steady_clock::now();
  ::SendMessageTimeoutW(p.main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 4s);
  // What must be kept is written by then.
  EXPECT_EQ(ReadRegString(kSettingsKey, L"CheckRamDef_Checked"), L"FALSE");
  bool exists = false;
  EXPECT_EQ(ReadRegString(kRunKey, L"KestralixEX", &exists), L"\"" + folder.Exe() + L"\" -MINI");
  const int filesAtReturn = historyFiles();
  EXPECT_EQ(filesAtReturn, 50);  // the clean was still in its pauses

  // The program ends once the helper's library, which went on past the gate,
  // has returned; the clean touched no further file meanwhile.
  std::this_thread::sleep_for(1s);
  Release(0);
  EXPECT_TRUE(Ends(helper));
  EXPECT_EQ(program.WaitExit(), 0);
  EXPECT_EQ(historyFiles(), filesAtReturn);
}

TEST_F(DefragHelperWindow, AHelperThatDiesEndsThePassWithAReason) {
  InstallCompanion();
  WriteScript({PhaseStep(2), DrawStep(0, 10, kLime, 1, 8, kTotal), GateStep(0, true), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  UniqueKernelHandle helper = StartToGate(p);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(::TerminateProcess(helper.get(), 9));
  ASSERT_TRUE(WaitUntil([&] { return p.Idle(); }));
  EXPECT_EQ(p.GaugeText(), L"Finished");
  EXPECT_EQ(p.LabelText(), L"Not defragmented: the elevated helper ended unexpectedly.");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(AdviceDialogs(program).empty());
  // The page is ready for the next pass.
  EXPECT_TRUE(p.StartEnabled());
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(DefragHelperWindow, ADeclinedPromptEndsThePassWithAReasonEveryTime) {
  InstallCompanion();
  ::SetEnvironmentVariableW(ws::kHelperRouteVariable, L"declined");
  WriteScript({PhaseStep(1), MoveStep(1, 1, 2), FinishStep()});
  Program program(folder.Exe());
  Page p = OpenPage(program);
  constexpr wchar_t kDeclined[] = L"Not defragmented: elevation declined.";
  for (int pass = 0; pass < 2; ++pass) {
    // Blank, so this pass has to write the label again.
    ::SetWindowTextW(p.label, L"");
    ASSERT_EQ(p.LabelText(), L"") << pass;
    Click(p.start);
    ASSERT_TRUE(WaitUntil([&] { return p.LabelText() == kDeclined && p.Idle(); })) << pass << ": " << p.LabelText();
    EXPECT_EQ(p.GaugeText(), L"Finished") << pass;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(AdviceDialogs(program).empty()) << pass;
  }
  EXPECT_EQ(program.Close(), 0);
}

// Copies of the program other than the page's own: helpers, here.
int ProgramsBesides(DWORD page) {
  UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{sizeof entry};
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != page && _wcsicmp(entry.szExeFile, L"Kestralix.exe") == 0) ++count;
  }
  return count;
}

// A consent prompt nobody answers, as the helper's start held until the test
// lets it go: Cancel, closing the window and signing off each end the page's
// wait while the start is still held, and a helper started after the page gave
// up ends at once.
TEST_F(DefragHelperWindow, AnOpenConsentPromptHoldsNeitherCancelNorClosingNorLogOff) {
  WriteScript({PhaseStep(1), MoveStep(1, 1, 2), FinishStep()});
  const std::wstring holdName = L"Local\\KxHeldStart." + tag_;
  UniqueKernelHandle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
  ASSERT_TRUE(hold);
  ::SetEnvironmentVariableW(L"KX_DEFRAG_ELEVATION_HOLD", holdName.c_str());
  for (const char* how : {"cancel", "close", "log-off"}) {
    SCOPED_TRACE(how);
    ::ResetEvent(hold.get());
    Program program(folder.Exe());
    Page p = OpenPage(program);
    Click(p.start);
    ASSERT_TRUE(WaitUntil([&] { return p.Running(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.Running());  // waiting for the prompt
    if (std::string(how) == "cancel") {
      Click(p.cancel);
      EXPECT_TRUE(WaitUntil([&] { return p.Idle() && p.GaugeText() == L"Finished"; }, 10s));
      EXPECT_EQ(p.LabelText(), L"");  // cancelled: no reason
      // The prompt answered after all: the helper finds nobody to serve.
      ::SetEvent(hold.get());
      EXPECT_TRUE(WaitUntil([&] { return ProgramsBesides(program.Pid()) == 0; }, 20s));
      EXPECT_EQ(program.Close(), 0);
    } else if (std::string(how) == "close") {
      EXPECT_EQ(program.Close(), 0);
    } else {
      std::thread session([&] { LogOff(p.main); });
      EXPECT_EQ(program.WaitExit(), 0);
      session.join();
    }
    ::SetEvent(hold.get());
    EXPECT_TRUE(WaitUntil([&] { return ProgramsBesides(0) == 0; }, 20s));
  }
  ::SetEnvironmentVariableW(L"KX_DEFRAG_ELEVATION_HOLD", nullptr);
}

}  // namespace
}  // namespace kx::test
