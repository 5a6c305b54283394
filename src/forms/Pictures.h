// The pictures of the windows, drawn at run time so that they scale and need
// no image files.
#pragma once

#include <windows.h>

namespace kx::forms {

// The product logo of the main window's top panel.
void DrawLogo(HDC dc, const RECT& rc);
// The thin decoration line under the memory figures.
void DrawDecoration(HDC dc, const RECT& rc);

}  // namespace kx::forms
