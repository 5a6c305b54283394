// Tab headers over a SysTabControl32 (keyboard and accessibility as usual),
// painted by the skin. Pages are panels lying below the header strip.
#include "ui/Controls.h"

#include <commctrl.h>

#include "ui/Dpi.h"
#include "ui/Skin.h"

namespace kx::ui {

PageControl::PageControl(const CreateArgs& a) : bounds_(a.bounds), pageHeight_(a.pageHeight) {
  CreateStandard(WC_TABCONTROLW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, L"",
                 a.parent, a.bounds);
  ::SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(skin::Font(9)), FALSE);
}

Panel& PageControl::AddPage(const std::wstring& caption) {
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  std::wstring text = caption;
  item.pszText = text.data();
  int index = static_cast<int>(pages_.size());
  ::SendMessageW(hwnd(), TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  ::SendMessageW(hwnd(), TCM_SETPADDING, 0, MAKELPARAM(Scale(14), Scale(4)));
  Panel::CreateArgs args;
  args.parent = ::GetParent(hwnd());
  args.bounds = {bounds_.x, bounds_.y + bounds_.height, bounds_.width, pageHeight_};
  args.background = skin::kPage;
  args.text = caption;
  args.visible = index == 0;
  pages_.push_back(std::make_unique<Panel>(args));
  return *pages_.back();
}

int PageControl::ActivePage() const { return static_cast<int>(::SendMessageW(hwnd(), TCM_GETCURSEL, 0, 0)); }

void PageControl::SetActivePage(int index) {
  ::SendMessageW(hwnd(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->SetVisible(static_cast<int>(i) == index);
  Invalidate();
}

LRESULT PageControl::OnNotify(NMHDR* hdr) {
  if (hdr->code == TCN_SELCHANGE) SetActivePage(ActivePage());
  return 0;
}

LRESULT PageControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The focus mark and the selected tab change with these.
  return SkinPaintedProc(msg, wp, lp,
                         [](UINT m) { return m == WM_SETFOCUS || m == WM_KILLFOCUS || m == WM_KEYDOWN; });
}

void PageControl::PaintSkin(HDC dc) {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  PaintParentBackground(dc, rc);
  int active = ActivePage();
  int count = static_cast<int>(::SendMessageW(hwnd(), TCM_GETITEMCOUNT, 0, 0));
  skin::FillSolid(dc, {rc.left, rc.bottom - 1, rc.right, rc.bottom}, skin::kButtonBorder);
  for (int i = 0; i < count; ++i) {
    RECT tab{};
    ::SendMessageW(hwnd(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    wchar_t text[128] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 127;
    ::SendMessageW(hwnd(), TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    bool isActive = i == active;
    RECT body{tab.left + 1, rc.top + (isActive ? 1 : 4), tab.right - 1, rc.bottom + (isActive ? 4 : 0)};
    skin::RoundRectFill(dc, body, Scale(8), isActive ? skin::kPage : skin::kTabInactive, skin::kButtonBorder);
    if (isActive) skin::FillSolid(dc, {body.left + 1, rc.bottom - 1, body.right - 1, rc.bottom}, skin::kPage);
    if (isActive) skin::FillSolid(dc, {body.left + 4, body.top, body.right - 4, body.top + 3}, skin::kAccent);
    RECT textRc{body.left, body.top + 2, body.right, rc.bottom};
    skin::Text(dc, text, textRc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
               isActive ? skin::kAccentDark : skin::kMutedText, skin::Font(9, isActive));
    if (isActive && ::GetFocus() == hwnd()) skin::DrawFocus(dc, textRc);
  }
}

}  // namespace kx::ui
