/*
 * Draws a static caption in the skin, optionally on a tinted rounded frame, greyed when disabled,
 * in a font CaptionFont picks for the text box. Painting and WM_GETFONT share TextRect and
 * CaptionFont, so tools are told the font actually drawn.
 */
#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {

Label::Label(const CreateArgs& a) : args_(a) {
  Create(L"KxLabel", WS_CHILD | WS_VISIBLE, 0, a.text, a.parent, a.bounds);
}

void Label::SetColor(COLORREF color) {
  args_.color = color;
  Invalidate();
}

RECT Label::TextRect() const {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  // A framed label keeps its text 4 px in from each side.
  if (args_.framed) ::InflateRect(&rc, -4, 0);
  return rc;
}

UINT Label::TextFlags() const {
  UINT flags = args_.align | (args_.wrap ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER)) | DT_END_ELLIPSIS;
  // Wrapped text breaks at words and never ends in an ellipsis.
  if (args_.wrap) flags &= ~static_cast<UINT>(DT_END_ELLIPSIS);
  return flags;
}

HFONT Label::CaptionFont(HDC dc) const {
  RECT box = TextRect();
  // pixelSize wins over pointSize; 9 pt at 96 DPI is MulDiv(9, 96, 72) = 12 px.
  int pixels = args_.pixelSize ? Scale(args_.pixelSize) : ::MulDiv(args_.pointSize, Dpi(), 72);
  return skin::FittingFont(dc, Dpi(), Text(), {box.right - box.left, box.bottom - box.top},
                           {pixels, args_.bold, args_.face}, args_.wrap);
}

void Label::OnPaint(HDC dc, const RECT& client) {
  PaintParentBackground(dc, client);
  if (args_.framed)
    skin::RoundRectFill(dc, client, 6, skin::Blend(Background(), skin::kAccent, 8), skin::kButtonBorder);
  // 0xFFFFFFFF means no colour was chosen, so the skin's text colour is used.
  COLORREF color = args_.color != 0xFFFFFFFF ? args_.color : skin::kText;
  if (!Enabled()) color = skin::kDisabledText;
  skin::Text(dc, Text(), TextRect(), TextFlags(), color, CaptionFont(dc));
}

LRESULT Label::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCHITTEST:
      // Mouse input goes to whatever window lies beneath the label.
      return HTTRANSPARENT;
    case WM_GETFONT: {
      // The font the caption is painted with, as it fits now.
      WindowDc dc(hwnd());
      return reinterpret_cast<LRESULT>(CaptionFont(dc.get()));
    }
    case WM_SETTEXT: {
      LRESULT r = DefaultProc(msg, wp, lp);
      Invalidate();
      return r;
    }
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
