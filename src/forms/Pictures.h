// The pictures of the windows, drawn at run time so that they scale (to the
// picture's DPI, which each takes) and need no image files.
#pragma once

#include <windows.h>

namespace kx::forms {

// The product logo of the main window's top panel.
void DrawLogo(HDC dc, const RECT& rc, int dpi);
// The thin decoration line under the memory figures.
void DrawDecoration(HDC dc, const RECT& rc, int dpi);

}  // namespace kx::forms
