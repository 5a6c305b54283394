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

LRESULT Label::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_SETTEXT: {
      LRESULT r = DefaultProc(msg, wp, lp);
      Invalidate();
      return r;
    }
    case WM_PAINT:
      PaintBuffered(hwnd(), [this](HDC dc, const RECT& client) {
        PaintParentBackground(dc, client);
        RECT rc = client;
        if (args_.framed) {
          skin::RoundRectFill(dc, rc, 6, skin::Blend(Background(), skin::kAccent, 8), skin::kButtonBorder);
          ::InflateRect(&rc, -4, 0);
        }
        COLORREF color = args_.color != 0xFFFFFFFF ? args_.color : skin::kText;
        if (!Enabled()) color = skin::kDisabledText;
        UINT flags = args_.align | (args_.wrap ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER)) | DT_END_ELLIPSIS;
        if (args_.wrap) flags &= ~static_cast<UINT>(DT_END_ELLIPSIS);
        skin::Text(dc, Text(), rc, flags, color, skin::Font(args_.pointSize, args_.bold));
      });
      return 0;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
