/*
 * A child window that draws a bitmap it owns, either stretched from its origin or at the bitmap's
 * own size from the top-left corner. With no bitmap, the onPaint callback draws instead and is
 * given the window's DPI.
 */
#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {

Picture::Picture(const CreateArgs& a) : stretch_(a.stretch) {
  Create(L"KxPicture", WS_CHILD | WS_VISIBLE, 0, a.text, a.parent, a.bounds);
}

// Taking the bitmap by move makes the Picture its holder; Invalidate queues the repaint that shows
// it.
void Picture::SetBitmap(UniqueBitmap bitmap) {
  bitmap_ = std::move(bitmap);
  Invalidate();
}

void Picture::OnPaint(HDC dc, const RECT& rc) {
  PaintParentBackground(dc, rc);
  if (!bitmap_) {
    if (onPaint) onPaint(dc, rc, Dpi());
    return;
  }
  UniqueMemDc src(::CreateCompatibleDC(dc));
  SelectGuard sel(src.get(), bitmap_.get());
  BITMAP bm{};
  ::GetObjectW(bitmap_.get(), sizeof(bm), &bm);
  // COLORONCOLOR drops the rows and columns that scaling removes instead of blending them.
  if (stretch_) {
    ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchBlt(dc, 0, 0, rc.right, rc.bottom, src.get(), 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
  } else {
    ::BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, src.get(), 0, 0, SRCCOPY);
  }
}

LRESULT Picture::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // HTTRANSPARENT passes mouse input on to the window beneath, so the picture never takes
    // clicks.
    case WM_NCHITTEST:
      return HTTRANSPARENT;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
