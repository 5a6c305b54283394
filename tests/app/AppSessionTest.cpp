// The end of a Windows session through the real executable: the two messages
// Windows sends at log-off and shut-down, and what reaches the registry and
// the program folder before the process ends.
#include <gtest/gtest.h>

#include <thread>

#include "AppFixture.h"

namespace kx::test {
namespace {

// What Windows sends every top-level window at log-off: first the question,
// then the answer for the whole session. Returns the answer to the question.
LRESULT QueryEndSession(HWND window) {
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
  return static_cast<LRESULT>(answer);
}

void EndSession(HWND window, bool ending, LPARAM how = ENDSESSION_LOGOFF) {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_ENDSESSION, ending ? TRUE : FALSE, how, SMTO_ABORTIFHUNG, 30000, &ignored);
}

class Session : public ProgramTest {
 protected:
  static void SetBox(HWND main, const wchar_t* caption, bool checked) {
    HWND box = FindChild(main, caption, L"Button");
    ASSERT_TRUE(box) << testing::PrintToString(std::wstring(caption));
    if (IsChecked(box) != checked) Click(box);
    ASSERT_TRUE(WaitUntil([&] { return IsChecked(box) == checked; }));
  }
  std::wstring Value(const wchar_t* name, bool* exists = nullptr) { return ReadRegString(kSettingsKey, name, exists); }
  std::wstring RunValue(bool* exists) { return ReadRegString(kRunKey, L"KestralixEX", exists); }
  std::wstring Note() const { return folder.Path() + L"Note.html"; }
  std::wstring ExpectedRunValue() const { return L"\"" + folder.Exe() + L"\" -MINI"; }
};

TEST_F(Session, LogOffOfAShownRunKeepsWhatTheUserSetAndFollowsTheBox) {
  struct Case {
    bool startWithWindows;
    bool runValueBefore;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ticked " << c.startWithWindows << ", entry before " << c.runValueBefore);
    if (c.runValueBefore) WriteRegString(kRunKey, L"KestralixEX", L"\"C:\\Old Place\\Kestralix.exe\" -MINI");
    WriteFile(Note(), "<html>news</html>");
    Program program(folder.Exe());
    HWND main = StartShown(program);
    // Changes made after the showing, which saved the settings of that moment.
    SetBox(main, L"Start Kestralix when Windows Startup.", c.startWithWindows);
    SetBox(main, L"Windows Optimization", false);

    EXPECT_EQ(QueryEndSession(main), TRUE);
    // The question saves; nothing else happens yet.
    EXPECT_EQ(Value(L"CheckWinOpt_Checked"), L"FALSE");
    EXPECT_EQ(Value(L"CheckStartWithWin_Checked"), c.startWithWindows ? L"TRUE" : L"FALSE");
    EXPECT_TRUE(FileExists(Note()));
    EXPECT_TRUE(program.Running());

    EndSession(main, true);
    EXPECT_EQ(program.WaitExit(), 0);
    bool exists = false;
    const std::wstring run = RunValue(&exists);
    EXPECT_EQ(exists, c.startWithWindows);
    if (c.startWithWindows) {
      EXPECT_EQ(run, ExpectedRunValue());
    }
    EXPECT_FALSE(FileExists(Note()));
    EXPECT_EQ(Value(L"CheckWinOpt_Checked"), L"FALSE");
    EXPECT_EQ(ReadRegDword(kSettingsKey, L"FormVersion"), 4u);
  }
}

TEST_F(Session, EndWithoutTheQuestionStillSavesEverything) {
  // A forced log-off or shut-down may skip the question; Restart Manager
  // closes the program for an installer with ENDSESSION_CLOSEAPP, and the
  // session goes on: the program must end by itself.
  for (LPARAM how : {LPARAM{ENDSESSION_LOGOFF}, LPARAM{0}, LPARAM{ENDSESSION_CLOSEAPP}}) {
    SCOPED_TRACE(how);
    DeleteKeyTree(kSettingsKey);
    Program program(folder.Exe());
    HWND main = StartShown(program);
    SetBox(main, L"RAM Booster", false);
    EndSession(main, true, how);
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_EQ(Value(L"CheckRamDef_Checked"), L"FALSE");
    bool exists = false;
    EXPECT_EQ(RunValue(&exists), ExpectedRunValue());
  }
}

TEST_F(Session, HiddenRunNeverShownLosesNothingAtLogOff) {
  WriteRegDword(kSettingsKey, L"FormVersion", 4);
  WriteRegString(kSettingsKey, L"CheckWinOpt_Checked", L"FALSE");
  WriteRegString(kSettingsKey, L"CheckStartWithWin_Checked", L"FALSE");
  WriteRegString(kSettingsKey, L"LabelLastTime_Caption", L"a stored stamp");
  WriteRegString(kRunKey, L"KestralixEX", L"\"C:\\Old Place\\Kestralix.exe\" -MINI");
  WriteFile(Note(), "<html>news</html>");
  Program program(folder.Exe(), L"-MINI");
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  // Windows sends the two messages; until the program's message loop runs
  // (the window exists before it is wired) a sent message would find nobody.
  ASSERT_TRUE(program.WaitInputIdle());
  ASSERT_FALSE(::IsWindowVisible(main));

  EXPECT_EQ(QueryEndSession(main), TRUE);
  EndSession(main, true);
  EXPECT_EQ(program.WaitExit(), 0);
  EXPECT_EQ(Value(L"CheckWinOpt_Checked"), L"FALSE");
  EXPECT_EQ(Value(L"CheckStartWithWin_Checked"), L"FALSE");
  EXPECT_EQ(Value(L"LabelLastTime_Caption"), L"a stored stamp");
  bool exists = false;
  ReadRegString(kSettingsKey, L"CheckRamDef_Checked", &exists);
  EXPECT_FALSE(exists);  // design values were not written over the store
  EXPECT_EQ(RunValue(&exists), L"\"C:\\Old Place\\Kestralix.exe\" -MINI");
  EXPECT_FALSE(FileExists(Note()));
}

TEST_F(Session, SessionThatGoesOnLeavesTheProgramRunning) {
  // Another program refused the log-off: the session continues.
  WriteFile(Note(), "<html>news</html>");
  Program program(folder.Exe());
  HWND main = StartShown(program);
  SetBox(main, L"Start Kestralix when Windows Startup.", false);
  WriteRegString(kRunKey, L"KestralixEX", L"kept");
  EXPECT_EQ(QueryEndSession(main), TRUE);
  EndSession(main, false);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.Running());
  EXPECT_TRUE(::IsWindowVisible(main));
  EXPECT_TRUE(FileExists(Note()));
  bool exists = false;
  EXPECT_EQ(RunValue(&exists), L"kept");

  // The next log-off goes through.
  EXPECT_EQ(QueryEndSession(main), TRUE);
  EndSession(main, true);
  EXPECT_EQ(program.WaitExit(), 0);
  RunValue(&exists);
  EXPECT_FALSE(exists);
}

}  // namespace
}  // namespace kx::test
