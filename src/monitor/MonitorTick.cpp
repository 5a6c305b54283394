// The main window's 500 ms tick: memory and up-time figures, the two
// free-memory bars, and the idle rule with its indicator.
#include "app/Main.h"
#include "monitor/SystemFigures.h"
#include "monitor/adCpuUsage.h"
#include "speedup/LastRunStamp.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"

namespace kx {

void TMainForm::UpdateRamTimerTimer() {
  MonitorTexts figures = ReadMonitorTexts();
  TotalMemLabel->SetText(figures.totalRam);
  FreeMemLabel->SetText(figures.freeRam);
  TotalVRamLabel->SetText(figures.totalVirtual);
  FreeVRamLabel->SetText(figures.upTime);
  if (figures.freePercent) {
    TrayProgressBar->SetPosition(*figures.freePercent);
  } else {
    TrayProgressBar->ClearPosition();  // no invented figure in the tray
  }
  if (FreeRamBar->Tag != 0) {
    AnimateFreeRamBar();
  } else if (TrayProgressBar->HasPosition()) {
    FreeRamBar->SetValue(TrayProgressBar->Position());
  }

  IdleInputs inputs;
  inputs.autoSpeedChecked = CheckAutoSpeed->Checked();
  // Memory that cannot be read does not count as scarce.
  inputs.freePercent = TrayProgressBar->HasPosition() ? TrayProgressBar->Position() : 100;
  inputs.secondsSinceLastRun = [this] { return SecondsSinceLastRun(LabelLastTime->Text(), CurrentDateTime()); };
  inputs.cpuUsagePercent = [] {
    TakeCpuSample();
    return CpuUsage(0) * 100.0;
  };
  IdleTickResult result;
  try {
    result = idleRule.Tick(inputs);
  } catch (const std::exception& e) {
    // The sampler's error ends the tick with the count and the indicator as
    // they were; ticks go on under the box, so only one box is ever open.
    if (auto open = tickErrorGuard.TryOpen()) ui::Application::Instance().HandleException(ui::ExceptionText(e));
    return;
  }
  IdleTicks = idleRule.IdleTicks();
  if (result.led == LedAction::MakeInactive) JvLED1->SetActive(false);
  if (result.led == LedAction::MakeActive) JvLED1->SetActive(true);
  if (result.showNow) {
    if (auto open = nowMessageGuard.TryOpen()) {
      ui::ShowMessage(kIdleNowMessage, ui::MessageKind::Plain, ui::MessageButtons::Ok);
    }
  }
}

void TMainForm::AnimateFreeRamBar() {
  if (FreeRamBar->Tag == 2) return;  // a sweep is already running further down the stack
  FreeRamBar->Tag = 2;
  const int target = TrayProgressBar->HasPosition() ? TrayProgressBar->Position() : -1;
  for (int value = 0; value <= target; ++value) {
    FreeRamBar->SetValue(value);
    if (!ui::ProcessMessages()) break;  // the program is ending
    ::Sleep(10);
  }
  FreeRamBar->Tag = 0;
}

}  // namespace kx
