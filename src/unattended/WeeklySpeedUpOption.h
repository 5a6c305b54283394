// The Options page's "Run the speed-up once a week": the box and the
// scheduler's task kept in step.
#pragma once

#include <memory>
#include <thread>

#include "ui/Controls.h"

namespace kx {

class WeeklySpeedUpOption {
 public:
  // The box on page at bounds, unticked until the settings are restored.
  WeeklySpeedUpOption(HWND page, const ui::Bounds& bounds);
  // Waits for a start's bringing in step, should it still run.
  ~WeeklySpeedUpOption();

  // The box, whose state the settings keep.
  ui::CheckBox& Box() { return *box_; }
  // Registers or removes the task as the box says. On a failure the user
  // asked for (reportFailure) the box shows what the scheduler holds and an
  // error box says why; a failure at start is silent.
  void Sync(bool reportFailure);
  // The start's silent Sync, on a thread of its own: asking the scheduler can
  // take longer than the whole rest of a start, and the window need not wait
  // for it. A click on the box waits for it before its own.
  void SyncInBackground();

 private:
  void WaitForBackgroundSync();

  std::unique_ptr<ui::CheckBox> box_;
  std::thread backgroundSync_;
};

}  // namespace kx
