// The optimisation window: its texts and layout, the gauge following a real
// RAM-booster pass, the close that only hides it, and the window as the real
// program creates it.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "../app/AppFixture.h"
#include "ProgramDriver.h"
#include "speedup/OptimizationWindow.h"
#include "ui/Application.h"

namespace kx::test {
namespace {

constexpr wchar_t kCaption[] = L"Kestralix - Optimization";
constexpr wchar_t kGroupTitle[] = L"Kestralix Free 4.50 - Optimization";
constexpr wchar_t kPleaseWait[] = L"Now optimizing, please wait ...";
constexpr wchar_t kNote[] =
    L"After the optimization is complete, please do not try to optimize the  system for at least 1 hour.\r\n\r\n"
    L"Please do not shut this application down until the optimization process is complete. This may take "
    L"several minutes.";

// Dispatches every message already queued for this thread and returns as soon as the queue is
// empty, so pending paints and posted messages run before a check.
void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The pixels of a window as it stands on the screen.
class ScreenShot {
 public:
  // Forces a synchronous repaint of the window and all its children, drains the queue, then copies
  // the screen area under the window's rectangle into a 32-bit DIB. It reads the screen itself, so
  // anything lying over the window would be captured too.
  explicit ScreenShot(HWND window) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    ::GetWindowRect(window, &rect_);
    width_ = rect_.right - rect_.left;
    height_ = rect_.bottom - rect_.top;
    BITMAPINFO info{};
    // The negative height makes the DIB top-down, so row 0 is the window's top row; this matches
    // the py * width_ + px indexing in Count.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width_, -height_, 1, 32, BI_RGB};
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    bitmap_.reset(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueMemDc memory(::CreateCompatibleDC(screen));
    {
      SelectGuard select(memory.get(), bitmap_.get());
      ::BitBlt(memory.get(), 0, 0, width_, height_, screen, rect_.left, rect_.top, SRCCOPY);
    }
    ::ReleaseDC(nullptr, screen);
    // bits points into the DIB section's own memory, so pixels_ stays valid only while bitmap_
    // holds that bitmap.
    pixels_ = static_cast<const std::uint32_t*>(bits);
  }
  // How many pixels of the child's area have exactly this colour.
  int Count(HWND child, COLORREF colour) const {
    RECT rc;
    ::GetWindowRect(child, &rc);
    // DIB pixels are laid out as 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so the channels are
    // rearranged; RGB(0, 0, 128) becomes 0x000080 and RGB(255, 0, 0) becomes 0xFF0000.
    const std::uint32_t wanted = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    int count = 0;
    for (LONG y = rc.top; y < rc.bottom; ++y) {
      for (LONG x = rc.left; x < rc.right; ++x) {
        // The child's rectangle is in screen coordinates; subtracting the window's origin maps it
        // into the shot, and points outside the captured area are skipped.
        const LONG px = x - rect_.left, py = y - rect_.top;
        if (px < 0 || py < 0 || px >= width_ || py >= height_) continue;
        // The top byte is masked off because only the three colour channels are compared.
        if ((pixels_[py * width_ + px] & 0xFFFFFF) == wanted) ++count;
      }
    }
    return count;
  }

 private:
  RECT rect_{};
  int width_ = 0, height_ = 0;
  UniqueBitmap bitmap_;
  const std::uint32_t* pixels_ = nullptr;
};

HWND Child(const OptimizationWindow& form, const std::wstring& text, const std::wstring& cls = L"") {
  return FindChild(form.hwnd(), text, cls);
}

TEST(OptForm, TextsLayoutAndColoursAreTheDesignOnes) {
  OptimizationWindow form;
  EXPECT_FALSE(::IsWindowVisible(form.hwnd()));
  EXPECT_EQ(WindowText(form.hwnd()), kCaption);
  EXPECT_EQ(ClassName(form.hwnd()), kOptimizationWindowClass);
  // No caption buttons.
  EXPECT_EQ(FindChild(form.hwnd(), L"Minimize"), nullptr);
  // None of the three bits may be set, which is why no caption buttons appear.
  EXPECT_FALSE(::GetWindowLongPtrW(form.hwnd(), GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU));

  RECT body;
  ::GetClientRect(form.Body().hwnd(), &body);
  // Sizes are compared through Scale, so the design sizes hold at any DPI.
  EXPECT_EQ(body.right, form.Scale(468));
  EXPECT_EQ(body.bottom, form.Scale(269));

  HWND group = Child(form, kGroupTitle);
  HWND wait = Child(form, kPleaseWait);
  HWND note = Child(form, kNote);
  ASSERT_TRUE(group && wait && note);
  // The wait text and the gauge sit inside the group box, while the note lies outside it.
  EXPECT_TRUE(::IsChild(group, wait));
  EXPECT_TRUE(::IsChild(group, form.gauge->hwnd()));
  EXPECT_FALSE(::IsChild(group, note));
  EXPECT_EQ(form.gauge->Min(), 0);
  EXPECT_EQ(form.gauge->Max(), 100);
  EXPECT_EQ(form.gauge->Value(), 0);
  EXPECT_EQ(WindowText(form.gauge->hwnd()), L"0%");

  RECT gauge;
  ::GetWindowRect(form.gauge->hwnd(), &gauge);
  EXPECT_EQ(gauge.right - gauge.left, form.Scale(252));
  EXPECT_EQ(gauge.bottom - gauge.top, form.Scale(20));
  RECT noteRect;
  ::GetWindowRect(note, &noteRect);
  EXPECT_EQ(noteRect.right - noteRect.left, form.Scale(385));
  EXPECT_EQ(noteRect.bottom - noteRect.top, form.Scale(73));

  // Red for the request to wait, navy for the note.
  form.Show();
  ScreenShot shot(form.hwnd());
  // More than 40 exactly matching pixels means the text really is drawn in that colour, even with
  // antialiased edges whose pixels differ.
  EXPECT_GT(shot.Count(wait, RGB(255, 0, 0)), 40);
  EXPECT_GT(shot.Count(note, RGB(0, 0, 128)), 40);
  EXPECT_EQ(shot.Count(wait, RGB(0, 0, 128)), 0);
}

TEST(OptForm, GaugeFollowsAPassThenTheWindowClosesAfterOneSecond) {
  OptimizationWindow form;
  form.gauge->SetValue(30);
  form.Show();
  form.Repaint();
  std::vector<int> values;
  std::vector<std::wstring> texts;
  bool visibleDuringPass = true;
  // The handler the window bound is kept and called first, so each snapshot shows the gauge after
  // the window has updated it.
  auto bound = form.ramBooster->OnProgress;
  form.ramBooster->OnProgress = [&](RamBooster& sender, int progress) {
    bound(sender, progress);
    values.push_back(form.gauge->Value());
    texts.push_back(WindowText(form.gauge->hwnd()));
    visibleDuringPass = visibleDuringPass && ::IsWindowVisible(form.hwnd());
  };
  const auto start = std::chrono::steady_clock::now();
  // 4 MB gives eight steps, one commit and one release per block; halves round to even, so 1/8
  // reads 12 and 3/8 reads 38.
  form.ramBooster->DefragMemory(4);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(values, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
  EXPECT_EQ(texts.back(), L"100%");
  EXPECT_EQ(texts.front(), L"12%");
  EXPECT_TRUE(visibleDuringPass);
  // The full gauge stays a second, then the window closes and the gauge drops.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_FALSE(::IsWindowVisible(form.hwnd()));
  EXPECT_TRUE(::IsWindow(form.hwnd()));
  EXPECT_EQ(form.gauge->Value(), 0);
  EXPECT_EQ(WindowText(form.gauge->hwnd()), L"0%");
}

TEST(OptForm, PassOverNoBlocksStillClosesTheWindow) {
  OptimizationWindow form;
  form.Show();
  int progressCalls = 0;
  form.ramBooster->OnProgress = [&](RamBooster&, int) { ++progressCalls; };
  // A pass over no blocks reports no progress, but its end still closes the window.
  form.ramBooster->DefragMemory(0);
  EXPECT_EQ(progressCalls, 0);
  EXPECT_FALSE(::IsWindowVisible(form.hwnd()));
}

TEST(OptForm, CloseHidesTheWindowAndResetsTheGauge) {
  OptimizationWindow form;
  // Closing resets the gauge whether the window was shown or already hidden.
  for (bool shown : {true, false}) {
    form.gauge->SetValue(40);
    if (shown) form.Show();
    // As the system's close command, or the run closing it.
    ::SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(form.hwnd())) << shown;
    EXPECT_FALSE(::IsWindowVisible(form.hwnd())) << shown;
    EXPECT_EQ(form.gauge->Value(), 0) << shown;
  }
  form.gauge->SetValue(70);
  form.Close();
  EXPECT_EQ(form.gauge->Value(), 0);
  // It can be shown again for the next run.
  form.Show();
  EXPECT_TRUE(::IsWindowVisible(form.hwnd()));
}

TEST(OptForm, ShowsCentredOverTheMainWindow) {
  ui::Form main({L"Main", L"KxOptFormTestMain", 493, 351, ui::Application::Instance().Handle()});
  ::SetWindowPos(main.hwnd(), nullptr, 100, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ui::Application::Instance().SetMainForm(&main);
  OptimizationWindow form;
  form.Show();
  RECT outer, inner;
  ::GetWindowRect(main.hwnd(), &outer);
  ::GetWindowRect(form.hwnd(), &inner);
  // Unregistered before the checks so the application never keeps a pointer to this local form.
  ui::Application::Instance().SetMainForm(nullptr);
  // The one-pixel tolerance covers the integer halving of odd widths and heights.
  EXPECT_NEAR((outer.left + outer.right) / 2, (inner.left + inner.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (inner.top + inner.bottom) / 2, 1);
}

class OptFormInProgram : public ProgramTest {};

TEST_F(OptFormInProgram, TheProgramCreatesItHiddenWithItsTexts) {
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  // Made once the main window has painted.
  std::vector<HWND> windows;
  // Polls until the program's process owns exactly one window of this class.
  ASSERT_TRUE(
      WaitUntil([&] { return (windows = FindTopWindows(kOptimizationWindowClass, program.Pid())).size() == 1; }));
  HWND opt = windows[0];
  EXPECT_FALSE(::IsWindowVisible(opt));
  EXPECT_EQ(WindowText(opt), kCaption);
  // Owned by the application window, as the main window is: no task-bar button.
  EXPECT_EQ(::GetWindow(opt, GW_OWNER), ::GetWindow(main, GW_OWNER));
  EXPECT_TRUE(FindChild(opt, kGroupTitle));
  EXPECT_TRUE(FindChild(opt, kPleaseWait));
  EXPECT_TRUE(FindChild(opt, kNote));
  // The gauge is found by its class and its starting text.
  EXPECT_TRUE(FindChild(opt, L"0%", L"KxGauge"));
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
