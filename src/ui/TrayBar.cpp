#include "ui/TrayBar.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "ui/DecimalText.h"
#include "ui/Skin.h"
#include "ui/WindowMessages.h"

namespace kx::ui {
namespace {
constexpr UINT kIconId = 1;
}  // namespace

TrayBar::TrayBar(const std::wstring& tip) : tip_(tip) {}

TrayBar::~TrayBar() { SetIconVisible(false); }

void TrayBar::SetPosition(int position) {
  position = std::clamp(position, 0, 100);
  if (position == position_ && hasPosition_ && icon_) return;
  position_ = position;
  hasPosition_ = true;
  if (added_) Update(NIM_MODIFY);
}

void TrayBar::ClearPosition() {
  if (!hasPosition_ && icon_) return;
  hasPosition_ = false;
  if (added_) Update(NIM_MODIFY);
}

void TrayBar::SetIconVisible(bool visible) {
  if (visible == added_) return;
  if (visible) {
    // The window that receives the icon's events is made with the first icon:
    // a start with the main window has nothing to do with it before then.
    if (!hwnd()) {
      Create(L"KxTrayBar", WS_POPUP, WS_EX_TOOLWINDOW, tip_, nullptr, {0, 0, 0, 0});
      // Explorer re-creates the tray after a crash; icons must then be added again.
      taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    }
    Update(NIM_ADD);
  } else {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = hwnd();
    nid.uID = kIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
  }
}

void TrayBar::Update(DWORD action) {
  int size = ::GetSystemMetrics(SM_CXSMICON);
  icon_ = DrawIcon(hasPosition_ ? std::optional<int>(position_) : std::nullopt, size > 0 ? size : 16);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = hwnd();
  nid.uID = kIconId;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  nid.uCallbackMessage = WMAPP_TRAY_ICON_EVENT;
  nid.hIcon = icon_.get();
  tip_.copy(nid.szTip, std::size(nid.szTip) - 1);
  if (::Shell_NotifyIconW(action, &nid) && action == NIM_ADD) {
    added_ = true;
    nid.uVersion = NOTIFYICON_VERSION_4;
    currentVersion_ = ::Shell_NotifyIconW(NIM_SETVERSION, &nid) != FALSE;
  }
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
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(popup.get(), flags, at.x, at.y, hwnd(), nullptr));
  ::PostMessageW(hwnd(), WM_NULL, 0, 0);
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
  if (taskbarCreated_ && msg == taskbarCreated_ && added_) {
    added_ = false;
    Update(NIM_ADD);
    return 0;
  }
  return DefaultProc(msg, wp, lp);
}

}  // namespace kx::ui
