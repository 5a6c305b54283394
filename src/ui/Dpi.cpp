#include "ui/Dpi.h"

namespace kx::ui {
namespace {
int g_testDpi = 0;

// Calls of user32 that older systems lack, looked up once.
template <typename Fn>
Fn User32Function(const char* name) {
  HMODULE user = ::GetModuleHandleW(L"user32.dll");
  return user ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user, name))) : nullptr;
}

int SystemDpi() {
  // GetDpiForSystem exists from Windows 10 1607; older systems and Wine builds
  // without it answer through the screen's device context.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto getDpiForSystem = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  if (getDpiForSystem) {
    if (UINT dpi = getDpiForSystem()) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}
}  // namespace

int Scale(int v, int dpi) { return ::MulDiv(v, dpi, kDesignDpi); }

Bounds Scale(const Bounds& b, int dpi) {
  return {Scale(b.x, dpi), Scale(b.y, dpi), Scale(b.width, dpi), Scale(b.height, dpi)};
}

int WindowDpi(HWND hwnd) {
  if (g_testDpi > 0) return g_testDpi;
  // A per-monitor aware window is at its monitor's DPI; 0 for a handle that is
  // not a window.
  // https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-getdpiforwindow
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (hwnd && getDpiForWindow) {
    if (UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

void SetDpiForTesting(int dpi) { g_testDpi = dpi > 0 ? dpi : 0; }

}  // namespace kx::ui
