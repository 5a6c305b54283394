#include <algorithm>

#include "ui/Controls.h"
#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx::ui {
namespace {

// A caption is never made smaller than this to fit its box.
constexpr int kSmallestPoints = 7;

}  // namespace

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
  if (args_.framed) ::InflateRect(&rc, -4, 0);
  return rc;
}

UINT Label::TextFlags() const {
  UINT flags = args_.align | (args_.wrap ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER)) | DT_END_ELLIPSIS;
  if (args_.wrap) flags &= ~static_cast<UINT>(DT_END_ELLIPSIS);
  return flags;
}

HFONT Label::FittingFont(HDC dc) const {
  // The design size where the caption fits; a wider system font or a coarse
  // scaling gets a smaller size, never a cut caption, down to a readable size.
  RECT box = TextRect();
  std::wstring text = Text();
  // Pixel steps, not point steps: at 150 % a whole point is a coarse step.
  int design = ::MulDiv(args_.pointSize, Dpi(), 72);
  int smallest = std::min(::MulDiv(kSmallestPoints, Dpi(), 72), design);
  for (int pixels = design; pixels > smallest; --pixels) {
    HFONT font = skin::FontOfHeight(pixels, args_.bold);
    SelectGuard select(dc, font);
    RECT need = box;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                (TextFlags() & ~static_cast<UINT>(DT_END_ELLIPSIS | DT_VCENTER)) | DT_CALCRECT | DT_NOPREFIX);
    if (need.right - need.left <= box.right - box.left && need.bottom - need.top <= box.bottom - box.top) return font;
  }
  return skin::FontOfHeight(smallest, args_.bold);
}

LRESULT Label::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_GETFONT: {
      // The font the caption is painted with, as it fits now.
      WindowDc dc(hwnd());
      return reinterpret_cast<LRESULT>(FittingFont(dc.get()));
    }
    case WM_SETTEXT: {
      LRESULT r = DefaultProc(msg, wp, lp);
      Invalidate();
      return r;
    }
    case WM_PAINT:
      PaintBuffered(hwnd(), [this](HDC dc, const RECT& client) {
        PaintParentBackground(dc, client);
        if (args_.framed)
          skin::RoundRectFill(dc, client, 6, skin::Blend(Background(), skin::kAccent, 8), skin::kButtonBorder);
        COLORREF color = args_.color != 0xFFFFFFFF ? args_.color : skin::kText;
        if (!Enabled()) color = skin::kDisabledText;
        skin::Text(dc, Text(), TextRect(), TextFlags(), color, FittingFont(dc));
      });
      return 0;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
