// Every window of the program at 100, 150 and 200 % display scaling, with each
// font face a system may give (the system's message font and every other
// candidate installed here): each caption, measured in the font its control
// paints with (WM_GETFONT), lies inside the part of the control that shows it.
// The windows are the program's own classes, created in this process at the
// scale under test; a failure names the window and the control. A window moved
// to a monitor of another scale (WM_DPICHANGED, delivered on this thread as
// Windows delivers it) takes the suggested rectangle, fits its texts there and
// is exactly as it was when it comes back.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MainWindow.h"
#include "update/UpgradeProgressDialog.h"
#include "speedup/OptimizationWindow.h"
#include "speedup/AdviceDialog.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Dpi.h"
#include "ui/Form.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

namespace kx {
namespace {

constexpr int kScalings[] = {96, 144, 192};

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  return out;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool FaceInstalled(const std::wstring& face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  ::lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  WindowDc screen(nullptr);
  ::EnumFontFamiliesExW(
      screen.get(), &lf,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
        *reinterpret_cast<bool*>(p) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

// The system's own message font first (""), then the faces the program meets on
// Windows and under Wine, and the fall-back of a machine without Wine's fonts.
std::vector<std::wstring> Faces() {
  std::vector<std::wstring> faces{L""};
  for (const wchar_t* face : {L"Segoe UI", L"Tahoma", L"DejaVu Sans"}) {
    if (FaceInstalled(face)) faces.push_back(face);
  }
  return faces;
}

std::string FaceName(const std::wstring& face) { return face.empty() ? "the system's message font" : Narrow(face); }

// What a text needs in a font: one line, or wrapped at width.
SIZE Needs(HWND control, HFONT font, const std::wstring& text, int wrapWidth = 0) {
  WindowDc dc(control);
  SelectGuard select(dc.get(), font);
  RECT rc{0, 0, wrapWidth, 0};
  ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &rc,
              DT_CALCRECT | DT_NOPREFIX | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  return {rc.right - rc.left, rc.bottom - rc.top};
}

UniqueFont BoldOf(HFONT font) {
  LOGFONTW lf{};
  ::GetObjectW(font, sizeof lf, &lf);
  lf.lfWeight = FW_BOLD;
  return UniqueFont(::CreateFontIndirectW(&lf));
}

// Walks a window's controls and collects every caption that does not fit.
class CaptionCheck {
 public:
  explicit CaptionCheck(std::string window) : window_(std::move(window)) {}

  // The form's caption and every control on its body (the caption's
  // minimise button paints a glyph, not its text).
  void Form(ui::Form& form) {
    RECT frame;
    ::GetClientRect(form.hwnd(), &frame);
    const int room = frame.right - form.Scale(32) - form.Scale(44);  // between the mark and the caption button
    Fit("caption", form.hwnd(), TextOf(form.hwnd()), Font(form.hwnd()), {room, form.Scale(ui::skin::kCaptionHeight)});
    Controls(form.Body().hwnd());
  }

  void Controls(HWND parent) {
    ::EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
          reinterpret_cast<CaptionCheck*>(p)->Control(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
  }

  const std::vector<std::string>& Faults() const { return faults_; }
  int Measured() const { return measured_; }

 private:
  static HFONT Font(HWND hwnd) { return reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0)); }

  void Control(HWND hwnd) {
    ui::Window* window = ui::Window::FromHandle(hwnd);
    if (!window) return;
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    const SIZE client{rc.right, rc.bottom};
    const std::wstring text = TextOf(hwnd);
    const HFONT font = Font(hwnd);
    if (auto* tabs = dynamic_cast<ui::PageControl*>(window)) {
      Tabs(*tabs);
    } else if (dynamic_cast<ui::CheckGroup*>(window)) {
      // The title sits on the frame's top edge, inside its rounded corners.
      Fit("check group title", hwnd, text, font, {client.cx - 2 * window->Scale(12), window->Scale(18)});
    } else if (dynamic_cast<ui::CheckBox*>(window)) {
      // Right of the tick box and its gap.
      Fit("check box", hwnd, text, font, {client.cx - 1 - window->Scale(15) - window->Scale(7), client.cy});
    } else if (dynamic_cast<ui::Button*>(window)) {
      // Inside the rounded border and the focus frame.
      Fit("button", hwnd, text, font, {client.cx - 2 * window->Scale(3), client.cy - 2 * window->Scale(3)});
    } else if (auto* gauge = dynamic_cast<ui::Gauge*>(window)) {
      if (!text.empty() && text.back() == L'%') gauge->SetValue(gauge->Max());  // "100%", the widest
      Fit("gauge", hwnd, TextOf(hwnd), font, {client.cx - 2 * window->Scale(3), client.cy});
    } else if (auto* bar = dynamic_cast<ui::Bar3D*>(window)) {
      bar->SetValue(100);
      Fit("bar", hwnd, TextOf(hwnd), font, {client.cx - 4, client.cy - 4});  // inside the cylinder's frame
    } else if (auto* label = dynamic_cast<ui::Label*>(window)) {
      Fit("label", hwnd, text, font, client, label->Wraps());
    } else if (auto* rich = dynamic_cast<ui::RichLabel*>(window)) {
      // Its runs in their own fonts, wrapped as painted.
      ++measured_;
      const SIZE need = rich->TextExtent();
      if (!font) faults_.push_back(window_ + ": rich label tells no font");
      if (need.cx > client.cx || need.cy > client.cy)
        faults_.push_back(window_ + ": rich label \"" + Narrow(text) + "\" needs " + std::to_string(need.cx) + " x " +
                          std::to_string(need.cy) + ", has " + std::to_string(client.cx) + " x " +
                          std::to_string(client.cy));
    } else if (auto* combo = dynamic_cast<ui::ComboBox*>(window)) {
      COMBOBOXINFO info{sizeof info};
      ::GetComboBoxInfo(hwnd, &info);
      const SIZE item{info.rcItem.right - info.rcItem.left, info.rcItem.bottom - info.rcItem.top};
      for (int i = 0; i < combo->Count(); ++i) Fit("combo box item", hwnd, combo->ItemText(i), font, item);
    }
  }

  void Tabs(ui::PageControl& tabs) {
    RECT strip;
    ::GetClientRect(tabs.hwnd(), &strip);
    UniqueFont bold = BoldOf(Font(tabs.hwnd()));  // the active tab's caption is bold
    int count = static_cast<int>(::SendMessageW(tabs.hwnd(), TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      wchar_t caption[64] = {};
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = caption;
      item.cchTextMax = 64;
      ::SendMessageW(tabs.hwnd(), TCM_GETITEM, i, reinterpret_cast<LPARAM>(&item));
      RECT tab{};
      ::SendMessageW(tabs.hwnd(), TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab));
      if (tab.right > strip.right || tab.left < strip.left)
        faults_.push_back(window_ + ": tab \"" + Narrow(caption) + "\" runs off the strip");
      Fit("tab", tabs.hwnd(), caption, bold.get(), {tab.right - tab.left - 2, tab.bottom - tab.top});
    }
  }

  void Fit(const char* kind, HWND hwnd, const std::wstring& text, HFONT font, SIZE room, bool wrap = false) {
    ++measured_;
    std::string name = window_ + ": " + kind + " \"" + Narrow(text) + "\"";
    if (!font) {
      faults_.push_back(name + " tells no font");
      return;
    }
    if (text.empty()) return;
    SIZE need = Needs(hwnd, font, text, wrap ? room.cx : 0);
    if (need.cx <= room.cx && need.cy <= room.cy) return;
    LOGFONTW lf{};
    ::GetObjectW(font, sizeof lf, &lf);
    faults_.push_back(name + " needs " + std::to_string(need.cx) + " x " + std::to_string(need.cy) + " in " +
                      Narrow(lf.lfFaceName) + " " + std::to_string(-lf.lfHeight) + " px, has " +
                      std::to_string(room.cx) + " x " + std::to_string(room.cy));
  }

  std::string window_;
  std::vector<std::string> faults_;
  int measured_ = 0;
};

std::string Listed(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += "\n  " + f;
  return out;
}

class TextFit : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The main window's automatic update check stays quiet.
    ::SetEnvironmentVariableW(L"KX_NETWORK_STATE", L"offline");
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
  }
  void TearDown() override {
    ui::skin::SetFontFace(L"");
    ui::SetDpiForTesting(0);
  }

  // Runs check once for each face and scaling; every fault is listed at the end.
  void ForEveryFaceAndScaling(const std::function<void(CaptionCheck&)>& check, const char* window) {
    std::vector<std::string> faults;
    for (const std::wstring& face : Faces()) {
      ui::skin::SetFontFace(face);
      for (int dpi : kScalings) {
        ui::SetDpiForTesting(dpi);
        CaptionCheck walk(std::string(window) + " at " + std::to_string(dpi * 100 / 96) + " % in " + FaceName(face));
        check(walk);
        EXPECT_GT(walk.Measured(), 0) << window;
        faults.insert(faults.end(), walk.Faults().begin(), walk.Faults().end());
      }
    }
    EXPECT_TRUE(faults.empty()) << "captions that do not fit:" << Listed(faults);
  }
};

TEST_F(TextFit, TheCheckNamesEveryKindOfControlThatCutsItsCaption) {
  // Each control too small for its caption: the walk must report each by name.
  ui::Form form({L"Too small", L"KxTextFitTooSmall", 400, 300});
  HWND body = form.Body().hwnd();
  ui::Button button({body, {0, 0, 40, 26}, L"Check For Update"});
  ui::CheckBox check({body, {0, 30, 60, 22}, L"Windows Optimization"});
  ui::Label label({body, {0, 60, 30, 20}, L"Total Virtual RAM:"});
  ui::Label note(
      {body, {0, 90, 60, 20}, L"a note of many words that wraps", DT_LEFT, false, false, 9, 0xFFFFFFFF, true});
  ui::RichLabel rich({body, {0, 120, 100, 16}, L"<b>IMPORTANT</b>: a long advice that needs several lines"});
  ui::Gauge gauge({body, {0, 140, 60, 22}, 0, 100, 0, false});
  gauge.SetShownText(L"Step 4: Directories");
  ui::CheckGroup group({body, {100, 0, 80, 100}, L"Internet Cleaner..", {L"Erase Internet History Logs."}});
  CaptionCheck walk("test window");
  walk.Form(form);
  const std::string faults = Listed(walk.Faults());
  for (const char* expected :
       {"button \"Check For Update\"", "check box \"Windows Optimization\"", "label \"Total Virtual RAM:\"",
        "label \"a note of many words that wraps\"", "rich label \"IMPORTANT: a long advice",
        "gauge \"Step 4: Directories\"", "check group title \"Internet Cleaner..\"",
        "check box \"Erase Internet History Logs.\""}) {
    EXPECT_NE(faults.find(std::string("test window: ") + expected), std::string::npos)
        << expected << " not reported; reported:" << faults;
  }
  EXPECT_EQ(faults.find("Too small"), std::string::npos) << "the caption fits" << faults;
}

TEST_F(TextFit, MainWindowWithEveryPage) {
  ForEveryFaceAndScaling(
      [](CaptionCheck& walk) {
        MainWindow form;
        // The longest texts the window shows at run time.
        form.Monitor().TotalRamLabel().SetText(L"134217727 MB ");
        form.Monitor().FreeRamLabel().SetText(L"134217727 MB ");
        form.Monitor().TotalVirtualRamLabel().SetText(L"134217727 MB ");
        form.Monitor().UpTimeLabel().SetText(L"9999 H - 59 M - 59 S");
        form.SpeedUp().LastRunLabel().SetText(L"12/31/2099 11:59:59 PM");
        form.HardDisk().Gauge().SetShownText(L"Step 4: Directories");
        form.HardDisk().StatusLabel().SetText(L"Moving 2147483647 clusters from 2147483647 to 2147483647");
        walk.Form(form);  // every page: hidden pages' controls have their sizes too
      },
      "main window");
  // Closing the window asks the loop to end; later windows must not see that.
  MSG quit;
  ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// The step boxes of the first page stand in one row, left to right in the
// run's order, above "SpeedUp Computer Now"; the hard-disk page's status label
// is centred. At every scaling.
TEST_F(TextFit, StepBoxesInOneRowAboveTheButtonAndTheDiskStatusCentred) {
  for (int dpi : kScalings) {
    ui::SetDpiForTesting(dpi);
    MainWindow form;
    SpeedUpPage& page = form.SpeedUp();
    HWND boxes[] = {page.OptimizationCheck().hwnd(), page.RamBoosterCheck().hwnd(), page.InternetCleanCheck().hwnd(),
                    page.HardDiskCheck().hwnd()};
    HWND parent = ::GetParent(boxes[0]);
    HWND button = ::FindWindowExW(parent, nullptr, nullptr, L"SpeedUp Computer Now");
    ASSERT_TRUE(button) << dpi;
    auto bounds = [parent](HWND w) {
      RECT r;
      ::GetWindowRect(w, &r);
      ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      return r;
    };
    RECT pageRect;
    ::GetClientRect(parent, &pageRect);
    const RECT buttonRect = bounds(button);
    const RECT first = bounds(boxes[0]);
    EXPECT_GE(first.left, 0) << dpi;
    int right = first.left;
    for (HWND box : boxes) {
      const RECT r = bounds(box);
      EXPECT_EQ(r.top, first.top) << dpi;
      EXPECT_GE(r.left, right) << dpi;  // after the box before it, without overlap
      EXPECT_LE(r.bottom, buttonRect.top) << dpi;
      right = r.right;
    }
    EXPECT_LE(right, pageRect.right) << dpi;
    EXPECT_EQ(form.HardDisk().StatusLabel().Alignment(), static_cast<UINT>(DT_CENTER)) << dpi;
  }
  MSG quit;
  ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

TEST_F(TextFit, OptimisationWindow) {
  ForEveryFaceAndScaling(
      [](CaptionCheck& walk) {
        OptimizationWindow form;
        walk.Form(form);
      },
      "optimisation window");
}

TEST_F(TextFit, AdviceDialog) {
  ForEveryFaceAndScaling(
      [](CaptionCheck& walk) {
        AdviceDialog dialog;
        walk.Form(dialog);
      },
      "advice dialog");
}

TEST_F(TextFit, UpdateProgressDialog) {
  ForEveryFaceAndScaling(
      [](CaptionCheck& walk) {
        UpgradeProgressDialog dialog;
        walk.Form(dialog);
      },
      "update dialog");
}

// The box of the running thread, walked from inside its modal loop, then closed.
CaptionCheck* boxWalk = nullptr;

HWND ThreadMessageBox() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(w, name, 64);
        if (std::wstring(name) != ui::kMessageBoxClass || !::IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(TextFit, MessageBoxes) {
  struct Case {
    const wchar_t* text;
    ui::MessageKind kind;
    ui::MessageButtons buttons;
  } cases[] = {
      {L"Now", ui::MessageKind::Plain, ui::MessageButtons::Ok},
      {L"Kestralix managed to free 123456 MB of RAM.", ui::MessageKind::Information, ui::MessageButtons::Ok},
      {L"A newer version is available. Would you like to update now?", ui::MessageKind::Confirmation,
       ui::MessageButtons::YesNo},
      {L"You have already optimized your computer in the last hour.\r\nDo you want to optimize it again?",
       ui::MessageKind::Warning, ui::MessageButtons::YesNo},
      {L"Cannot delete C:\\Users\\Someone\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\"
       L"ABCDEFGH\\a-very-long-file-name-without-any-blank.html: access denied, the file is in use by another "
       L"program. Close the browser and try again.",
       ui::MessageKind::Error, ui::MessageButtons::Ok},
  };
  ForEveryFaceAndScaling(
      [&cases](CaptionCheck& walk) {
        for (const Case& c : cases) {
          boxWalk = &walk;
          ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
            HWND box = ThreadMessageBox();
            if (!box) return;
            ::KillTimer(nullptr, id);
            if (auto* form = dynamic_cast<ui::Form*>(ui::Window::FromHandle(box))) boxWalk->Form(*form);
            ::PostMessageW(box, WM_CLOSE, 0, 0);
          });
          ui::ShowMessage(c.text, c.kind, c.buttons);
          boxWalk = nullptr;
        }
      },
      "message box");
}

// Where each child of a window lies in its parent, by handle.
std::map<HWND, RECT> ChildRects(HWND top) {
  std::map<HWND, RECT> rects;
  ::EnumChildWindows(
      top,
      [](HWND w, LPARAM p) -> BOOL {
        RECT r;
        ::GetWindowRect(w, &r);
        ::MapWindowPoints(nullptr, ::GetParent(w), reinterpret_cast<POINT*>(&r), 2);
        (*reinterpret_cast<std::map<HWND, RECT>*>(p))[w] = r;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&rects));
  return rects;
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%ld, %ld)-(%ld, %ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

RECT WindowRect(HWND hwnd) {
  RECT r;
  ::GetWindowRect(hwnd, &r);
  return r;
}

// The children of ours that do not lie where their design bounds put them at
// dpi; a combo box's height is the system's (the closed box's), not the one given.
std::vector<std::string> OffDesign(HWND top, int dpi) {
  std::vector<std::string> off;
  for (const auto& [hwnd, rect] : ChildRects(top)) {
    const ui::Window* window = ui::Window::FromHandle(hwnd);
    if (!window) continue;
    const ui::Bounds b = ui::Scale(window->DesignBounds(), dpi);
    RECT expected{b.x, b.y, b.x + b.width, b.y + b.height};
    if (dynamic_cast<const ui::ComboBox*>(window)) expected.bottom = rect.bottom;
    if (window->Dpi() != dpi || !(rect == expected))
      off.push_back(Narrow(TextOf(hwnd)) + " at " + std::to_string(window->Dpi()) + " DPI: " + Describe(rect) +
                    ", designed " + Describe(expected));
  }
  return off;
}

// What Windows does on a move to a monitor at dpi: asks the window's size
// there, then suggests a rectangle of that size where the window now lies.
RECT MoveToMonitorAt(ui::Form& form, int dpi, POINT to) {
  SIZE size{};
  EXPECT_TRUE(::SendMessageW(form.hwnd(), WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)));
  RECT suggested{to.x, to.y, to.x + size.cx, to.y + size.cy};
  ::SendMessageW(form.hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  return suggested;
}

int CaptionFontHeight(HWND form) {
  LOGFONTW lf{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(form, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfHeight;
}

// Each top-level window moved across monitors at 125, 150 and 200 % and back
// to 100 %: at each stop it takes the suggested rectangle, lays every child out
// from its design at that scale (not from the size it had at the last one) and
// fits its texts; back home, every child is exactly where it was.
TEST_F(TextFit, EachWindowMovedToOtherScalesAndBack) {
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<ui::Form>()>>> windows = {
      {"main window", [] { return std::make_unique<MainWindow>(); }},
      {"optimisation window", [] { return std::make_unique<OptimizationWindow>(); }},
      {"advice dialog", [] { return std::make_unique<AdviceDialog>(); }},
      {"update dialog", [] { return std::make_unique<UpgradeProgressDialog>(); }},
  };
  const std::vector<std::vector<int>> trips = {{120}, {144}, {192}, {144, 120}, {120, 144, 192}};
  ui::SetDpiForTesting(96);
  for (const auto& [name, make] : windows) {
    for (const std::vector<int>& trip : trips) {
      std::string route = std::string(name) + " at 96";
      for (int dpi : trip) route += " -> " + std::to_string(dpi);
      SCOPED_TRACE(route + " -> 96 DPI");
      std::unique_ptr<ui::Form> form = make();
      const RECT home = WindowRect(form->hwnd());
      const std::map<HWND, RECT> before = ChildRects(form->hwnd());
      ASSERT_FALSE(before.empty());
      ASSERT_TRUE(OffDesign(form->hwnd(), 96).empty());

      for (int dpi : trip) {
        SCOPED_TRACE("at " + std::to_string(dpi));
        const RECT away = MoveToMonitorAt(*form, dpi, {home.left + 1920, home.top + dpi});
        EXPECT_EQ(form->Dpi(), dpi);
        EXPECT_TRUE(WindowRect(form->hwnd()) == away)
            << Describe(WindowRect(form->hwnd())) << ", suggested " << Describe(away);
        EXPECT_EQ(CaptionFontHeight(form->hwnd()), -::MulDiv(10, dpi, 72));
        const std::vector<std::string> off = OffDesign(form->hwnd(), dpi);
        EXPECT_TRUE(off.empty()) << "children off their design:" << Listed(off);
        CaptionCheck walk(std::string(name) + " at " + std::to_string(dpi) + " DPI");
        walk.Form(*form);
        EXPECT_TRUE(walk.Faults().empty()) << "captions that do not fit:" << Listed(walk.Faults());
      }

      const RECT back = MoveToMonitorAt(*form, 96, {home.left, home.top});
      EXPECT_TRUE(back == home) << "suggested " << Describe(back) << " for " << Describe(home);
      EXPECT_TRUE(WindowRect(form->hwnd()) == home) << Describe(WindowRect(form->hwnd()));
      EXPECT_EQ(CaptionFontHeight(form->hwnd()), -::MulDiv(10, 96, 72));
      const std::map<HWND, RECT> after = ChildRects(form->hwnd());
      for (const auto& [hwnd, rect] : before) {
        ASSERT_TRUE(after.count(hwnd)) << Narrow(TextOf(hwnd)) << " is gone";
        EXPECT_TRUE(after.at(hwnd) == rect)
            << Narrow(TextOf(hwnd)) << " came back at " << Describe(after.at(hwnd)) << ", was at " << Describe(rect);
      }
    }
  }
  MSG quit;
  ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Two windows on monitors at different scales each keep their own; the second
// moved to the scale the first already has still takes the rectangle Windows
// suggests, and so does a window told its own DPI again.
TEST_F(TextFit, TwoWindowsKeepTheirOwnScale) {
  ui::SetDpiForTesting(96);
  OptimizationWindow first;
  AdviceDialog second;
  const RECT secondHome = WindowRect(second.hwnd());

  MoveToMonitorAt(first, 144, {1920, 0});
  EXPECT_EQ(first.Dpi(), 144);
  EXPECT_EQ(second.Dpi(), 96);
  std::vector<std::string> off = OffDesign(first.hwnd(), 144);
  EXPECT_TRUE(off.empty()) << "first window:" << Listed(off);
  off = OffDesign(second.hwnd(), 96);
  EXPECT_TRUE(off.empty()) << "second window, left where it was:" << Listed(off);
  EXPECT_TRUE(WindowRect(second.hwnd()) == secondHome);
  EXPECT_EQ(CaptionFontHeight(first.hwnd()), -::MulDiv(10, 144, 72));
  EXPECT_EQ(CaptionFontHeight(second.hwnd()), -::MulDiv(10, 96, 72));

  const RECT suggested = MoveToMonitorAt(second, 144, {2000, 300});
  EXPECT_EQ(second.Dpi(), 144);
  EXPECT_TRUE(WindowRect(second.hwnd()) == suggested) << Describe(WindowRect(second.hwnd()));
  off = OffDesign(second.hwnd(), 144);
  EXPECT_TRUE(off.empty()) << "second window:" << Listed(off);

  RECT again = suggested;
  ::OffsetRect(&again, 50, 60);
  ::SendMessageW(second.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&again));
  EXPECT_TRUE(WindowRect(second.hwnd()) == again) << Describe(WindowRect(second.hwnd()));
  EXPECT_EQ(first.Dpi(), 144);
}

// A window hidden while its monitor's scale changed, and so never told, takes
// the scale it shows at when it is shown again.
TEST_F(TextFit, AHiddenWindowTakesItsMonitorsScaleWhenShown) {
  ui::SetDpiForTesting(96);
  AdviceDialog dialog;
  ui::SetDpiForTesting(144);  // what Windows now answers for the window
  dialog.Show();
  EXPECT_EQ(dialog.Dpi(), 144);
  const std::vector<std::string> off = OffDesign(dialog.hwnd(), 144);
  EXPECT_TRUE(off.empty()) << "children off their design:" << Listed(off);
  const RECT after = WindowRect(dialog.hwnd());  // where its onShow put it
  EXPECT_EQ(after.right - after.left, ui::Scale(dialog.DesignBounds().width, 144));
  EXPECT_EQ(after.bottom - after.top, ui::Scale(dialog.DesignBounds().height, 144));
  dialog.Hide();
}

}  // namespace
}  // namespace kx
