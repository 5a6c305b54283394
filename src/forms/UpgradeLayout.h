// Design-time layout of the online update's progress dialog: positions in
// pixels at 96 DPI, relative to the client area (380 x 124).
#pragma once

#include "ui/Window.h"

namespace kx::forms::upgrade {

using ui::Bounds;

inline constexpr int kClientWidth = 380;
inline constexpr int kClientHeight = 124;

inline constexpr Bounds kLabel{16, 14, 348, 20};  // "Updating to the latest version, please wait ..."
inline constexpr Bounds kGauge{16, 42, 348, 22};
// The button strip along the bottom, with "Cancel" at its right end.
inline constexpr Bounds kButtonStrip{0, 76, kClientWidth, 48};
inline constexpr Bounds kCancelButton{kClientWidth - 86 - 14, 10, 86, 28};

// The gauge's glint: a band this wide crosses the filled part in kGlintSweepMs,
// then the gauge rests for kGlintPauseMs.
inline constexpr int kGlintWidth = 48;
inline constexpr unsigned kGlintSweepMs = 900;
inline constexpr unsigned kGlintPauseMs = 2000;
inline constexpr unsigned kGlintFrameMs = 40;

}  // namespace kx::forms::upgrade
