/*
 * A child window of class KxPanel that fills its background colour and, when asked, draws a
 * one-pixel border along its top. WS_EX_CONTROLPARENT lets dialog navigation step into its
 * children.
 */
#include "ui/Controls.h"
#include "ui/Skin.h"

namespace kx::ui {

Panel::Panel(const CreateArgs& a) : background_(a.background), topBorder_(a.topBorder) {
  Create(L"KxPanel", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (a.visible ? WS_VISIBLE : 0), WS_EX_CONTROLPARENT,
         a.text, a.parent, a.bounds);
}

void Panel::OnPaint(HDC dc, const RECT& rc) {
  skin::FillSolid(dc, rc, background_);
  if (topBorder_) skin::FillSolid(dc, {rc.left, rc.top, rc.right, rc.top + 1}, skin::kButtonBorder);
}

// Messages that ReflectToChild claims return its result; all others go to DefaultProc.
LRESULT Panel::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (ReflectToChild(msg, wp, lp, result)) return result;
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
