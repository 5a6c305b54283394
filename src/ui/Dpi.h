// Layouts are designed at 96 DPI; everything on screen is scaled to the
// program's current DPI (the system's at start, the monitor's after a move).
#pragma once

#include "ui/Window.h"

namespace kx::ui {

int Dpi();
void SetDpi(int dpi);
// v at 96 DPI, in pixels at the current DPI.
int Scale(int v);
Bounds Scale(const Bounds& b);

}  // namespace kx::ui
