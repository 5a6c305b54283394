// The horizontal gauge and the vertical 3-D bar. Both are drawn entirely by the
// skin; their window text is what they show, so tools can read it.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "ui/Controls.h"
#include "ui/DecimalText.h"
#include "ui/Skin.h"

namespace kx::ui {

// The window text is set at once, so a tool sees the starting value.
Gauge::Gauge(const CreateArgs& a) : min_(a.min), max_(a.max), value_(a.value), showPercent_(a.showPercent) {
  Create(L"KxGauge", WS_CHILD | WS_VISIBLE, 0, L"", a.parent, a.bounds);
  UpdateWindowText();
}

// Whole percent of value_ between min_ and max_, rounded down, computed in long long so wide
// ranges cannot overflow: min 0, max 200, value 50 gives 25. An empty or inverted range gives 0.
int Gauge::Percent() const {
  if (max_ <= min_) return 0;
  long long p = (static_cast<long long>(value_) - min_) * 100 / (static_cast<long long>(max_) - min_);
  return static_cast<int>(std::clamp<long long>(p, 0, 100));
}

void Gauge::SetMax(int max) {
  max_ = max;
  // When max falls below min_ the range collapses to min_ alone, so value_ becomes min_.
  value_ = std::clamp(value_, min_, std::max(min_, max_));
  UpdateWindowText();
  Invalidate();
}

void Gauge::SetValue(int value) {
  value = std::clamp(value, min_, std::max(min_, max_));
  // An unchanged value costs no text update or repaint.
  if (value == value_) return;
  value_ = value;
  UpdateWindowText();
  Invalidate();
}

void Gauge::SetShownText(const std::wstring& text) {
  shownText_ = text;
  UpdateWindowText();
  Invalidate();
}

// The window text mirrors what is drawn: the percent, such as 25%, or else what SetShownText last
// gave.
void Gauge::UpdateWindowText() { SetText(showPercent_ ? DecimalText(Percent()) + L"%" : shownText_); }

void Gauge::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  // The rounded clip keeps both gradients inside the corners; it is lifted before the outline so
  // the border is drawn whole.
  UniqueRgn region(::CreateRoundRectRgn(rc.left, rc.top, rc.right + 1, rc.bottom + 1, Scale(8), Scale(8)));
  ::SelectClipRgn(dc, region.get());
  skin::FillVerticalGradient(dc, rc, skin::Blend(skin::kTrack, RGB(255, 255, 255), 50), skin::kTrack);
  RECT fill = rc;
  // The fill is Percent's share of the width: 200 px at 25% fills 50 px.
  fill.right = rc.left + (rc.right - rc.left) * Percent() / 100;
  skin::FillVerticalGradient(dc, fill, skin::kGaugeTop, skin::kGaugeBottom);
  ::SelectClipRgn(dc, nullptr);
  {
    UniquePen pen(::CreatePen(PS_SOLID, 1, skin::kButtonBorder));
    SelectGuard p(dc, pen.get());
    SelectGuard b(dc, ::GetStockObject(NULL_BRUSH));
    ::RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, Scale(8), Scale(8));
  }
  skin::Text(dc, Text(), rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, skin::kText,
             skin::FontAt(Dpi(), 9, true));
}

LRESULT Gauge::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case PBM_GETPOS:  // the value, as a progress bar tells it to tools
      return value_;
    case WM_GETFONT:  // the font the text is painted with
      return reinterpret_cast<LRESULT>(skin::FontAt(Dpi(), 9, true));
  }
  return DefaultProc(msg, wp, lp);
}

Bar3D::Bar3D(const CreateArgs& a) { Create(L"KxBar3D", WS_CHILD | WS_VISIBLE, 0, L"0%", a.parent, a.bounds); }

void Bar3D::SetValue(int value) {
  value = std::clamp(value, 0, 100);
  // The text is still rewritten when it has been emptied, even for an unchanged value.
  if (value == value_ && !Text().empty()) return;
  value_ = value;
  SetText(DecimalText(value_) + L"%");
  ::UpdateWindow(hwnd());
}

void Bar3D::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  // A cylinder seen from the front: light from the left, a rim on top.
  RECT body{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
  int w = body.right - body.left;
  int h = body.bottom - body.top;
  // Rows fill from the bottom: a 100 px tall body at 40 gets 40 px.
  int filled = h * value_ / 100;
  for (int x = 0; x < w; ++x) {
    // With w 101 the Blend weight below runs 53 at the left edge, 0 about a third in and 100 at
    // the right; max keeps a 1 px body from dividing by zero.
    int shade = std::abs(x * 200 / std::max(w - 1, 1) - 70);  // brightest a third in
    // Each one-pixel column is painted in two parts: the empty part above the fill line and the
    // filled part below it.
    RECT col{body.left + x, body.top, body.left + x + 1, body.bottom - filled};
    skin::FillSolid(dc, col, skin::Blend(RGB(236, 240, 246), RGB(170, 182, 200), shade * 100 / 130));
    RECT full{body.left + x, body.bottom - filled, body.left + x + 1, body.bottom};
    skin::FillSolid(dc, full, skin::Blend(RGB(120, 230, 150), RGB(20, 120, 60), shade * 100 / 130));
  }
  skin::FrameRect(dc, body, skin::kButtonBorder);
  RECT label{rc.left, rc.top, rc.right, rc.bottom};
  skin::Text(dc, Text(), label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, skin::kText, skin::FontAt(Dpi(), 8, true));
}

LRESULT Bar3D::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETFONT:  // the percentage's
      return reinterpret_cast<LRESULT>(skin::FontAt(Dpi(), 8, true));
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
