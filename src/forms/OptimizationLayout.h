// Design-time layout of the optimisation window (OptimizationWindow): positions in pixels
// at 96 DPI, relative to the client area (468 x 269) or to the group box or
// panel that holds the control.
#pragma once

#include "ui/Window.h"

namespace kx::forms::opt {

using ui::Bounds;

inline constexpr int kClientWidth = 468;
inline constexpr int kClientHeight = 269;

// Upper part: the group box across the top, a white panel inside it.
inline constexpr Bounds kGroupBox{1, 1, 466, 165};
inline constexpr Bounds kInnerPanel{2, 24, 462, 139};
// "Now optimizing, please wait ...": up to the picture, which paints over
// anything under it; the text steps its size down where a face is wider.
inline constexpr Bounds kPleaseWaitLabel{8, 32, 256, 26};
inline constexpr Bounds kGauge{8, 67, 252, 20};
inline constexpr Bounds kPicture{462 - 198, 0, 198, 139};  // aligned right in the panel

// Lower part: the icon and the note beside it.
inline constexpr Bounds kIcon{8, 184, 25, 25};
inline constexpr Bounds kNoteLabel{48, 184, 385, 73};

// Fonts (Arial), in pixels at 96 DPI.
inline constexpr int kPleaseWaitFontPixels = 19;
inline constexpr int kNoteFontPixels = 11;

}  // namespace kx::forms::opt
