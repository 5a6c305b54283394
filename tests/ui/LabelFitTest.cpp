// Labels at the display scalings users run, in the main window's own boxes:
// the font a label paints with (WM_GETFONT) holds its caption whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "forms/MainLayout.h"
#include "ui/Controls.h"
#include "ui/Dpi.h"

namespace kx::ui {
namespace {

namespace layout = forms::main;

// Keeps only the low byte of each character, which is enough for the ASCII captions shown in
// failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class LabelFit : public testing::Test {
 protected:
  void SetUp() override {
    // A hidden 1200 x 900 popup gives every label a parent large enough for the main window's
    // boxes.
    host_ = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1200, 900, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(host_);
  }
  void TearDown() override {
    ::DestroyWindow(host_);
    // Runs after every test, whatever DPI that test forced, so the next test does not start at the
    // last scaling.
    SetDpiForTesting(0);
  }
  HWND host_ = nullptr;
};

// The caption's extent in the label's own font against its client area.
::testing::AssertionResult Fits(HWND label, bool wrap) {
  RECT client;
  ::GetClientRect(label, &client);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
  // Without a font of its own, the label would be measured in the DC's default font rather than
  // one it paints with, so this counts as a failure.
  if (!font) return ::testing::AssertionFailure() << "no font";
  wchar_t text[256] = {};
  ::GetWindowTextW(label, text, 256);
  WindowDc dc(label);
  SelectGuard select(dc.get(), font);
  RECT need = client;
  ::DrawTextW(dc.get(), text, -1, &need, DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  int width = need.right - need.left, height = need.bottom - need.top;
  // The client rectangle starts at 0,0, so its right and bottom are the label's width and height.
  if (width <= client.right && height <= client.bottom) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << Narrow(text) << "\" needs " << width << " x " << height
                                       << ", the label has " << client.right << " x " << client.bottom;
}

TEST_F(LabelFit, MainWindowFiguresFitTheirBoxesAtEveryScaling) {
  struct Case {
    const wchar_t* text;
    Bounds bounds;
    bool bold;
    bool framed;
    int points;
  } cases[] = {
      {L"Total Virtual RAM:", layout::kFigureLabel(2), false, false, 9},
      {L"Windows Up Time:", layout::kFigureLabel(3), false, false, 9},
      {L"134217727 MB ", layout::kFigureValue(2), true, false, 9},         // a large commit limit
      {L"9999 H - 59 M - 59 S", layout::kFigureValue(3), true, false, 9},  // over a year
      {L"Free Ram", layout::kFreeRamBarCaption, true, true, 8},
      {L" Last time this computer was Speed up:  ", layout::kLastRunCaption, false, false, 9},
      {L"12/31/2099 11:59:59 PM", layout::kLastRunLabel, true, false, 9},
  };
  // 96 to 192 DPI is 100% to 200% scaling; at 144 DPI a 9-point font is MulDiv(9, 144, 72) = 18
  // pixels high.
  for (int dpi : {96, 120, 144, 192}) {
    SetDpiForTesting(dpi);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << dpi << " DPI: " << Narrow(c.text));
      Label label({host_, c.bounds, c.text, DT_LEFT, c.bold, c.framed, c.points});
      EXPECT_TRUE(Fits(label.hwnd(), false));
    }
  }
}

TEST_F(LabelFit, ACaptionThatFitsKeepsItsDesignSize) {
  for (int dpi : {96, 192}) {
    SetDpiForTesting(dpi);
    Label label({host_, {0, 0, 400, 30}, L"Free RAM:", DT_LEFT, false, false, 9});
    LOGFONTW lf{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label.hwnd(), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    // A negative lfHeight is the character height: 9 points give -12 at 96 DPI and -24 at 192,
    // which shows the font was not shrunk.
    EXPECT_EQ(lf.lfHeight, -::MulDiv(9, dpi, 72)) << dpi << " DPI";
  }
}

TEST_F(LabelFit, ALongerTextLaterShrinksTheFontAndAShortOneRestoresIt) {
  Label label({host_, layout::kFigureValue(3), L"0 MB", DT_LEFT, true, false, 9});
  LOGFONTW design{}, shrunk{}, restored{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label.hwnd(), WM_GETFONT, 0, 0)), sizeof design, &design);
  label.SetText(L"9999 H - 59 M - 59 S");
  EXPECT_TRUE(Fits(label.hwnd(), false));
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label.hwnd(), WM_GETFONT, 0, 0)), sizeof shrunk, &shrunk);
  label.SetText(L"0 MB");
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(label.hwnd(), WM_GETFONT, 0, 0)), sizeof restored, &restored);
  EXPECT_EQ(restored.lfHeight, design.lfHeight);
  // With negative heights a smaller font lies nearer zero, so a design height of -12 and a shrunk
  // height of -10 pass.
  EXPECT_GE(shrunk.lfHeight, design.lfHeight);  // negative heights: smaller or the same
}

}  // namespace
}  // namespace kx::ui
