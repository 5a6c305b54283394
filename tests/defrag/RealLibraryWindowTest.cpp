// The program with its own JkDefrag.dll, as shipped: a pass on a drive that
// cannot be defragmented here (Wine has no defragmentation control codes) ends
// with "Finished", the reason in the status label, the controls restored and
// the program still usable; the page's status message accepts texts from its
// own callbacks only.
#include <gtest/gtest.h>

#include <iostream>

#include "ProgramDriver.h"
#include "app/AppFixture.h"

namespace kx::test {
namespace {

class RealLibrary : public ProgramTest {
 protected:
  void TearDown() override {
    for (const wchar_t* name : {L"KX_DEFRAG_ELEVATION", L"KX_LOAD_RECORD"}) ::SetEnvironmentVariableW(name, nullptr);
  }
  // Runs a pass of the page's drive; the status label once it has ended.
  static std::wstring PassOutcome(Program& program) {
    HWND main = program.MainWindow();
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
    HWND start = FindChild(main, L"Speedup HardDisk Now");
    HWND cancel = FindChild(main, L"Cancel", L"Button");
    if (!start || !cancel) return L"no page";
    Click(start);
    EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr; }, 60s));
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(start) && !::IsWindowEnabled(cancel); }));
    for (const std::wstring& text : ChildTexts(main)) {
      if (text.starts_with(L"Not defragmented: ")) return text;
    }
    return {};
  }
};

constexpr wchar_t kUntrusted[] =
    L"Not defragmented: the defragmentation library is not the one this program was built with.";

// Another library with the same exports in place of JkDefrag.dll (one that
// notes every process that loads it): neither the program nor its elevated
// helper loads it, and the pass says why. The library built with the program
// is accepted on both routes.
TEST_F(RealLibrary, OnlyTheLibraryBuiltWithTheProgramIsLoaded) {
  TempFolder work;
  const std::wstring record = work.Path() + L"loads.txt";
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring tests = std::wstring(self).substr(0, std::wstring(self).find_last_of(L'\\') + 1);
  ProgramFolder replaced;
  ASSERT_TRUE(
      ::CopyFileW((tests + L"JkDefragScriptedWindow.dll").c_str(), (replaced.Path() + L"JkDefrag.dll").c_str(), FALSE));
  ::SetEnvironmentVariableW(L"KX_LOAD_RECORD", record.c_str());
  for (const wchar_t* route : {L"helper", L""}) {
    SCOPED_TRACE(*route ? "elevated helper" : "in the program");
    ::SetEnvironmentVariableW(L"KX_DEFRAG_ELEVATION", *route ? route : nullptr);
    {
      Program program(replaced.Exe());
      EXPECT_EQ(PassOutcome(program), kUntrusted);
      EXPECT_EQ(program.Close(), 0);
    }
    EXPECT_FALSE(FileExists(record)) << ReadFile(record);
    Program original(folder.Exe());
    const std::wstring outcome = PassOutcome(original);
    EXPECT_TRUE(outcome.starts_with(L"Not defragmented: ")) << outcome;  // Wine cannot defragment
    EXPECT_NE(outcome, kUntrusted);
    EXPECT_EQ(original.Close(), 0);
  }
}

TEST_F(RealLibrary, PassThatCannotOpenTheVolumeEndsWithFinished) {
  ASSERT_TRUE(FileExists(folder.Path() + L"JkDefrag.dll"));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND start = FindChild(main, L"Speedup HardDisk Now");
  HWND cancel = FindChild(main, L"Cancel", L"Button");
  ASSERT_TRUE(start && cancel);
  EXPECT_FALSE(::IsWindowEnabled(cancel));
  Click(start);
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr; }, 60s));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(start) && !::IsWindowEnabled(cancel); }));
  // Why nothing was done stays on the page (here the reason is Wine's lack of
  // the control codes; on Windows, most often the administrator rights).
  std::wstring reason;
  for (const std::wstring& text : ChildTexts(main)) {
    if (text.starts_with(L"Not defragmented: ")) reason = text;
  }
  EXPECT_FALSE(reason.empty());
  std::wcout << L"status label: " << reason << L"\n";
  EXPECT_EQ(program.Close(), 0);
}

// Another process sends the page's status message with a pointer of its
// choosing: an address that faults and one that is readable in the program
// (its own image). The program reads neither: it keeps running and not one
// text on screen changes.
TEST_F(RealLibrary, StatusMessageFromAnotherProcessIsIgnored) {
  constexpr UINT kDefragStatusMessage = WM_USER + 123;  // fixed: the library's callbacks send it
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND start = FindChild(main, L"Speedup HardDisk Now");
  ASSERT_TRUE(start);
  Click(start);  // a pass first, so the page's pass is surely there to receive it
  ASSERT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr && ::IsWindowEnabled(start); }, 60s));
  // The page's texts: the memory figures and up-time elsewhere change by themselves.
  HWND page = FindChild(main, L"HardDisk SpeedUp", L"KxPanel");
  ASSERT_TRUE(page);
  const std::vector<std::wstring> before = ChildTexts(page);

  const auto image = static_cast<WPARAM>(::GetWindowLongPtrW(main, GWLP_HINSTANCE));
  ASSERT_NE(image, 0u);
  for (WPARAM pointer : {WPARAM{0x10}, WPARAM{0xDEADBEEF0}, image, image + 0x40}) {
    for (LPARAM where : {LPARAM{0}, LPARAM{1}}) {
      DWORD_PTR result = 0;
      EXPECT_TRUE(::SendMessageTimeoutW(main, kDefragStatusMessage, pointer, where, SMTO_ABORTIFHUNG, 5000, &result))
          << "the program answers";
    }
  }
  DWORD_PTR result = 0;
  EXPECT_TRUE(::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_EQ(ChildTexts(page), before);
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
