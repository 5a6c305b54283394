#include "ui/Dpi.h"

#include <windows.h>

namespace kx::ui {
namespace {
int g_dpi = 0;

int SystemDpi() {
  // GetDpiForSystem exists from Windows 10 1607; older systems and Wine builds
  // without it answer through the screen's device context.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  if (HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
    if (auto fn =
            reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void*>(::GetProcAddress(user, "GetDpiForSystem")))) {
      if (UINT dpi = fn()) return static_cast<int>(dpi);
    }
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}
}  // namespace

int Dpi() {
  if (g_dpi == 0) g_dpi = SystemDpi();
  return g_dpi;
}

void SetDpi(int dpi) { g_dpi = dpi > 0 ? dpi : 96; }

int Scale(int v) { return ::MulDiv(v, Dpi(), 96); }

Bounds Scale(const Bounds& b) { return {Scale(b.x), Scale(b.y), Scale(b.width), Scale(b.height)}; }

}  // namespace kx::ui
