// The memory monitor of the main window: the figures of the top panel, the
// free-memory bar and the tray icon's figure, and the idle rule with its
// indicator, all driven by one 500 ms tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "monitor/IdleRule.h"
#include "monitor/ModalMessageGuard.h"
#include "ui/Controls.h"
#include "ui/Timer.h"
#include "ui/TrayBar.h"

namespace kx {

class MonitorPanel {
 public:
  struct CreateArgs {
    HWND topPanel = nullptr;      // the figures, the bar and its caption
    HWND statusStrip = nullptr;   // the idle indicator
    ui::TrayBar* tray = nullptr;  // shows the free-memory figure; outlives the panel
    // The idle rule's inputs that other pages own: the "speed up when not
    // busy" option, and the seconds since the last run (nullopt: none).
    std::function<bool()> autoSpeedUpChecked;
    std::function<std::optional<std::int64_t>()> secondsSinceLastRun;
  };
  // The tick waits for Start.
  explicit MonitorPanel(CreateArgs args);
  MonitorPanel(const MonitorPanel&) = delete;
  MonitorPanel& operator=(const MonitorPanel&) = delete;

  // The window is shown: the bar starts empty and sweeps up to the figure at
  // the first tick, and the tick runs.
  void Start();
  // The speed-up run pauses the tick while its optimisation window is up.
  void SetTicking(bool ticking);

  ui::Label& TotalRamLabel() { return *totalRam_.value; }
  ui::Label& FreeRamLabel() { return *freeRam_.value; }
  ui::Label& TotalVirtualRamLabel() { return *totalVirtual_.value; }
  ui::Label& UpTimeLabel() { return *upTime_.value; }

 private:
  struct Figure {
    std::unique_ptr<ui::Label> caption, value;
  };
  enum class Sweep { None, Pending, Running };

  void Tick();
  void SweepFreeRamBar();

  CreateArgs args_;
  Figure totalRam_, freeRam_, totalVirtual_, upTime_;
  std::unique_ptr<ui::Bar3D> freeRamBar_;
  std::unique_ptr<ui::Label> freeRamBarCaption_;
  std::unique_ptr<ui::Led> idleIndicator_;
  std::unique_ptr<ui::Timer> tickTimer_;
  Sweep sweep_ = Sweep::None;
  IdleRule idleRule_;
  ModalMessageGuard nowMessageGuard_;
  ModalMessageGuard tickErrorGuard_;
};

}  // namespace kx
