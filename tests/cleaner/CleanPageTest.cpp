// The "Internet CleanUp" page through the real program: the paced gauge, and
// an error box that leaves the page usable.
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "app/AppFixture.h"

namespace kx::test {
namespace {

constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class CleanPage : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const wchar_t* name : {L"Cache", L"Cookies", L"History"}) saved_.emplace_back(name, ReadRegString(kShellFolders, name));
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
    const wchar_t* items[] = {L"Erase AutoCompletes - Typed URLs in Browser!",
                              L"Erase Windows Secret files that contains Visited Websites!",
                              L"Erase Internet Cache Files.", L"Erase AutoCompletes - Form Data.",
                              L"Erase Internet History Logs."};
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

}  // namespace
}  // namespace kx::test
