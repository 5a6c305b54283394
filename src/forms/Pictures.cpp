/*
 * Paints the main window's pictures with GDI. DrawLogo clips a rounded gradient badge, then draws
 * a three-coloured gauge arc, a needle, a hub and two text lines, each offset scaled to the given
 * DPI around the gauge centre. DrawDecoration fades a line one pixel column at a time and ignores
 * the DPI.
 */
#include "forms/Pictures.h"

#include <cmath>

#include "platform/Handles.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx::forms {

void DrawLogo(HDC dc, const RECT& rc, int dpi) {
  namespace skin = ui::skin;
  // A deep-blue badge with a rising speed gauge and the product name.
  const auto scale = [dpi](int v) { return ui::Scale(v, dpi); };
  RECT badge{rc.left + scale(12), rc.top + scale(10), rc.right - scale(12), rc.bottom - scale(10)};
  // The extra pixel lets the region take in the badge's right and bottom edges.
  UniqueRgn region(
      ::CreateRoundRectRgn(badge.left, badge.top, badge.right + 1, badge.bottom + 1, scale(22), scale(22)));
  ::SelectClipRgn(dc, region.get());
  ui::skin::FillVerticalGradient(dc, badge, RGB(30, 74, 140), RGB(12, 34, 70));
  ::SelectClipRgn(dc, nullptr);

  int cx = (badge.left + badge.right) / 2;
  int cy = badge.top + scale(88);
  int r = scale(52);
  // Gauge arc in three colours, from slow (left) to fast (right).
  const COLORREF arcColors[3] = {RGB(240, 90, 70), RGB(250, 200, 60), RGB(80, 210, 120)};
  for (int i = 0; i < 3; ++i) {
    UniquePen pen(::CreatePen(PS_SOLID, scale(9), arcColors[i]));
    SelectGuard p(dc, pen.get());
    // Each segment is a third of the upper half circle: i = 0 spans π to 2π/3 (left, red), i = 2
    // spans π/3 to 0 (right, green). Arc runs counterclockwise from the a1 point to the a0 point,
    // so the upper half is drawn.
    double a0 = 3.14159 * (1.0 - i / 3.0), a1 = 3.14159 * (1.0 - (i + 1) / 3.0);
    ::Arc(dc, cx - r, cy - r, cx + r, cy + r, cx + static_cast<int>(r * std::cos(a1)),
          cy - static_cast<int>(r * std::sin(a1)), cx + static_cast<int>(r * std::cos(a0)),
          cy - static_cast<int>(r * std::sin(a0)));
  }
  // Needle pointing well into the fast range.
  {
    // The needle's angle of 0.55 radians lies inside the green third (0 to about 1.05), and its 40
    // units stay short of the 52-unit arc.
    UniquePen pen(::CreatePen(PS_SOLID, scale(4), RGB(255, 255, 255)));
    SelectGuard p(dc, pen.get());
    ::MoveToEx(dc, cx, cy, nullptr);
    ::LineTo(dc, cx + static_cast<int>(scale(40) * std::cos(0.55)), cy - static_cast<int>(scale(40) * std::sin(0.55)));
  }
  UniqueBrush hub(::CreateSolidBrush(RGB(255, 255, 255)));
  {
    SelectGuard b(dc, hub.get());
    // The null pen leaves the hub a filled disc without an outline.
    SelectGuard p(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, cx - scale(7), cy - scale(7), cx + scale(8), cy + scale(8));
  }
  RECT name{badge.left, cy + scale(10), badge.right, cy + scale(34)};
  skin::Text(dc, L"Kestralix", name, DT_CENTER | DT_SINGLELINE | DT_VCENTER, RGB(255, 255, 255),
             skin::FontAt(dpi, 15, true));
  RECT tag{badge.left, cy + scale(32), badge.right, badge.bottom - scale(4)};
  skin::Text(dc, L"FREE  \u2022  PC SPEED-UP", tag, DT_CENTER | DT_SINGLELINE | DT_VCENTER, RGB(250, 200, 60),
             skin::FontAt(dpi, 7, true));
}

void DrawDecoration(HDC dc, const RECT& rc, int /*dpi*/) {
  // A line that fades in from the left and out to the right.
  for (int x = rc.left; x < rc.right; ++x) {
    // This is the distance from the middle, doubled. With a width of 218 it is 218 at either end
    // and 0 at the centre, so fade runs from 100 down to 0 and back to 100.
    int distance = std::abs(2 * (x - rc.left) - (rc.right - rc.left));
    // The floor of 1 keeps an empty rectangle from dividing by zero.
    int fade = distance * 100 / std::max<int>(rc.right - rc.left, 1);
    ui::skin::FillSolid(dc, {x, rc.top + 1, x + 1, rc.bottom - 1},
                        ui::skin::Blend(ui::skin::kAccent, RGB(255, 255, 255), fade));
  }
}

}  // namespace kx::forms
