// Layouts are designed at 96 DPI. Each top-level window is shown at the DPI of
// the monitor it is on (the program is per-monitor aware), and every control
// is scaled by its own top-level window's DPI, which ui::Window keeps
// (Window::Dpi, Window::Scale).
#pragma once

#include <windows.h>

#include "ui/Window.h"

namespace kx::ui {

inline constexpr int kDesignDpi = 96;

// v at 96 DPI, in pixels at dpi.
int Scale(int v, int dpi);
Bounds Scale(const Bounds& b, int dpi);

// The DPI Windows shows a window at (GetDpiForWindow); for null, or where that
// call is missing (before Windows 10 1607), the system's.
int WindowDpi(HWND hwnd);

// For tests: every window reads dpi from the system, as on a machine whose
// monitors are all at it; 0 gives back the system's own answers.
void SetDpiForTesting(int dpi);

}  // namespace kx::ui
