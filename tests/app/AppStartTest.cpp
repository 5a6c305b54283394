// Start, single instance, the start switch, the hand-off message, the tray and
// the files beside the program, driven through the real executable.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <initializer_list>
#include <thread>

#include "AppFixture.h"

namespace kx::test {
namespace {

constexpr UINT kShowMain = 0x6D69;

class AppStart : public ProgramTest {};

TEST_F(AppStart, SecondStartShowsTheHiddenInstanceAndEndsWithExitCodeZero) {
  Program first(folder.Exe(), L"-MINI");
  HWND main = first.MainWindow();
  ASSERT_TRUE(main);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(::IsWindowVisible(main));
  EXPECT_EQ(WindowText(main), L"Kestralix Free 4.70");
  // The owner is the application window, a tool window: no task-bar button.
  HWND owner = ::GetWindow(main, GW_OWNER);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(::GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  // As from the Run entry at log-on: the switch of the second start is not looked at.
  Program second(folder.Exe(), L"-MINI");
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(FindTopWindows(L"KestralixEx").size(), 1u);
  EXPECT_EQ(first.Close(), 0);
}

TEST_F(AppStart, SecondStartBringsBackTheInstanceFromTheTray) {
  Program first(folder.Exe());
  HWND main = first.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND minimize = FindChild(main, L"Minimize");
  ASSERT_TRUE(minimize);
  Click(minimize);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }));
  // The free-memory tray bar stays; its window carries the tool tip's text.
  auto tray = FindTopWindows(L"KxTrayBar", first.Pid());
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(WindowText(tray[0]), L"Kestralix Free");

  Program second(folder.Exe());
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
}

TEST_F(AppStart, TrayDoubleClickShowsTheWindow) {
  Program program(folder.Exe(), L"-MINI");
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  std::vector<HWND> tray;
  ASSERT_TRUE(WaitUntil([&] { return (tray = FindTopWindows(L"KxTrayBar", program.Pid())).size() == 1; }));
  // What the shell sends for a double-click on the icon.
  ::PostMessageW(tray[0], WM_APP + 1, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
}

// The icon's menu, opened as the shell asks for it (a right-click, Shift+F10
// or the menu key on the icon) and answered with the keyboard.
class TrayMenu : public ProgramTest {
 protected:
  static HWND Tray(const Program& program) {
    std::vector<HWND> tray;
    EXPECT_TRUE(WaitUntil([&] { return (tray = FindTopWindows(L"KxTrayBar", program.Pid())).size() == 1; }));
    return tray.empty() ? nullptr : tray[0];
  }
  static HWND OpenMenu(const Program& program) {
    HWND tray = Tray(program);
    if (!tray) return nullptr;
    ::PostMessageW(tray, WM_APP + 1, MAKEWPARAM(300, 300), MAKELPARAM(WM_CONTEXTMENU, 1));
    HWND menu = nullptr;
    WaitUntil([&] { return (menu = ShownMenu(program)) != nullptr; });
    return menu;
  }
  static HWND ShownMenu(const Program& program) {
    for (HWND w : FindTopWindows(L"#32768", program.Pid()))
      if (::IsWindowVisible(w)) return w;
    return nullptr;
  }
  // Keys reach the menu's own message loop through the program's queue.
  static void Press(HWND menu, std::initializer_list<UINT> keys) {
    for (UINT key : keys) {
      ::PostMessageW(menu, WM_KEYDOWN, key, 1);
      ::PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
    }
  }
};

TEST_F(TrayMenu, ExitEndsTheProgramThroughItsClose) {
  std::wstring note = folder.Path() + L"Note.html";
  WriteFile(note, "<html>news</html>");
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND box = FindChild(main, L"RAM Booster", L"Button");
  ASSERT_TRUE(box);
  Click(box);
  ASSERT_TRUE(WaitUntil([&] { return !IsChecked(box); }));

  HWND menu = OpenMenu(program);
  ASSERT_TRUE(menu);
  Press(menu, {VK_DOWN, VK_DOWN, VK_RETURN});  // the second item
  EXPECT_EQ(program.WaitExit(), 0);
  EXPECT_EQ(ReadRegString(kSettingsKey, L"CheckRamDef_Checked"), L"FALSE");
  bool exists = false;
  EXPECT_EQ(ReadRegString(kRunKey, L"KestralixEX", &exists), L"\"" + folder.Exe() + L"\" -MINI");
  EXPECT_FALSE(FileExists(note));
}

TEST_F(TrayMenu, ShowKestralixBringsTheHiddenWindowAndEscapeDoesNothing) {
  Program program(folder.Exe(), L"-MINI");
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  HWND menu = OpenMenu(program);
  ASSERT_TRUE(menu);
  Press(menu, {VK_ESCAPE});
  ASSERT_TRUE(WaitUntil([&] { return ShownMenu(program) == nullptr; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(::IsWindowVisible(main));
  EXPECT_TRUE(program.Running());

  menu = OpenMenu(program);
  ASSERT_TRUE(menu);
  Press(menu, {VK_DOWN, VK_RETURN});  // the first item
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(WaitUntil([&] { return ShownMenu(program) == nullptr; }));
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(TrayMenu, EnterOrAClickOnTheIconShowsTheWindow) {
  // NIN_KEYSELECT: Enter or Space on the icon once the keyboard reached it;
  // NIN_SELECT: a click on it, as the current shell reports it.
  for (UINT event : {NIN_KEYSELECT, NIN_SELECT}) {
    SCOPED_TRACE(event);
    Program program(folder.Exe(), L"-MINI");
    HWND main = program.MainWindow();
    HWND tray = Tray(program);
    ASSERT_TRUE(main && tray);
    ::PostMessageW(tray, WM_APP + 1, MAKEWPARAM(300, 300), MAKELPARAM(event, 1));
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    EXPECT_EQ(ShownMenu(program), nullptr);
    EXPECT_EQ(program.Close(), 0);
  }
}

// The notification area of Windows 10/11 in place of Wine's, which takes every
// icon at once and shows any tip: the program's simulated shell (see
// ui/NotifyIconShell.h), steered and watched through a registry key.
class WindowsTray : public TrayMenu {
 protected:
  static constexpr wchar_t kShellKey[] = L"Software\\KxTestTrayShell";
  void SetUp() override {
    TrayMenu::SetUp();
    DeleteKeyTree(kShellKey);
    ::SetEnvironmentVariableW(L"KX_TEST_TRAY_KEY", kShellKey);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"KX_TEST_TRAY_KEY", nullptr);
    DeleteKeyTree(kShellKey);
  }
  static DWORD Shell(const wchar_t* name) { return ReadRegDword(kShellKey, name); }
  static std::wstring ShownTip() { return ReadRegString(kShellKey, L"ShownTip"); }
  // The icon is in the shell and a pointer over it shows the product's name.
  static bool IconWithTip() { return Shell(L"IconShown") == 1 && ShownTip() == L"Kestralix Free"; }
};

TEST_F(WindowsTray, IconTheShellRefusedAtATrayStartAppearsWithItsTip) {
  // At log-on the shell is busy: the first adds time out.
  WriteRegDword(kShellKey, L"RefuseAdds", 3);
  Program program(folder.Exe(), L"-MINI");
  ASSERT_TRUE(program.MainWindow());
  EXPECT_TRUE(WaitUntil(IconWithTip, 30s)) << Shell(L"IconShown") << " " << testing::PrintToString(ShownTip());
  EXPECT_EQ(Shell(L"RefuseAdds"), 0u);
  EXPECT_EQ(Shell(L"Adds"), 1u);
  EXPECT_FALSE(::IsWindowVisible(program.MainWindow()));
  EXPECT_EQ(program.Close(), 0);
  EXPECT_EQ(Shell(L"IconShown"), 0u);  // removed as the program ends
}

TEST_F(WindowsTray, IconComesBackWhenTheShellRestarts) {
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  ASSERT_TRUE(WaitUntil(IconWithTip));
  // Explorer restarted, once taking the icon at once, once busy for a while.
  struct Case {
    DWORD refusals;
  } cases[] = {{0}, {2}};
  DWORD starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusals);
    const DWORD addsBefore = Shell(L"Adds");
    WriteRegDword(kShellKey, L"RefuseAdds", c.refusals);
    WriteRegDword(kShellKey, L"ShellStarts", ++starts);
    EXPECT_TRUE(WaitUntil([&] { return Shell(L"Adds") == addsBefore + 1; }, 30s));
    EXPECT_TRUE(IconWithTip()) << testing::PrintToString(ShownTip());
  }
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(WindowsTray, MenuClosedWithEscapeHandsTheFocusBack) {
  Program program(folder.Exe(), L"-MINI");
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitUntil(IconWithTip));
  HWND menu = OpenMenu(program);
  ASSERT_TRUE(menu);
  Press(menu, {VK_ESCAPE});
  ASSERT_TRUE(WaitUntil([&] { return ShownMenu(program) == nullptr; }));
  EXPECT_TRUE(WaitUntil([] { return Shell(L"FocusReturns") == 1; }));

  // A choice made is the end of it: the window takes the focus.
  menu = OpenMenu(program);
  ASSERT_TRUE(menu);
  Press(menu, {VK_DOWN, VK_RETURN});
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(Shell(L"FocusReturns"), 1u);
  EXPECT_EQ(program.Close(), 0);
}

TEST_F(AppStart, StartSwitchCountsOnlyAsFirstArgumentInAnyCase) {
  struct Case {
    const wchar_t* args;
    bool visible;
  } cases[] = {{L"-mini", false}, {L"-Mini extra", false}, {L"extra -MINI", true}, {L"", true}};
  for (const auto& c : cases) {
    Program program(folder.Exe(), c.args);
    HWND main = program.MainWindow();
    ASSERT_TRUE(main) << testing::PrintToString(std::wstring(c.args));
    if (c.visible) {
      EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    } else {
      std::this_thread::sleep_for(700ms);
      EXPECT_FALSE(::IsWindowVisible(main)) << testing::PrintToString(std::wstring(c.args));
    }
    EXPECT_EQ(program.Close(), 0);
  }
}

// Any program can post the message, with any atom: only one made with the
// exact text shows the window, and only that one is deleted; another
// program's atom stays with its owner.
TEST_F(AppStart, ShowMainMessageNeedsTheExactAtomNameAndLeavesOtherAtomsAlone) {
  Program program(folder.Exe(), L"-MINI");
  HWND main = program.MainWindow();
  ASSERT_TRUE(main);
  while (ATOM stale = ::GlobalFindAtomW(L"ShowMain")) ::GlobalDeleteAtom(stale);

  ::PostMessageW(main, kShowMain, 0, 0);
  ATOM otherCase = ::GlobalAddAtomW(L"showmain");
  ASSERT_NE(otherCase, 0);
  ::PostMessageW(main, kShowMain, otherCase, 0);
  ATOM foreign = ::GlobalAddAtomW(L"Kx another program's topic");
  ASSERT_NE(foreign, 0);
  ::PostMessageW(main, kShowMain, foreign, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(::IsWindowVisible(main));
  // Atom names ignore letter case: "ShowMain" can only be made once
  // "showmain" is gone.
  ::GlobalDeleteAtom(otherCase);

  ATOM right = ::GlobalAddAtomW(L"ShowMain");
  ::PostMessageW(main, kShowMain, right, 0);
  // Messages are handled in order: once the window shows, all were seen.
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(::GlobalFindAtomW(L"ShowMain"), 0);
  EXPECT_EQ(::GlobalFindAtomW(L"Kx another program's topic"), foreign);
  ::GlobalDeleteAtom(foreign);
}

// Messages whose parameters are pointers, sent or posted by another program
// with an address of its choosing: the program reads none of them and runs on.
TEST_F(AppStart, PointersPlantedThroughWindowMessagesAreNotTaken) {
  Program program(folder.Exe());
  HWND main = StartShown(program);
  ASSERT_TRUE(main);
  // The updater's hidden window comes after the first paint.
  HWND updater = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] { return (updater = ::FindWindowExW(HWND_MESSAGE, nullptr, L"KxAutoUpgraderWindow", nullptr)) != nullptr; }));
  const auto bogus = static_cast<LPARAM>(0x10);
  DWORD_PTR result = 0;
  CREATESTRUCTW forged{};
  forged.lpCreateParams = reinterpret_cast<void*>(bogus);
  for (HWND target : {main, updater}) {
    ::SendMessageTimeoutW(target, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&forged), SMTO_ABORTIFHUNG, 5000, &result);
    ::SendMessageTimeoutW(target, WM_NOTIFY, 0, bogus, SMTO_ABORTIFHUNG, 5000, &result);
    ::SendMessageTimeoutW(target, WM_DPICHANGED, MAKEWPARAM(192, 192), bogus, SMTO_ABORTIFHUNG, 5000, &result);
    ::SendMessageTimeoutW(target, WM_GETDPISCALEDSIZE, 192, bogus, SMTO_ABORTIFHUNG, 5000, &result);
    ::PostMessageW(target, WM_NOTIFY, 0, bogus);
    ::PostMessageW(target, WM_DPICHANGED, MAKEWPARAM(192, 192), bogus);
    ::PostMessageW(target, WM_GETDPISCALEDSIZE, 192, bogus);
  }
  // The updater's next message uses whatever its window holds.
  ::PostMessageW(updater, WM_TIMER, 1, 0);
  ASSERT_TRUE(program.WaitInputIdle());
  EXPECT_TRUE(::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Close(), 0);
}

// Registers OpenRecorder as the program that opens ".html" files, so that the
// test sees what the program asked the shell to open.
class ShellOpens : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring recorder = self;
    recorder = recorder.substr(0, recorder.find_last_of(L'\\') + 1) + L"OpenRecorder.exe";
    SetClassesValue(L".html", L"KxTestHtml");
    SetClassesValue(L"KxTestHtml\\shell\\open\\command", L"\"" + recorder + L"\" \"%1\"");
    ::SetEnvironmentVariableW(L"KX_OPEN_LOG", (log.Path() + L"opened.txt").c_str());
  }
  static void SetClassesValue(const std::wstring& key, const std::wstring& value) {
    HKEY k;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  std::string Opened() const { return ReadFile(log.Path() + L"opened.txt"); }
  TempFolder log;
};

TEST_F(ShellOpens, NoteIsOpenedAtEveryStartUntilTheWindowCloses) {
  std::wstring note = folder.Path() + L"Note.html";
  WriteFile(note, "<html>news</html>");
  {
    Program program(folder.Exe(), L"-MINI");
    ASSERT_TRUE(program.MainWindow());
    EXPECT_TRUE(WaitUntil([&] { return Opened().find("Note.html") != std::string::npos; }));
    EXPECT_TRUE(FileExists(note));
    EXPECT_EQ(program.Close(), 0);
  }
  EXPECT_FALSE(FileExists(note));
}

TEST_F(ShellOpens, HelpOpensTheHelpPageBesideTheProgram) {
  ASSERT_TRUE(FileExists(folder.Path() + L"help\\index.html"));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND help = FindChild(main, L"Help", L"Button");
  ASSERT_TRUE(help);
  Click(help);
  EXPECT_TRUE(WaitUntil([&] { return Opened().find("help\\index.html") != std::string::npos; })) << Opened();
}

}  // namespace
}  // namespace kx::test
