/*
 * Builds the monitor panel's controls and runs its 500 ms tick. Each tick reads the memory figures
 * into the labels and the tray bar, sweeps or sets the free-memory bar, then runs the idle rule
 * and applies its result to the indicator and the "Now" message. Start arms both the first sweep
 * and the timer. Two guards keep ticks that fire under an open message box from opening another
 * box.
 */
#include "monitor/MonitorPanel.h"

#include "forms/MainLayout.h"
#include "monitor/MonitorTestSource.h"
#include "monitor/SystemFigures.h"
#include "monitor/CpuUsageSampler.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

namespace kx {
namespace {
namespace layout = forms::main;
}  // namespace

MonitorPanel::MonitorPanel(CreateArgs args) : args_(std::move(args)) {
  HWND top = args_.topPanel;
  // Each figure is a muted caption beside a value label that starts at "0", placed on the row the
  // layout gives.
  auto figure = [top](int row, const wchar_t* caption, Figure& f) {
    f.caption = std::make_unique<ui::Label>(
        ui::Label::CreateArgs{top, layout::kFigureLabel(row), caption, DT_LEFT, false, false, 9, ui::skin::kMutedText});
    f.value = std::make_unique<ui::Label>(ui::Label::CreateArgs{top, layout::kFigureValue(row), L"0", DT_LEFT, true});
  };
  figure(0, L"Total RAM:", totalRam_);
  figure(1, L"Free RAM:", freeRam_);
  figure(2, L"Total Virtual RAM:", totalVirtual_);
  figure(3, L"Windows Up Time:", upTime_);
  freeRamBar_ = std::make_unique<ui::Bar3D>(ui::Bar3D::CreateArgs{top, layout::kFreeRamBar});
  freeRamBarCaption_ = std::make_unique<ui::Label>(
      ui::Label::CreateArgs{top, layout::kFreeRamBarCaption, L"Free Ram", DT_CENTER, true, true, 8});
  idleIndicator_ = std::make_unique<ui::Led>(ui::Led::CreateArgs{args_.statusStrip, layout::kIdleIndicator});
  // The interval is the test's TickMs when set, else 500 ms.
  tickTimer_ = std::make_unique<ui::Timer>(monitortest::TickIntervalMs(500), [this] { Tick(); });
}

void MonitorPanel::Start() {
  freeRamBar_->SetValue(0);
  // Pending makes the next tick sweep the bar up from 0 instead of setting it directly.
  sweep_ = Sweep::Pending;
  tickTimer_->SetEnabled(true);
}

void MonitorPanel::SetTicking(bool ticking) { tickTimer_->SetEnabled(ticking); }

void MonitorPanel::Tick() {
  ui::TrayBar& tray = *args_.tray;
  MonitorTexts figures = ReadMonitorTexts();
  totalRam_.value->SetText(figures.totalRam);
  freeRam_.value->SetText(figures.freeRam);
  totalVirtual_.value->SetText(figures.totalVirtual);
  upTime_.value->SetText(figures.upTime);
  if (figures.freePercent) {
    tray.SetPosition(*figures.freePercent);
  } else {
    tray.ClearPosition();  // no invented figure in the tray
  }
  // The sweep runs message processing, so further ticks can arrive while it runs; the Running
  // state makes them return at once.
  if (sweep_ != Sweep::None) {
    SweepFreeRamBar();
  } else if (tray.HasPosition()) {
    freeRamBar_->SetValue(tray.Position());
  }

  IdleInputs inputs;
  inputs.autoSpeedChecked = args_.autoSpeedUpChecked();
  // Memory that cannot be read does not count as scarce.
  inputs.freePercent = tray.HasPosition() ? tray.Position() : 100;
  inputs.secondsSinceLastRun = args_.secondsSinceLastRun;
  // The sample is taken only when the rule reaches its last test, so an unchecked option or ample
  // memory costs no processor read.
  inputs.cpuUsagePercent = [] {
    TakeCpuSample();
    return CpuUsage(0) * 100.0;
  };
  IdleTickResult result;
  try {
    result = idleRule_.Tick(inputs);
  } catch (const std::exception& e) {
    // The sampler's error ends the tick with the count and the indicator as
    // they were; ticks go on under the box, so only one box is ever open.
    if (auto open = tickErrorGuard_.TryOpen()) ui::Application::Instance().HandleException(ui::ExceptionText(e));
    return;
  }
  // The early returns of the rule give MakeInactive; Leave changes nothing.
  if (result.led == LedAction::MakeInactive) idleIndicator_->SetActive(false);
  if (result.led == LedAction::MakeActive) idleIndicator_->SetActive(true);
  if (result.showNow) {
    if (auto open = nowMessageGuard_.TryOpen()) {
      ui::ShowMessage(kIdleNowMessage, ui::MessageKind::Plain, ui::MessageButtons::Ok);
    }
  }
}

void MonitorPanel::SweepFreeRamBar() {
  if (sweep_ == Sweep::Running) return;  // a sweep is already running further down the stack
  sweep_ = Sweep::Running;
  // Without a tray figure the target is -1 and the loop does not run, leaving the bar at 0.
  const int target = args_.tray->HasPosition() ? args_.tray->Position() : -1;
  for (int value = 0; value <= target; ++value) {
    freeRamBar_->SetValue(value);
    // Each step lets the window repaint and handle input; 10 ms per step makes a sweep to 100 take
    // about a second.
    if (!ui::ProcessMessages()) break;  // the program is ending
    ::Sleep(10);
  }
  sweep_ = Sweep::None;
}

}  // namespace kx
