// The tab strip at the display scalings users run: every tab shows whole on
// the strip, with no scroll arrows, whatever the system's font measures.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Dpi.h"

namespace kx::ui {
namespace {

const std::vector<std::wstring> kMainPages = {L"Kestralix", L"HardDisk SpeedUp", L"Internet CleanUp", L"Options",
                                              L"About"};

class TabStrip : public testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_TAB_CLASSES};
    ::InitCommonControlsEx(&init);
  }
  void TearDown() override {
    if (host_) ::DestroyWindow(host_);
    SetDpiForTesting(0);
  }
  HWND Host(int width) {
    const int dpi = WindowDpi(nullptr);
    host_ = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, Scale(width, dpi) + 40, Scale(300, dpi), nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
    return host_;
  }
  HWND host_ = nullptr;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The strip's font in bold: the active tab paints its caption so.
UniqueFont BoldOf(HFONT font) {
  LOGFONTW lf{};
  ::GetObjectW(font, sizeof lf, &lf);
  lf.lfWeight = FW_BOLD;
  return UniqueFont(::CreateFontIndirectW(&lf));
}

// The strip's scroll arrows: shown, or (everShown) made at all, even if
// hidden again since.
bool HasScrollArrows(HWND tabs, bool everShown = false) {
  struct Search {
    bool everShown;
    bool found = false;
  } search{everShown};
  ::EnumChildWindows(
      tabs,
      [](HWND w, LPARAM p) -> BOOL {
        auto* search = reinterpret_cast<Search*>(p);
        wchar_t name[64] = {};
        ::GetClassNameW(w, name, 64);
        if (std::wstring(name) == UPDOWN_CLASSW && (search->everShown || ::IsWindowVisible(w))) search->found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(TabStrip, EveryTabShowsWholeAtEveryScaling) {
  struct Case {
    int dpi;
    int width;      // the strip at 96 DPI
    bool oneByOne;  // tabs added one at a time, fitted after each
  } cases[] = {{96, 493, false}, {120, 493, false}, {144, 493, false}, {192, 493, false},
               {96, 440, false}, {192, 440, false}, {144, 493, true},  {192, 440, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " DPI, strip " << c.width << (c.oneByOne ? ", one by one" : ""));
    SetDpiForTesting(c.dpi);
    PageControl tabs({Host(c.width), {0, 0, c.width, 26}, 100});
    if (c.oneByOne) {
      for (const auto& caption : kMainPages) tabs.AddPages({caption});
    } else {
      tabs.AddPages(kMainPages);
    }
    // Added together, the tabs are sized once at the font they keep: the
    // strip never needed its arrows on the way, so they were never made.
    if (!c.oneByOne) {
      EXPECT_FALSE(HasScrollArrows(tabs.hwnd(), true)) << "scroll arrows made while the tabs went in";
    }
    tabs.SetActivePage(1);  // the longest caption in bold
    RECT strip;
    ::GetClientRect(tabs.hwnd(), &strip);
    EXPECT_FALSE(HasScrollArrows(tabs.hwnd()));
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(tabs.hwnd(), WM_GETFONT, 0, 0));
    ASSERT_TRUE(font);
    UniqueFont bold = BoldOf(font);
    WindowDc dc(tabs.hwnd());
    SelectGuard select(dc.get(), bold.get());
    for (size_t i = 0; i < kMainPages.size(); ++i) {
      RECT tab{};
      ASSERT_TRUE(::SendMessageW(tabs.hwnd(), TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab)));
      EXPECT_GE(tab.left, strip.left) << Narrow(kMainPages[i]);
      EXPECT_LE(tab.right, strip.right) << "tab \"" << Narrow(kMainPages[i]) << "\" runs off the strip";
      SIZE text{};
      ::GetTextExtentPoint32W(dc.get(), kMainPages[i].c_str(), static_cast<int>(kMainPages[i].size()), &text);
      EXPECT_LE(text.cx, tab.right - tab.left - 2) << "caption \"" << Narrow(kMainPages[i]) << "\" is cut";
    }
    ::DestroyWindow(host_);
    host_ = nullptr;
  }
}

int ChildCount(HWND parent) {
  int count = 0;
  for (HWND w = ::GetWindow(parent, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) ++count;
  return count;
}

// A page's panel exists once it is shown or asked for, and only the active
// page's panel is visible, whenever it was made.
TEST_F(TabStrip, PanelsAreMadeWhenFirstNeededAndOnlyTheActiveOneShows) {
  HWND host = Host(493);
  PageControl tabs({host, {0, 0, 493, 26}, 100});
  tabs.AddPages(kMainPages);
  EXPECT_EQ(tabs.PageCount(), kMainPages.size());
  EXPECT_EQ(ChildCount(host), 1) << "only the strip itself before any page is needed";

  tabs.SetActivePage(0);
  EXPECT_EQ(ChildCount(host), 2);
  Panel& hidden = tabs.Page(2);
  EXPECT_EQ(ChildCount(host), 3);
  EXPECT_FALSE(::GetWindowLongW(hidden.hwnd(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(&tabs.Page(2), &hidden) << "a page is made once";
  wchar_t text[64] = {};
  ::GetWindowTextW(hidden.hwnd(), text, 64);
  EXPECT_EQ(std::wstring(text), kMainPages[2]);

  tabs.SetActivePage(4);
  EXPECT_EQ(ChildCount(host), 4);
  EXPECT_TRUE(::GetWindowLongW(tabs.Page(4).hwnd(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(::GetWindowLongW(tabs.Page(0).hwnd(), GWL_STYLE) & WS_VISIBLE);
  tabs.SetActivePage(2);
  EXPECT_TRUE(::GetWindowLongW(hidden.hwnd(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(::GetWindowLongW(tabs.Page(4).hwnd(), GWL_STYLE) & WS_VISIBLE);
}

}  // namespace
}  // namespace kx::ui
