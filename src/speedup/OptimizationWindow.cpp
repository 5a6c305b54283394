/*
 * Builds the optimisation window shown during a speed-up run. A group box holds a white panel with
 * the red wait label, a 0..100 gauge and a drawn RAM picture, and the body holds the information
 * icon and a navy note. The window owns the RamBooster and is bound to it as its OptimizationView,
 * so the booster drives the gauge, the message pumping and the closing pause through SetGauge,
 * ProcessMessages and Pause. A close, from Close or from the system's close message, resets the
 * gauge and hides the window, so the same object can be shown again for the next run.
 */
#include "speedup/OptimizationWindow.h"

#include <algorithm>

#include "forms/OptimizationLayout.h"
#include "ui/Application.h"
#include "platform/Handles.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx {

namespace {

namespace layout = forms::opt;

constexpr wchar_t kGroupTitle[] = L"Kestralix Free 4.50 - Optimization";
constexpr wchar_t kPleaseWait[] = L"Now optimizing, please wait ...";
constexpr wchar_t kNote[] =
    L"After the optimization is complete, please do not try to optimize the  system for at least 1 hour.\r\n\r\n"
    L"Please do not shut this application down until the optimization process is complete. "
    L"This may take several minutes.";

// The window's texts are designed in Arial at sizes given in pixels, unlike
// the rest of the skin, which uses the system's font.
ui::Label::CreateArgs ArialText(HWND parent, const ui::Bounds& bounds, const wchar_t* text, int pixels, bool bold,
                                COLORREF color, bool wrap) {
  // Alignment and boldness are passed in order, while colour, wrapping, face and pixel size are
  // set by name, leaving the Label to build its own font from them.
  ui::Label::CreateArgs args{parent, bounds, text, DT_LEFT, bold};
  args.color = color;
  args.wrap = wrap;
  args.face = L"Arial";
  args.pixelSize = pixels;
  return args;
}

// The picture beside the gauge: a memory module on a deep-blue badge, with an
// arrow for the memory being freed.
void DrawMemoryPicture(HDC dc, const RECT& rc, int dpi) {
  // Every design measure is scaled by the DPI passed in, so the picture keeps its proportions on
  // any display.
  const auto scale = [dpi](int v) { return ui::Scale(v, dpi); };
  RECT badge{rc.left + scale(10), rc.top + scale(8), rc.right - scale(10), rc.bottom - scale(8)};
  {
    // The rounded region clips the gradient to rounded corners. The +1 is needed because the
    // region leaves out its right and bottom edges. The region is released at the end of this
    // block, after the clip has been cleared.
    UniqueRgn region(
        ::CreateRoundRectRgn(badge.left, badge.top, badge.right + 1, badge.bottom + 1, scale(22), scale(22)));
    ::SelectClipRgn(dc, region.get());
    ui::skin::FillVerticalGradient(dc, badge, RGB(30, 74, 140), RGB(12, 34, 70));
    ::SelectClipRgn(dc, nullptr);
  }
  // The module: a green board, eight chips, gold contacts along its foot.
  const int width = badge.right - badge.left;
  // The board spans the middle three quarters of the badge width and runs from 40 to 84 design
  // units below the badge top.
  RECT board{badge.left + width / 8, badge.top + scale(40), badge.right - width / 8, badge.top + scale(84)};
  ui::skin::RoundRectFill(dc, board, scale(4), RGB(40, 140, 80), RGB(120, 220, 150));
  // Eight equal slots fill the board after 4 units on each side. If scale(8) is 8, a 200-pixel
  // board gives slots of 24, and 8 x 24 = 192 fills it exactly.
  const int slot = (board.right - board.left - scale(8)) / 8;
  for (int i = 0; i < 8; ++i) {
    const int left = board.left + scale(4) + i * slot;
    // A dark chip sits near the top of each slot, and a gold contact sits at its foot, each inset
    // from the slot's edges.
    ui::skin::FillSolid(dc, {left + scale(2), board.top + scale(6), left + slot - scale(2), board.top + scale(26)},
                        RGB(24, 28, 36));
    ui::skin::FillSolid(dc, {left + scale(3), board.bottom - scale(9), left + slot - scale(3), board.bottom - scale(2)},
                        RGB(250, 200, 60));
  }
  // An arrow rising above the module.
  const int cx = (badge.left + badge.right) / 2;
  // The tip comes first, then the right barb, down and across the shaft, and back up to the left
  // barb.
  POINT arrow[7] = {{cx, badge.top + scale(8)},
                    {cx + scale(16), badge.top + scale(24)},
                    {cx + scale(6), badge.top + scale(24)},
                    {cx + scale(6), badge.top + scale(34)},
                    {cx - scale(6), badge.top + scale(34)},
                    {cx - scale(6), badge.top + scale(24)},
                    {cx - scale(16), badge.top + scale(24)}};
  UniqueBrush brush(::CreateSolidBrush(RGB(80, 210, 120)));
  // The brush was declared before its guard, so the guard is destroyed while the brush still
  // exists. The null pen leaves the arrow without an outline.
  SelectGuard b(dc, brush.get());
  SelectGuard p(dc, ::GetStockObject(NULL_PEN));
  ::Polygon(dc, arrow, 7);
  // The caption fills the space between the board's foot and the badge's bottom edge.
  RECT caption{badge.left, board.bottom + scale(4), badge.right, badge.bottom - scale(4)};
  ui::skin::Text(dc, L"RAM", caption, DT_CENTER | DT_SINGLELINE | DT_VCENTER, RGB(255, 255, 255),
                 ui::skin::FontAt(dpi, 12, true));
}

// The dpi is unused because the icon is sized by the rectangle it is given.
void DrawInformationIcon(HDC dc, const RECT& rc, int /*dpi*/) {
  ::DrawIconEx(dc, rc.left, rc.top, ::LoadIconW(nullptr, IDI_INFORMATION), rc.right - rc.left, rc.bottom - rc.top, 0,
               nullptr, DI_NORMAL);
}

}  // namespace

// Parents are created before their children, because each child is created with its parent's hwnd.
OptimizationWindow::OptimizationWindow(RamBoosterSystem system)
    : ui::Form({L"Kestralix - Optimization", kOptimizationWindowClass, layout::kClientWidth, layout::kClientHeight,
                ui::Application::Instance().Handle(), false, ui::skin::kPage}) {
  HWND body = Body().hwnd();
  groupBox = std::make_unique<ui::CheckGroup>(ui::CheckGroup::CreateArgs{body, layout::kGroupBox, kGroupTitle});
  innerPanel = std::make_unique<ui::Panel>(
      ui::Panel::CreateArgs{groupBox->hwnd(), layout::kInnerPanel, RGB(255, 255, 255), L"Optimization"});
  HWND panel = innerPanel->hwnd();
  pleaseWaitLabel = std::make_unique<ui::Label>(ArialText(panel, layout::kPleaseWaitLabel, kPleaseWait,
                                                          layout::kPleaseWaitFontPixels, false, RGB(255, 0, 0), false));
  gauge = std::make_unique<ui::Gauge>(ui::Gauge::CreateArgs{panel, layout::kGauge, 0, 100, 0, true});
  memoryPicture = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{panel, layout::kPicture, false, L"Kestralix"});
  memoryPicture->onPaint = DrawMemoryPicture;

  infoIcon = std::make_unique<ui::Picture>(ui::Picture::CreateArgs{body, layout::kIcon, false, L"Information"});
  infoIcon->onPaint = DrawInformationIcon;
  noteLabel = std::make_unique<ui::Label>(
      ArialText(body, layout::kNoteLabel, kNote, layout::kNoteFontPixels, true, RGB(0, 0, 128), true));

  ramBooster = std::make_unique<RamBooster>(std::move(system));
  // From here on, the booster's progress reaches this window through SetGauge, ProcessMessages and
  // Pause.
  BindOptimizationView(*ramBooster, *this);

  onShow = [this] { CenterOverMainForm(); };
  // Handles WM_CLOSE itself and returns true, so the close is not passed on and the window is only
  // hidden.
  onMessage = [this](UINT msg, WPARAM, LPARAM, LRESULT& result) {
    // The window lives until the program ends: a close hides it.
    if (msg != WM_CLOSE) return false;
    Close();
    result = 0;
    return true;
  };
}

OptimizationWindow::~OptimizationWindow() = default;

void OptimizationWindow::Close() {
  // The gauge is reset before hiding, so the next showing starts at 0.
  FormClose();
  Hide();
}

void OptimizationWindow::Repaint() {
  ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void OptimizationWindow::SetGauge(int percent) { gauge->SetValue(percent); }
// Pumps pending messages so the gauge repaints and the window responds while the pass runs.
void OptimizationWindow::ProcessMessages() { ui::ProcessMessages(); }
// Sleep blocks the thread, so the window does not respond during the pause.
void OptimizationWindow::Pause(unsigned milliseconds) { ::Sleep(milliseconds); }

void OptimizationWindow::FormClose() { gauge->SetValue(0); }

void OptimizationWindow::CenterOverMainForm() {
  // With no main form, or when this window is the main form, it centres on the screen instead.
  ui::Form* main = ui::Application::Instance().MainForm();
  if (!main || main == this) {
    CenterOnScreen();
    return;
  }
  RECT owner, own, work{};
  ::GetWindowRect(main->hwnd(), &owner);
  ::GetWindowRect(hwnd(), &own);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = own.right - own.left, height = own.bottom - own.top;
  int x = owner.left + (owner.right - owner.left - width) / 2;
  // Each coordinate is the owner's start plus half the difference in size. An owner 600 wide and a
  // window 500 wide put x 50 past the owner's left edge.
  int y = owner.top + (owner.bottom - owner.top - height) / 2;
  // Kept on the work area, as the main window may sit half off the screen.
  x = std::max<int>(work.left, std::min<int>(x, work.right - width));
  // Clamped into the work area. Because max is applied last, a window larger than the work area
  // keeps its top-left corner visible.
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
  ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kx
