// The advice dialog: its texts and the rich label's look, the modal results of
// its buttons and keys, the test for the companion program, and the dialog as
// the real program creates it. The offer itself, at the end of a pass, is
// driven through the real program in tests/defrag/DefragWindowTest.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "../app/AppFixture.h"
#include "ProgramDriver.h"
#include "speedup/AdviceDialog.h"
#include "ui/MessageBox.h"

namespace kx::test {
namespace {

constexpr wchar_t kCaption[] = L"Congratulations your PC has been optimized by Kestralix.";
constexpr wchar_t kYes[] = L"Yes, make my PC even faster. ";
constexpr wchar_t kNo[] = L" No, thank you";
// The label's text without its markup: line breaks as given, the second line
// beginning with a blank, an empty line before the question.
constexpr wchar_t kAdvice[] =
    L"IMPORTANT: We highly recommend you scan your PC for hidden errors\r\n"
    L" with Diagnova as this can be another cause for slow performance.\r\n\r\n"
    L"Would you like to improve your PC performance even more?";

// Shows the dialog modally; act runs once inside its message loop, from a
// thread timer, when the dialog is up.
std::function<void()>* pendingAct = nullptr;

int ShowWith(AdviceDialog& dialog, const std::function<void()>& act) {
  bool ran = false;
  std::function<void()> once = [&] {
    ran = true;
    act();
  };
  pendingAct = &once;
  ::SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    if (auto* pending = std::exchange(pendingAct, nullptr)) (*pending)();
  });
  const int result = dialog.ShowModal();
  pendingAct = nullptr;
  EXPECT_TRUE(ran);
  return result;
}

TEST(FormWarn, TextsAndLayoutAreTheDesignOnes) {
  AdviceDialog dialog;
  EXPECT_FALSE(::IsWindowVisible(dialog.hwnd()));
  EXPECT_EQ(WindowText(dialog.hwnd()), kCaption);
  EXPECT_EQ(ClassName(dialog.hwnd()), kAdviceDialogClass);
  EXPECT_EQ(FindChild(dialog.hwnd(), L"Minimize"), nullptr);
  RECT body;
  ::GetClientRect(dialog.Body().hwnd(), &body);
  EXPECT_EQ(body.right, dialog.Scale(529));
  EXPECT_EQ(body.bottom, dialog.Scale(143));

  EXPECT_EQ(WindowText(dialog.adviceLabel->hwnd()), kAdvice);
  EXPECT_EQ(WindowText(dialog.yesButton->hwnd()), kYes);
  EXPECT_EQ(WindowText(dialog.noButton->hwnd()), kNo);
  EXPECT_TRUE(::GetWindowLongPtrW(dialog.yesButton->hwnd(), GWL_STYLE) & BS_DEFPUSHBUTTON);
  RECT yes, no;
  ::GetWindowRect(dialog.yesButton->hwnd(), &yes);
  ::GetWindowRect(dialog.noButton->hwnd(), &no);
  EXPECT_EQ(yes.right - yes.left, dialog.Scale(193));
  EXPECT_EQ(no.right - no.left, dialog.Scale(185));
  EXPECT_EQ(no.left - yes.left, dialog.Scale(324 - 22));
}

TEST(FormWarn, OnlyTheWordImportantIsBoldRed) {
  AdviceDialog dialog;
  constexpr COLORREF kRed = RGB(255, 0, 0);
  constexpr COLORREF kBlack = RGB(0, 0, 0);
  int breaks = 0;
  std::wstring redBold;
  for (const MarkupRun& run : dialog.adviceLabel->Runs()) {
    if (run.lineBreak) {
      ++breaks;
      continue;
    }
    ASSERT_TRUE(run.hasColor) << testing::PrintToString(run.text);
    if (run.bold) {
      EXPECT_EQ(run.color, kRed);
      redBold += run.text;
    } else {
      EXPECT_EQ(run.color, kBlack) << testing::PrintToString(run.text);
    }
  }
  EXPECT_EQ(redBold, L"IMPORTANT");
  EXPECT_EQ(breaks, 3);
}

TEST(FormWarn, ButtonsKeysAndCloseGiveTheirModalResults) {
  AdviceDialog dialog;
  struct Case {
    const char* what;
    std::function<void()> act;
    int result;
  } cases[] = {
      {"Yes", [&] { Click(dialog.yesButton->hwnd()); }, IDYES},
      {"No", [&] { Click(dialog.noButton->hwnd()); }, IDNO},
      {"Enter on the default button",
       [&] {
         ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
         ::PostMessageW(::GetFocus(), WM_KEYUP, VK_RETURN, 0);
       },
       IDYES},
      {"Escape",
       [&] {
         ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
         ::PostMessageW(::GetFocus(), WM_KEYUP, VK_ESCAPE, 0);
       },
       2},
      {"the system's close", [&] { ::PostMessageW(dialog.hwnd(), WM_CLOSE, 0, 0); }, 2},
  };
  for (const auto& c : cases) {
    bool visible = false;
    bool yesFocused = false;
    const int result = ShowWith(dialog, [&] {
      visible = ::IsWindowVisible(dialog.hwnd()) != FALSE;
      yesFocused = ::GetFocus() == dialog.yesButton->hwnd();
      c.act();
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_TRUE(visible) << c.what;
    EXPECT_TRUE(yesFocused) << c.what;
    // Hidden between offers, with the design texts.
    EXPECT_FALSE(::IsWindowVisible(dialog.hwnd())) << c.what;
    EXPECT_TRUE(::IsWindow(dialog.hwnd())) << c.what;
    EXPECT_EQ(WindowText(dialog.adviceLabel->hwnd()), kAdvice) << c.what;
  }
}

TEST(FormWarn, CompanionCountsOnlyAsAFile) {
  TempFolder temp;
  const std::wstring program = temp.Path() + kCompanionProgram;
  EXPECT_FALSE(CompanionInstalled(program));
  ::CreateDirectoryW((temp.Path() + L"Diagnova").c_str(), nullptr);
  EXPECT_FALSE(CompanionInstalled(program));
  // A folder of that name is no program.
  ::CreateDirectoryW(program.c_str(), nullptr);
  EXPECT_FALSE(CompanionInstalled(program));
  ::RemoveDirectoryW(program.c_str());
  WriteFile(program, "MZ");
  EXPECT_TRUE(CompanionInstalled(program));
}

class FormWarnInProgram : public ProgramTest {};

TEST_F(FormWarnInProgram, TheProgramCreatesItHiddenWithItsTexts) {
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  // Made once the main window has painted.
  std::vector<HWND> windows;
  ASSERT_TRUE(WaitUntil([&] { return (windows = FindTopWindows(kAdviceDialogClass, program.Pid())).size() == 1; }));
  HWND dialog = windows[0];
  EXPECT_FALSE(::IsWindowVisible(dialog));
  EXPECT_EQ(WindowText(dialog), kCaption);
  EXPECT_EQ(::GetWindow(dialog, GW_OWNER), ::GetWindow(main, GW_OWNER));
  EXPECT_TRUE(FindChild(dialog, kAdvice));
  EXPECT_TRUE(FindChild(dialog, kYes, L"Button"));
  EXPECT_TRUE(FindChild(dialog, kNo, L"Button"));
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
