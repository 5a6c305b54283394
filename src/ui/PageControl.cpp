// Tab headers over a SysTabControl32 (keyboard and accessibility as usual),
// painted by the skin. Pages are panels lying below the header strip.
#include "ui/Controls.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/Skin.h"

namespace kx::ui {

namespace {

constexpr int kDesignPoints = 9;
constexpr int kSmallestPoints = 7;
constexpr int kDesignPadding = 14;  // each side of a caption
constexpr int kLeastPadding = 4;

// Marks the tabs as being fitted for as long as it lives: the font sent to
// the control comes back through WndProc, which must not fit them again.
struct FittingScope {
  explicit FittingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FittingScope() { flag_ = false; }
  FittingScope(const FittingScope&) = delete;
  FittingScope& operator=(const FittingScope&) = delete;
  bool& flag_;
};

}  // namespace

PageControl::PageControl(const CreateArgs& a) : bounds_(a.bounds), pageHeight_(a.pageHeight) {
  // The font and padding come with the tabs (AddPages).
  CreateStandard(WC_TABCONTROLW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, L"", a.parent, a.bounds);
}

void PageControl::FitTabs() {
  // Every tab shows on the strip, never behind scroll arrows: the padding
  // shrinks first, then the font, until the captions fit the strip. The font
  // this sends comes back through WndProc, which must not fit the tabs again.
  if (fitting_) return;
  FittingScope scope(fitting_);
  std::vector<std::wstring> captions = Captions();
  for (int points = kDesignPoints;;) {
    TabFit fit = MeasureFit(captions, points);
    ApplyFit(fit);
    // The control works out the tab sizes again only when an item changes.
    for (int i = 0; i < static_cast<int>(captions.size()); ++i) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = captions[i].data();
      ::SendMessageW(hwnd(), TCM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    Invalidate();
    if (LastTabFits() || fit.points == kSmallestPoints) return;
    points = fit.points - 1;
  }
}

PageControl::TabFit PageControl::MeasureFit(const std::vector<std::wstring>& captions, int fromPoints) const {
  // Tabs are measured in bold, as the active one paints its caption.
  RECT client;
  ::GetClientRect(hwnd(), &client);
  const int count = static_cast<int>(captions.size());
  WindowDc screen(hwnd());
  for (int points = fromPoints;; --points) {
    int textWidth = 0;
    {
      SelectGuard select(screen.get(), skin::FontAt(Dpi(), points, true));
      for (const std::wstring& caption : captions) {
        SIZE size{};
        ::GetTextExtentPoint32W(screen.get(), caption.c_str(), static_cast<int>(caption.size()), &size);
        textWidth += size.cx;
      }
    }
    // One spare pixel a tab for the control's own rounding and edges.
    int spare = client.right - client.left - textWidth - 2 * count;
    int padding = count > 0 ? spare / (2 * count) : Scale(kDesignPadding);
    if (padding >= Scale(kLeastPadding) || points <= kSmallestPoints) return {points, padding};
  }
}

void PageControl::ApplyFit(const TabFit& fit) {
  fontPoints_ = fit.points;
  ::SendMessageW(hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(skin::FontAt(Dpi(), fit.points, true)), FALSE);
  ::SendMessageW(hwnd(), TCM_SETPADDING, 0, MAKELPARAM(std::clamp(fit.padding, 1, Scale(kDesignPadding)), Scale(4)));
}

// The control's own sizes decide: its edges differ between versions.
bool PageControl::LastTabFits() const {
  int count = static_cast<int>(::SendMessageW(hwnd(), TCM_GETITEMCOUNT, 0, 0));
  if (count == 0) return true;
  RECT client, last{};
  ::GetClientRect(hwnd(), &client);
  return ::SendMessageW(hwnd(), TCM_GETITEMRECT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&last)) &&
         last.right <= client.right;
}

std::wstring PageControl::Caption(int index) const {
  wchar_t text[128] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 127;
  ::SendMessageW(hwnd(), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return text;
}

std::vector<std::wstring> PageControl::Captions() const {
  std::vector<std::wstring> captions;
  int count = static_cast<int>(::SendMessageW(hwnd(), TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) captions.push_back(Caption(i));
  return captions;
}

void PageControl::AddPages(const std::vector<std::wstring>& captions) {
  const bool hadTabs = !pages_.empty();
  {
    // The font and padding go in before the tabs, chosen by measuring every
    // caption: the control then sizes each tab once, as it is added, and
    // never needs its scroll arrows on the way.
    FittingScope scope(fitting_);
    std::vector<std::wstring> all = Captions();
    all.insert(all.end(), captions.begin(), captions.end());
    ApplyFit(MeasureFit(all, kDesignPoints));
    for (std::wstring text : captions) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text.data();
      ::SendMessageW(hwnd(), TCM_INSERTITEMW, pages_.size(), reinterpret_cast<LPARAM>(&item));
      pages_.emplace_back();
    }
  }
  // Tabs already there kept their old sizes; and where the control's edges
  // take more than the measure allowed, a smaller font is tried.
  if (hadTabs || !LastTabFits()) FitTabs();
  Invalidate();
}

Panel& PageControl::Page(size_t index) {
  std::unique_ptr<Panel>& page = pages_.at(index);
  if (!page) {
    Panel::CreateArgs args;
    args.parent = ::GetParent(hwnd());
    args.bounds = {bounds_.x, bounds_.y + bounds_.height, bounds_.width, pageHeight_};
    args.background = skin::kPage;
    args.text = Caption(static_cast<int>(index));
    args.visible = static_cast<int>(index) == ActivePage();
    page = std::make_unique<Panel>(args);
  }
  return *page;
}

int PageControl::ActivePage() const { return static_cast<int>(::SendMessageW(hwnd(), TCM_GETCURSEL, 0, 0)); }

void PageControl::SetActivePage(int index) {
  ::SendMessageW(hwnd(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (static_cast<int>(i) == index) {
      Page(i).SetVisible(true);
    } else if (pages_[i]) {
      pages_[i]->SetVisible(false);
    }
  }
  Invalidate();
}

LRESULT PageControl::OnNotify(NMHDR* hdr) {
  if (hdr->code == TCN_SELCHANGE) SetActivePage(ActivePage());
  return 0;
}

LRESULT PageControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // A new size or a new scale (the form hands every child its font then)
  // needs the tabs fitted again.
  if (msg == WM_SETFONT && !fitting_) {
    FitTabs();
    return 0;
  }
  if (msg == WM_SIZE && !fitting_) {
    LRESULT r = DefaultProc(msg, wp, lp);
    FitTabs();
    return r;
  }
  // The focus mark and the selected tab change with these.
  return SkinPaintedProc(msg, wp, lp, [](UINT m) { return m == WM_SETFOCUS || m == WM_KILLFOCUS || m == WM_KEYDOWN; });
}

void PageControl::OnPaint(HDC dc, const RECT&) {
  RECT rc;
  ::GetClientRect(hwnd(), &rc);
  PaintParentBackground(dc, rc);
  int active = ActivePage();
  int count = static_cast<int>(::SendMessageW(hwnd(), TCM_GETITEMCOUNT, 0, 0));
  skin::FillSolid(dc, {rc.left, rc.bottom - 1, rc.right, rc.bottom}, skin::kButtonBorder);
  for (int i = 0; i < count; ++i) {
    RECT tab{};
    ::SendMessageW(hwnd(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    std::wstring text = Caption(i);
    bool isActive = i == active;
    RECT body{tab.left + 1, rc.top + (isActive ? 1 : 4), tab.right - 1, rc.bottom + (isActive ? 4 : 0)};
    skin::RoundRectFill(dc, body, Scale(8), isActive ? skin::kPage : skin::kTabInactive, skin::kButtonBorder);
    if (isActive) skin::FillSolid(dc, {body.left + 1, rc.bottom - 1, body.right - 1, rc.bottom}, skin::kPage);
    if (isActive) skin::FillSolid(dc, {body.left + 4, body.top, body.right - 4, body.top + 3}, skin::kAccent);
    RECT textRc{body.left, body.top + 2, body.right, rc.bottom};
    skin::Text(dc, text, textRc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
               isActive ? skin::kAccentDark : skin::kMutedText, skin::FontAt(Dpi(), fontPoints_, isActive));
    if (isActive && ::GetFocus() == hwnd()) skin::DrawFocus(dc, textRc);
  }
}

}  // namespace kx::ui
