// The Options page's "Run the speed-up once a week": the box and the
// scheduler's task kept in step.
#pragma once

#include <memory>

#include "ui/Controls.h"

namespace kx {

class WeeklySpeedUpOption {
 public:
  // The box on page at bounds, unticked until the settings are restored.
  WeeklySpeedUpOption(HWND page, const ui::Bounds& bounds);

  // The box, whose state the settings keep.
  ui::CheckBox& Box() { return *box_; }
  // Registers or removes the task as the box says. On a failure the user
  // asked for (reportFailure) the box shows what the scheduler holds and an
  // error box says why; a failure at start is silent.
  void Sync(bool reportFailure);

 private:
  std::unique_ptr<ui::CheckBox> box_;
};

}  // namespace kx
