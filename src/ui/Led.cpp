/*
 * Draws a round indicator that blinks while active: SetActive starts or stops a window timer, and
 * each tick flips lit_ and repaints. The bulb is onColor_ when lit, a darkened blend when not,
 * with a highlight only when lit.
 */
#include "ui/Controls.h"
#include "ui/Skin.h"
#include "ui/WindowMessages.h"

namespace kx::ui {

Led::Led(const CreateArgs& a) : interval_(a.intervalMs), onColor_(a.onColor) {
  Create(L"KxLed", WS_CHILD | WS_VISIBLE, 0, L"Idle indicator", a.parent, a.bounds);
}

void Led::SetActive(bool active) {
  // Repeated calls leave a running timer alone.
  if (active == active_) return;
  active_ = active;
  if (active_) {
    ::SetTimer(hwnd(), kIdleIndicatorBlinkTimer, interval_, nullptr);
  } else {
    ::KillTimer(hwnd(), kIdleIndicatorBlinkTimer);  // keeps whichever colour it shows now
  }
}

void Led::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  // The bulb is centred, its diameter the shorter side less 2: a 20 x 16 client gives d 14 and the
  // box {3, 1, 17, 15}.
  int d = std::min(rc.right, rc.bottom) - 2;
  RECT bulb{(rc.right - d) / 2, (rc.bottom - d) / 2, (rc.right - d) / 2 + d, (rc.bottom - d) / 2 + d};
  COLORREF fill = lit_ ? onColor_ : skin::Blend(onColor_, RGB(40, 40, 40), 70);
  UniqueBrush brush(::CreateSolidBrush(fill));
  UniquePen pen(::CreatePen(PS_SOLID, 1, skin::Blend(fill, RGB(0, 0, 0), 40)));
  SelectGuard b(dc, brush.get());
  SelectGuard p(dc, pen.get());
  ::Ellipse(dc, bulb.left, bulb.top, bulb.right, bulb.bottom);
  if (lit_) {  // a highlight makes it read as a light
    RECT shine{bulb.left + d / 4, bulb.top + d / 5, bulb.left + d / 2, bulb.top + d / 2 - 1};
    UniqueBrush white(::CreateSolidBrush(skin::Blend(fill, RGB(255, 255, 255), 60)));
    SelectGuard b2(dc, white.get());
    SelectGuard p2(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, shine.left, shine.top, shine.right, shine.bottom);
  }
}

LRESULT Led::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kIdleIndicatorBlinkTimer) {
        lit_ = !lit_;
        Invalidate();
        return 0;
      }
      // Other timers go to the default handler.
      break;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
