// Design-time layout of the main window (MainWindow): positions in pixels at
// 96 DPI, relative to the client area (493 x 351) or to the panel or page that
// holds the control.
#pragma once

#include "ui/Window.h"

namespace kx::forms::main {

using ui::Bounds;

inline constexpr int kClientWidth = 493;
inline constexpr int kClientHeight = 351;

// Top panel (white area across the top).
inline constexpr Bounds kTopPanel{0, 0, 493, 169};
inline constexpr Bounds kLogo{0, 2, 200, 165};  // the logo; its size is the disk map's size
inline constexpr Bounds kDecoration{204, 100, 218, 4};
inline constexpr int kFigureLabelX = 210, kFigureValueX = 326, kFigureTop = 10, kFigureStep = 22;
inline constexpr Bounds kFigureLabel(int row) { return {kFigureLabelX, kFigureTop + row * kFigureStep, 116, 20}; }
// From the captions' column up to the free-memory bar: an up-time of a year and
// more, or a large commit limit, still fits in a readable size with a wide
// system font at any scaling.
inline constexpr Bounds kFigureValue(int row) { return {kFigureValueX, kFigureTop + row * kFigureStep, 110, 20}; }
inline constexpr Bounds kFreeRamBar{438, 10, 40, 122};
inline constexpr Bounds kFreeRamBarCaption{426, 137, 64, 24};
inline constexpr Bounds kMoreSoftwareButton{204, 108, 218, 26};
inline constexpr Bounds kCheckUpdateButton{204, 138, 124, 26};
inline constexpr Bounds kHelpButton{332, 138, 90, 26};

// Page control: the tab strip, then the pages below it.
inline constexpr Bounds kTabs{0, 169, 493, 26};
inline constexpr int kPageHeight = 351 - 169 - 26;

// Page "Kestralix".
// The four step boxes in one row, left to right in the run's order, above the
// button; each as wide as its caption in Tahoma needs beside the tick box (a
// wider system font takes a smaller size to fit).
inline constexpr Bounds kRunChecks[] = {{6, 16, 146, 22}, {152, 16, 94, 22}, {246, 16, 116, 22}, {362, 16, 129, 22}};
inline constexpr Bounds kRunCheck(int column) { return kRunChecks[column]; }
inline constexpr Bounds kSpeedUpNow{149, 52, 194, 60};
inline constexpr Bounds kStatusStrip{0, kPageHeight - 30, 493, 30};
inline constexpr Bounds kLastRunCaption{8, 4, 250, 22};
inline constexpr Bounds kLastRunLabel{258, 4, 196, 22};
inline constexpr Bounds kIdleIndicator{464, 7, 16, 16};

// Page "HardDisk SpeedUp".
inline constexpr Bounds kDiskMap{1, 2, 491, 83};
inline constexpr Bounds kDiskStatus{8, 87, 477, 18};
inline constexpr Bounds kDiskGauge{6, 110, 180, 24};
inline constexpr Bounds kDriveList{192, 110, 62, 24};
inline constexpr Bounds kDiskStart{260, 108, 146, 28};
inline constexpr Bounds kDiskCancel{412, 108, 74, 28};

// Page "Internet CleanUp".
// The five boxes stand closer than elsewhere, to leave room for the figures
// of the last clean below them.
inline constexpr Bounds kCleanList{8, 2, 356, 122};
inline constexpr int kCleanListFirstRow = 23, kCleanListRowStep = 19;
inline constexpr Bounds kCleanSummary{8, 126, 478, 30};
inline constexpr Bounds kCleanGauge{370, 58, 116, 24};
inline constexpr Bounds kCleanButton{370, 92, 116, 30};

// Page "Options".
inline constexpr Bounds kOptionCheck(int row) { return {28, 24 + row * 32, 440, 22}; }

// Page "About".
inline constexpr Bounds kAboutLabel{20, 14, 456, 130};

}  // namespace kx::forms::main
