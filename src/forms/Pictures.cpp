#include "forms/Pictures.h"

#include <cmath>

#include "platform/Handles.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx::forms {

void DrawLogo(HDC dc, const RECT& rc) {
  namespace skin = ui::skin;
  // A deep-blue badge with a rising speed gauge and the product name.
  using ui::Scale;
  RECT badge{rc.left + Scale(12), rc.top + Scale(10), rc.right - Scale(12), rc.bottom - Scale(10)};
  UniqueRgn region(
      ::CreateRoundRectRgn(badge.left, badge.top, badge.right + 1, badge.bottom + 1, Scale(22), Scale(22)));
  ::SelectClipRgn(dc, region.get());
  ui::skin::FillVerticalGradient(dc, badge, RGB(30, 74, 140), RGB(12, 34, 70));
  ::SelectClipRgn(dc, nullptr);

  int cx = (badge.left + badge.right) / 2;
  int cy = badge.top + Scale(88);
  int r = Scale(52);
  // Gauge arc in three colours, from slow (left) to fast (right).
  const COLORREF arcColors[3] = {RGB(240, 90, 70), RGB(250, 200, 60), RGB(80, 210, 120)};
  for (int i = 0; i < 3; ++i) {
    UniquePen pen(::CreatePen(PS_SOLID, Scale(9), arcColors[i]));
    SelectGuard p(dc, pen.get());
    double a0 = 3.14159 * (1.0 - i / 3.0), a1 = 3.14159 * (1.0 - (i + 1) / 3.0);
    ::Arc(dc, cx - r, cy - r, cx + r, cy + r, cx + static_cast<int>(r * std::cos(a1)),
          cy - static_cast<int>(r * std::sin(a1)), cx + static_cast<int>(r * std::cos(a0)),
          cy - static_cast<int>(r * std::sin(a0)));
  }
  // Needle pointing well into the fast range.
  {
    UniquePen pen(::CreatePen(PS_SOLID, Scale(4), RGB(255, 255, 255)));
    SelectGuard p(dc, pen.get());
    ::MoveToEx(dc, cx, cy, nullptr);
    ::LineTo(dc, cx + static_cast<int>(Scale(40) * std::cos(0.55)), cy - static_cast<int>(Scale(40) * std::sin(0.55)));
  }
  UniqueBrush hub(::CreateSolidBrush(RGB(255, 255, 255)));
  {
    SelectGuard b(dc, hub.get());
    SelectGuard p(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, cx - Scale(7), cy - Scale(7), cx + Scale(8), cy + Scale(8));
  }
  RECT name{badge.left, cy + Scale(10), badge.right, cy + Scale(34)};
  skin::Text(dc, L"Kestralix", name, DT_CENTER | DT_SINGLELINE | DT_VCENTER, RGB(255, 255, 255), skin::Font(15, true));
  RECT tag{badge.left, cy + Scale(32), badge.right, badge.bottom - Scale(4)};
  skin::Text(dc, L"FREE  \u2022  PC SPEED-UP", tag, DT_CENTER | DT_SINGLELINE | DT_VCENTER, RGB(250, 200, 60),
             skin::Font(7, true));
}

void DrawDecoration(HDC dc, const RECT& rc) {
  // A line that fades in from the left and out to the right.
  for (int x = rc.left; x < rc.right; ++x) {
    int distance = std::abs(2 * (x - rc.left) - (rc.right - rc.left));
    int fade = distance * 100 / std::max<int>(rc.right - rc.left, 1);
    ui::skin::FillSolid(dc, {x, rc.top + 1, x + 1, rc.bottom - 1},
                        ui::skin::Blend(ui::skin::kAccent, RGB(255, 255, 255), fade));
  }
}

}  // namespace kx::forms
