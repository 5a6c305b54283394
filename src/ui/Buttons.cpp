// Push buttons, check boxes and the check group: real BUTTON windows, so the
// keyboard, BM_CLICK and accessibility behave as everywhere; only the painting
// is the skin's.
#include <algorithm>
#include <windowsx.h>

#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {
namespace {

// The system button procedure paints some state changes at once through its own
// DC; repainting after them keeps the skin's look.
bool RepaintsAfter(UINT msg) {
  switch (msg) {
    case BM_SETSTATE:
    case BM_SETCHECK:
    case BM_SETSTYLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_UPDATEUISTATE:
      return true;
  }
  // Hover changes are not listed here; Button's WM_MOUSEMOVE and WM_MOUSELEAVE handling
  // invalidates the window itself.
  return false;
}

}  // namespace

Button::Button(const CreateArgs& a) : accent_(a.accent) {
  // The default style is read back from the window style in OnPaint to choose the border, so a
  // later BM_SETSTYLE also changes the look.
  CreateStandard(L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | (a.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0,
                 a.text, a.parent, a.bounds);
  // Applied after creation because the window is created enabled.
  SetEnabled(a.enabled);
}

void Button::OnCommand(WORD code) {
  // Only clicks are forwarded; any other notification, or a click with no handler, does nothing.
  if (code == BN_CLICKED && onClick) onClick();
}

HFONT Button::CaptionFont() const {
  // Inside the rounded border and the focus frame.
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  WindowDc dc(hwnd());
  // The caption must fit 3 design pixels inside each edge: at 96 DPI a 75 by 23 button leaves 69
  // by 17. It starts from 9 points in pixels at the window's DPI (12 at 96, 18 at 144), and the
  // accent flag goes with it.
  return skin::FittingFont(dc.get(), Dpi(), Text(), {rc.right - 2 * Scale(3), rc.bottom - 2 * Scale(3)},
                           {::MulDiv(9, Dpi(), 72), accent_});
}

LRESULT Button::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETFONT:  // the font the caption is painted with
      // Recomputed on each request from the current size and text, so callers get the font OnPaint
      // draws with.
      return reinterpret_cast<LRESULT>(CaptionFont());
    case WM_MOUSEMOVE:
      // hot_ ensures one TrackMouseEvent request per entry; WM_MOUSELEAVE clears it, so the next
      // move arms tracking again.
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd(), 0};
        ::TrackMouseEvent(&tme);
        Invalidate();
      }
      break;
    case WM_MOUSELEAVE:
      hot_ = false;
      Invalidate();
      break;
  }
  return SkinPaintedProc(msg, wp, lp, RepaintsAfter);
}

void Button::OnPaint(HDC dc, const RECT&) {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  PaintParentBackground(dc, rc);
  LRESULT state = ::SendMessageW(hwnd(), BM_GETSTATE, 0, 0);
  bool pressed = (state & BST_PUSHED) != 0;
  bool focused = ::GetFocus() == hwnd();
  bool enabled = Enabled();
  // The low four bits of the style hold the button type.
  bool isDefault = (::GetWindowLongPtrW(hwnd(), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;

  COLORREF top = accent_ ? RGB(70, 150, 240) : skin::kButtonTop;
  COLORREF bottom = accent_ ? skin::kAccentDark : skin::kButtonBottom;
  // Order matters: hover lightens, pressed swaps the gradient ends, and disabled overrides both
  // with a flat fill.
  if (hot_ && enabled) {
    top = skin::Blend(top, RGB(255, 255, 255), 30);
    bottom = skin::Blend(bottom, RGB(255, 255, 255), 15);
  }
  if (pressed) std::swap(top, bottom);
  if (!enabled) top = bottom = skin::Blend(skin::kButtonBottom, RGB(255, 255, 255), 40);

  // Rounded body: gradient clipped to a rounded region, then the border.
  UniqueRgn region(::CreateRoundRectRgn(rc.left, rc.top, rc.right + 1, rc.bottom + 1, Scale(7), Scale(7)));
  ::SelectClipRgn(dc, region.get());
  skin::FillVerticalGradient(dc, rc, top, bottom);
  ::SelectClipRgn(dc, nullptr);
  COLORREF border = enabled ? ((isDefault || focused) ? skin::kAccent : skin::kButtonBorder) : skin::kTrack;
  {
    UniquePen pen(::CreatePen(PS_SOLID, 1, border));
    SelectGuard p(dc, pen.get());
    // A null brush makes RoundRect draw only the outline over the gradient.
    SelectGuard b(dc, ::GetStockObject(NULL_BRUSH));
    ::RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, Scale(7), Scale(7));
  }
  RECT textRc = rc;
  // A pressed caption shifts one pixel down and right.
  if (pressed) ::OffsetRect(&textRc, 1, 1);
  COLORREF textColor = !enabled ? skin::kDisabledText : (accent_ ? RGB(255, 255, 255) : skin::kText);
  skin::Text(dc, Text(), textRc, DT_CENTER | DT_VCENTER | DT_SINGLELINE, textColor, CaptionFont());
  // The focus frame is drawn only while the UI state does not hide focus cues.
  if (focused && !(::SendMessageW(hwnd(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) skin::DrawFocus(dc, rc);
}

CheckBox::CheckBox(const CreateArgs& a) {
  CreateStandard(L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, a.text, a.parent, a.bounds);
  SetChecked(a.checked);
}

// Only BST_CHECKED counts as checked.
bool CheckBox::Checked() const { return ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void CheckBox::SetChecked(bool checked) {
  ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CheckBox::OnCommand(WORD code) {
  if (code == BN_CLICKED && onClick) onClick();
}

HFONT CheckBox::CaptionFont() const {
  // Right of the tick box and its gap.
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  WindowDc dc(hwnd());
  // Width left for the caption: one pixel margin, the 15-pixel box and a 7-pixel gap, scaled; at
  // 96 DPI a 200-wide box leaves 177.
  return skin::FittingFont(dc.get(), Dpi(), Text(), {rc.right - 1 - Scale(15) - Scale(7), rc.bottom},
                           {::MulDiv(9, Dpi(), 72)});
}

LRESULT CheckBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETFONT) return reinterpret_cast<LRESULT>(CaptionFont());  // the caption's, as painted
  return SkinPaintedProc(msg, wp, lp, RepaintsAfter);
}

void CheckBox::OnPaint(HDC dc, const RECT&) {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  PaintParentBackground(dc, rc);
  bool enabled = Enabled();
  bool checked = Checked();
  bool pressed = (::SendMessageW(hwnd(), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  int box = Scale(15);
  // Centres the box vertically: a 22-pixel-high client gives top (22-15)/2 = 3.
  int top = (rc.bottom - box) / 2;
  RECT boxRc{rc.left + 1, top, rc.left + 1 + box, top + box};
  COLORREF fill = checked ? (enabled ? skin::kAccent : skin::kDisabledText) : RGB(255, 255, 255);
  if (pressed) fill = skin::Blend(fill, skin::kAccentDark, 30);
  // Unchecked, the white box gets the button border; checked, fill and border share the same
  // colour.
  skin::RoundRectFill(dc, boxRc, Scale(4), fill, checked ? fill : skin::kButtonBorder);
  if (checked) {
    UniquePen pen(::CreatePen(PS_SOLID, Scale(2), RGB(255, 255, 255)));
    SelectGuard p(dc, pen.get());
    // The tick runs through design points (3,7), (6,10), (11,4) inside the 15-pixel box.
    POINT mark[3] = {{boxRc.left + Scale(3), boxRc.top + Scale(7)},
                     {boxRc.left + Scale(6), boxRc.top + Scale(10)},
                     {boxRc.left + Scale(11), boxRc.top + Scale(4)}};
    ::Polyline(dc, mark, 3);
  }
  RECT textRc{boxRc.right + Scale(7), rc.top, rc.right, rc.bottom};
  HFONT font = CaptionFont();
  skin::Text(dc, Text(), textRc, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
             enabled ? skin::kText : skin::kDisabledText, font);
  if (::GetFocus() == hwnd() && !(::SendMessageW(hwnd(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
    SIZE size{};
    std::wstring text = Text();
    {
      // The caption font is selected only while measuring; the guard restores the previous font.
      SelectGuard f(dc, font);
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    }
    // The focus frame hugs the measured text with 2 pixels each side and 1 above and below,
    // clipped to the client's right edge.
    RECT focusRc{textRc.left - 2, (rc.bottom - size.cy) / 2 - 1, std::min<LONG>(textRc.left + size.cx + 2, rc.right),
                 (rc.bottom + size.cy) / 2 + 1};
    ::SetTextColor(dc, skin::kText);
    ::DrawFocusRect(dc, &focusRc);
  }
}

CheckGroup::CheckGroup(const CreateArgs& a) {
  // WS_EX_CONTROLPARENT lets tab navigation enter the child boxes; WS_CLIPCHILDREN keeps the
  // frame's paint off them.
  Create(L"KxCheckGroup", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, a.title, a.parent, a.bounds);
  int y = a.firstRow;
  // Rows sit at firstRow plus one rowStep each, 12 in from the sides, at most 22 high: with the
  // defaults, rows at 26, 50 and 74. Each starts unchecked.
  for (const auto& item : a.items) {
    items_.push_back(std::make_unique<CheckBox>(
        CheckBox::CreateArgs{hwnd(), {12, y, a.bounds.width - 24, std::min(22, a.rowStep)}, item, false}));
    y += a.rowStep;
  }
}

// at() throws std::out_of_range for an index past the last box.
bool CheckGroup::Checked(size_t index) const { return items_.at(index)->Checked(); }
void CheckGroup::SetChecked(size_t index, bool checked) { items_.at(index)->SetChecked(checked); }
COLORREF CheckGroup::Background() const { return RGB(255, 255, 255); }

void CheckGroup::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  // The rounded white frame is drawn over the parent's background so its corners show the parent.
  skin::RoundRectFill(dc, rc, Scale(10), RGB(255, 255, 255), skin::kButtonBorder);
  RECT title{rc.left + Scale(12), rc.top + Scale(4), rc.right - Scale(12), rc.top + Scale(22)};
  skin::Text(dc, Text(), title, DT_LEFT | DT_VCENTER | DT_SINGLELINE, skin::kAccentDark, skin::FontAt(Dpi(), 9, true));
}

LRESULT CheckGroup::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  // Child notifications are handed back to the boxes first, so their OnCommand sees their clicks.
  if (ReflectToChild(msg, wp, lp, result)) return result;
  switch (msg) {
    case WM_GETFONT:  // the title's
      return reinterpret_cast<LRESULT>(skin::FontAt(Dpi(), 9, true));
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
