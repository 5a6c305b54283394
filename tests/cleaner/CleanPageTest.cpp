// The "Internet CleanUp" page through the real program: the paced gauge, an
// error box that leaves the page usable, and folders it must never empty.
#include <gtest/gtest.h>

#include <map>

#include "ProgramDriver.h"
#include "app/AppFixture.h"
#include "cleaner/BrowserProfileFixture.h"

namespace kx::test {
namespace {

constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class CleanPage : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const wchar_t* name : {L"Cache", L"Cookies", L"History"})
      saved_.emplace_back(name, ReadRegString(kShellFolders, name));
    WriteRegString(kShellFolders, L"Cache", cache.Path());
    WriteRegString(kShellFolders, L"Cookies", cookies.Path());
    WriteRegString(kShellFolders, L"History", history.Path());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) WriteRegString(kShellFolders, name, value);
  }
  // Starts the program on the page with only the given items ticked.
  HWND OpenPage(Program& program, std::initializer_list<int> ticked) {
    HWND main = program.MainWindow();
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    const wchar_t* items[] = {
        L"Erase AutoCompletes - Typed URLs in Browser!", L"Erase Windows Secret files that contains Visited Websites!",
        L"Erase Internet Cache Files.", L"Erase AutoCompletes - Form Data.", L"Erase Internet History Logs."};
    for (int i = 0; i < 5; ++i) {
      HWND box = FindChild(main, items[i]);
      bool want = std::find(ticked.begin(), ticked.end(), i) != ticked.end();
      if (IsChecked(box) != want) Click(box);
      EXPECT_TRUE(WaitUntil([&] { return IsChecked(box) == want; }));
    }
    return main;
  }
  TempFolder cache, cookies, history;
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST_F(CleanPage, NothingTickedStillRunsTheGaugeToTheEnd) {
  WriteFile(cache.Path() + L"page.htm", "cached");
  Program program(folder.Exe());
  HWND main = OpenPage(program, {});
  HWND button = FindChild(main, L"Clean Selected Now");
  Click(button);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(button); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"100%") != nullptr && ::IsWindowEnabled(button); }, 30s));
  EXPECT_TRUE(FileExists(cache.Path() + L"page.htm"));
}

TEST_F(CleanPage, LockedIndexFileShowsTheErrorAndLeavesTheButtonEnabled) {
  std::wstring index = cache.Path() + L"index.dat";
  WriteFile(index, std::string(600, 'x'));
  UniqueFileHandle lock(::CreateFileW(index.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  Program program(folder.Exe());
  HWND main = OpenPage(program, {1});
  HWND button = FindChild(main, L"Clean Selected Now");
  Click(button);
  std::vector<HWND> boxes;
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = FindTopWindows(L"KxMessageBox", program.Pid())).empty(); }, 30s));
  EXPECT_EQ(WindowText(boxes[0]), L"Error");
  HWND text = nullptr;
  ::EnumChildWindows(
      boxes[0],
      [](HWND w, LPARAM p) -> BOOL {
        std::wstring text = WindowText(w);
        if (text.starts_with(L"Cannot open file \"")) {
          *reinterpret_cast<HWND*>(p) = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  ASSERT_TRUE(text);
  EXPECT_NE(WindowText(text).find(L"\\Index.dat\". "), std::wstring::npos) << WindowText(text);
  Click(FindChild(boxes[0], L"OK"));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(button) != FALSE; }));
  lock.reset();
  EXPECT_EQ(ReadFile(index), std::string(600, 'x'));
}

// Every file below root (relative path -> content), folders as "<dir>".
void SnapshotInto(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW((root + relative + L"*").c_str(), &data));
  if (!find) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[relative + name] = "<dir>";
      SnapshotInto(root, relative + name + L"\\", out);
    } else {
      out[relative + name] = ReadFile(root + relative + name);
    }
  } while (::FindNextFileW(find.get(), &data));
}

std::map<std::wstring, std::string> Snapshot(const std::wstring& root) {
  std::map<std::wstring, std::string> out;
  SnapshotInto(root, L"", out);
  return out;
}

// The user's Documents moved into a test folder (as a user who moved it), and
// the cache or history value pointing at it or at the folder holding it: the
// program leaves every byte there, and still empties an ordinary history folder.
TEST_F(CleanPage, FoldersHoldingTheUsersDocumentsAreNeverEmptied) {
  constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  TempFolder root;
  const std::wstring home = root.Path() + L"home";
  const std::wstring documents = home + L"\\Documents";
  ASSERT_TRUE(::CreateDirectoryW(home.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(documents.c_str(), nullptr));
  WriteFile(documents + L"\\thesis.txt", std::string(4000, 't'));
  WriteFile(home + L"\\notes.txt", "beside Documents");
  // Put back as found, also when an assertion ends the test early.
  struct SavedValue {
    const wchar_t* key;
    bool existed = false;
    std::wstring value;
    SavedValue(const wchar_t* k) : key(k), value(ReadRegString(k, L"Personal", &existed)) {}
    ~SavedValue() {
      if (existed)
        WriteRegString(key, L"Personal", value);
      else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Personal");
    }
  } savedUser(kUserShellFolders), savedShell(kShellFolders);
  WriteRegString(kUserShellFolders, L"Personal", documents);
  WriteRegString(kShellFolders, L"Personal", documents);
  const auto before = Snapshot(root.Path());

  struct Case {
    const char* name;
    const wchar_t* value;
    std::wstring folder;
  } cases[] = {{"cache above Documents", L"Cache", home},
               {"cache is Documents", L"Cache", documents},
               {"history is Documents", L"History", documents}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRegString(kShellFolders, L"Cache", cache.Path());
    WriteRegString(kShellFolders, L"History", history.Path());
    WriteRegString(kShellFolders, c.value, c.folder);
    const std::wstring ordinary = std::wstring(c.value) == L"Cache" ? history.Path() : cache.Path();
    WriteFile(ordinary + L"visited.htm", "ordinary");
    Program program(folder.Exe());
    HWND main = OpenPage(program, {2, 4});
    HWND button = FindChild(main, L"Clean Selected Now");
    Click(button);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(button); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"100%") != nullptr && ::IsWindowEnabled(button); }, 30s));
    EXPECT_TRUE(FindTopWindows(L"KxMessageBox", program.Pid()).empty()) << "refused silently";
    EXPECT_EQ(Snapshot(root.Path()), before);
    EXPECT_FALSE(FileExists(ordinary + L"visited.htm")) << "the ordinary folder is still emptied";
  }
}

// The user's application-data folders moved into test folders, holding a
// Chrome profile and a Firefox profile whose lock a test process holds: the
// window answers a message during the clean, Chrome is cleaned, Firefox is
// left exactly as it was, and the page shows the figures and why Firefox was
// skipped.
TEST_F(CleanPage, CleansTodaysBrowsersOnAWorkerAndShowsWhatWasRemovedAndSkipped) {
  TempFolder root;
  const std::wstring local = root.Path() + L"Local", roaming = root.Path() + L"Roaming";
  browsers::AppDataOverride appData(local, roaming);
  using namespace browsers;
  const std::wstring chrome = local + L"\\Google\\Chrome\\User Data\\Default";
  MakeChromiumProfile(chrome, chrome, 30);
  const std::wstring firefox = roaming + L"\\Mozilla\\Firefox";
  WriteProfilesIni(firefox, {{L"default-release", L"Profiles/ab12.default-release"}});
  MakeFirefoxProfile(firefox + L"\\Profiles\\ab12.default-release",
                     local + L"\\Mozilla\\Firefox\\Profiles\\ab12.default-release");
  const std::wstring lockPath = firefox + L"\\Profiles\\ab12.default-release\\parent.lock";
  PutFile(lockPath, "");
  UniqueFileHandle lock(
      ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  const auto firefoxBefore = Tree(firefox), firefoxLocalBefore = Tree(local + L"\\Mozilla");

  Program program(folder.Exe());
  HWND main = OpenPage(program, {0, 1, 2, 3, 4});
  HWND button = FindChild(main, L"Clean Selected Now");
  Click(button);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(button); }, 5s));
  // In the middle of the clean (its paced pauses alone take seconds), the
  // window answers at once.
  DWORD_PTR answer = 0;
  const auto start = std::chrono::steady_clock::now();
  const LRESULT answered = ::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(answered, 0);
  EXPECT_LT(waited, 1000ms);
  EXPECT_FALSE(::IsWindowEnabled(button)) << "asked while the clean still ran";

  ASSERT_TRUE(WaitUntil([&] { return FindChild(main, L"100%") != nullptr && ::IsWindowEnabled(button); }, 40s));
  std::wstring status;
  for (const std::wstring& text : ChildTexts(main))
    if (text.starts_with(L"Removed ")) status = text;
  // 30 cache files of 0.125 MB and the visited-links file; per box the
  // Chrome entries of the fixture (typed 2 + visited link 1 + forms 2 + history 8).
  EXPECT_EQ(status,
            L"Removed 31 files (3.8 MB) and 13 history and form entries.\r\n"
            L"Mozilla Firefox was not cleaned because it is running. Close it and clean again.");
  EXPECT_EQ(Count(chrome + L"\\History", "urls"), 0u);
  EXPECT_EQ(Count(chrome + L"\\Web Data", "credit_cards"), 1u);
  EXPECT_TRUE(Tree(chrome + L"\\Cache").empty());
  EXPECT_EQ(Tree(firefox), firefoxBefore);
  EXPECT_EQ(Tree(local + L"\\Mozilla"), firefoxLocalBefore);
}

}  // namespace
}  // namespace kx::test
