// Design-time layout of the advice dialog (AdviceDialog): positions in pixels at
// 96 DPI, relative to the client area (529 x 143).
#pragma once

#include "ui/Window.h"

namespace kx::forms::warn {

using ui::Bounds;

inline constexpr int kClientWidth = 529;
inline constexpr int kClientHeight = 143;

// Down to just above the buttons: room for a fifth line, as the first one
// wraps in a wider face, and for the taller lines of a coarse scaling.
inline constexpr Bounds kRichLabel{22, 19, 487, 82};
inline constexpr Bounds kYesButton{22, 106, 193, 25};
inline constexpr Bounds kNoButton{324, 106, 185, 25};

// The rich label's font: 13 pixels at 96 DPI is 10 points.
inline constexpr int kRichLabelPoints = 10;

}  // namespace kx::forms::warn
