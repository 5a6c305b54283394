#include "ui/TrayBar.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "ui/DecimalText.h"
#include "ui/NotifyIconShell.h"
#include "ui/Skin.h"
#include "ui/WindowMessages.h"

namespace kx::ui {
namespace {
constexpr UINT kIconId = 1;

// Whether the last input the icon's menu took was a key: a menu closed with
// Escape hands the keyboard focus back to the notification area.
thread_local bool t_menuInputWasKey = false;

LRESULT CALLBACK MenuInputFilter(int code, WPARAM wp, LPARAM lp) {
  if (code == MSGF_MENU && lp) {
    const UINT message = reinterpret_cast<const MSG*>(lp)->message;
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
      t_menuInputWasKey = true;
    } else if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
               (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK)) {
      t_menuInputWasKey = false;
    }
  }
  return ::CallNextHookEx(nullptr, code, wp, lp);
}
}  // namespace

TrayBar::TrayBar(const std::wstring& tip) : tip_(tip) {}

TrayBar::~TrayBar() { SetIconVisible(false); }

void TrayBar::SetPosition(int position) {
  position = std::clamp(position, 0, 100);
  if (position == position_ && hasPosition_ && icon_) return;
  position_ = position;
  hasPosition_ = true;
  Modify();
}

void TrayBar::ClearPosition() {
  if (!hasPosition_ && icon_) return;
  hasPosition_ = false;
  Modify();
}

void TrayBar::SetIconVisible(bool visible) {
  if (visible == wanted_) return;
  wanted_ = visible;
  if (visible) {
    // The window that receives the icon's events is made with the first icon:
    // a start with the main window has nothing to do with it before then.
    if (!hwnd()) {
      Create(L"KxTrayBar", WS_POPUP, WS_EX_TOOLWINDOW, tip_, nullptr, {0, 0, 0, 0});
      // A restarted Explorer has forgotten every icon and says so with this
      // message. User Interface Privilege Isolation keeps it from a program run
      // as administrator unless the window lets it through (no effect otherwise):
      // https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-changewindowmessagefilterex
      taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
      ::ChangeWindowMessageFilterEx(hwnd(), taskbarCreated_, MSGFLT_ALLOW, nullptr);
    }
    retryDelayMs_ = 0;
    Add();
  } else {
    ::KillTimer(hwnd(), kTrayIconRetryTimer);
    if (inShell_) {
      NOTIFYICONDATAW nid = IconData(0);
      ProgramNotifyIconShell().Notify(NIM_DELETE, nid);
      inShell_ = false;
    }
  }
}

NOTIFYICONDATAW TrayBar::IconData(UINT flags) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = hwnd();
  nid.uID = kIconId;
  nid.uFlags = flags;
  nid.uCallbackMessage = WMAPP_TRAY_ICON_EVENT;
  nid.hIcon = icon_.get();
  tip_.copy(nid.szTip, std::size(nid.szTip) - 1);
  return nid;
}

void TrayBar::Modify() {
  if (!inShell_) return;
  int size = ::GetSystemMetrics(SM_CXSMICON);
  icon_ = DrawIcon(hasPosition_ ? std::optional<int>(position_) : std::nullopt, size > 0 ? size : 16);
  // Under NOTIFYICON_VERSION_4 the shell shows the tip only when asked to.
  NOTIFYICONDATAW nid = IconData(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP);
  ProgramNotifyIconShell().Notify(NIM_MODIFY, nid);
}

void TrayBar::Add() {
  constexpr UINT kFirstRetryMs = 500, kLongestRetryMs = 8000;
  ::KillTimer(hwnd(), kTrayIconRetryTimer);
  if (!wanted_ || inShell_) return;
  int size = ::GetSystemMetrics(SM_CXSMICON);
  icon_ = DrawIcon(hasPosition_ ? std::optional<int>(position_) : std::nullopt, size > 0 ? size : 16);
  NOTIFYICONDATAW nid = IconData(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP);
  if (!ProgramNotifyIconShell().Notify(NIM_ADD, nid)) {
    // The shell is starting or busy (a time-out, or no taskbar yet): try again.
    retryDelayMs_ = retryDelayMs_ == 0 ? kFirstRetryMs : std::min(retryDelayMs_ * 2, kLongestRetryMs);
    ::SetTimer(hwnd(), kTrayIconRetryTimer, retryDelayMs_, nullptr);
    return;
  }
  inShell_ = true;
  retryDelayMs_ = 0;
  // The version goes with every NIM_ADD; the shell forgets it with the icon.
  nid.uVersion = NOTIFYICON_VERSION_4;
  currentVersion_ = ProgramNotifyIconShell().Notify(NIM_SETVERSION, nid) != FALSE;
}

void TrayBar::ShowMenu(POINT at) {
  if (menu.empty()) return;
  UniqueMenu popup(::CreatePopupMenu());
  if (!popup) return;
  for (size_t i = 0; i < menu.size(); ++i) {
    ::AppendMenuW(popup.get(), MF_STRING, i + 1, menu[i].text.c_str());
    if (menu[i].isDefault) ::SetMenuDefaultItem(popup.get(), static_cast<UINT>(i + 1), FALSE);
  }
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the message after it makes the next click reach the menu.
  ::SetForegroundWindow(hwnd());
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY;
  flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  t_menuInputWasKey = false;
  UINT chosen = 0;
  {
    UniqueHook filter(::SetWindowsHookExW(WH_MSGFILTER, MenuInputFilter, nullptr, ::GetCurrentThreadId()));
    chosen = static_cast<UINT>(::TrackPopupMenuEx(popup.get(), flags, at.x, at.y, hwnd(), nullptr));
  }
  ::PostMessageW(hwnd(), WM_NULL, 0, 0);
  // Dismissed from the keyboard: the focus goes back to the icon, where the
  // keyboard user left it (NIM_SETFOCUS, Shell_NotifyIconW's documentation).
  if (chosen == 0 && t_menuInputWasKey && inShell_) {
    NOTIFYICONDATAW nid = IconData(0);
    ProgramNotifyIconShell().Notify(NIM_SETFOCUS, nid);
  }
  if (chosen >= 1 && chosen <= menu.size() && menu[chosen - 1].onClick) menu[chosen - 1].onClick();
}

UniqueIcon TrayBar::DrawIcon(std::optional<int> figure, int size) {
  const int percent = std::clamp(figure.value_or(0), 0, 100);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  WindowDc screen(nullptr);
  UniqueBitmap color(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  UniqueBitmap mask(::CreateBitmap(size, size, 1, 1, nullptr));
  if (!color || !mask) return UniqueIcon();
  {
    UniqueMemDc dc(::CreateCompatibleDC(screen.get()));
    SelectGuard sel(dc.get(), color.get());
    RECT all{0, 0, size, size};
    skin::FillSolid(dc.get(), all, RGB(30, 40, 56));
    int filled = (size - 2) * percent / 100;
    RECT bar{1, size - 1 - filled, size - 1, size - 1};
    COLORREF fill = percent < 30 ? RGB(230, 80, 60) : RGB(60, 200, 100);
    skin::FillSolid(dc.get(), bar, fill);
    skin::FrameRect(dc.get(), all, RGB(160, 175, 195));
    if (figure) {
      // Three digits ("100") take a smaller type to fit the icon's width.
      const std::wstring text = DecimalText(percent);
      const int height = text.size() > 2 ? size * 7 / 16 : size * 9 / 16;
      UniqueFont font(::CreateFontW(-height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                                    0, L"Tahoma"));
      skin::Text(dc.get(), text, all, DT_CENTER | DT_VCENTER | DT_SINGLELINE, RGB(255, 255, 255), font.get());
    }
  }
  // Opaque icon: set every pixel's alpha, since GDI leaves it at zero.
  auto* px = static_cast<DWORD*>(bits);
  for (int i = 0; i < size * size; ++i) px[i] |= 0xFF000000;
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color.get();
  ii.hbmMask = mask.get();
  return UniqueIcon(::CreateIconIndirect(&ii));
}

LRESULT TrayBar::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WMAPP_TRAY_ICON_EVENT) {
    // The event is the low word of lParam in either form; the current form
    // gives the menu's anchor in wParam, the older one leaves the cursor.
    const UINT event = LOWORD(lp);
    POINT at{};
    if (currentVersion_) {
      at = {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
    } else {
      ::GetCursorPos(&at);
    }
    switch (event) {
      case WM_LBUTTONDBLCLK:
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (onDoubleClick) onDoubleClick();
        break;
      case WM_CONTEXTMENU:
        ShowMenu(at);
        break;
      case WM_RBUTTONUP:
        // The current form follows this with WM_CONTEXTMENU.
        if (!currentVersion_) ShowMenu(at);
        break;
    }
    return 0;
  }
  if (msg == WM_TIMER && wp == kTrayIconRetryTimer) {
    Add();
    return 0;
  }
  if (taskbarCreated_ && msg == taskbarCreated_) {
    // Whether or not the old shell had the icon, the new one has none.
    inShell_ = false;
    retryDelayMs_ = 0;
    Add();
    return 0;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
