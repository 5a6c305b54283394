// The Options page's "Run the speed-up once a week": the box and the
// scheduler's task kept in step.
#include "app/Main.h"
#include "platform/Paths.h"
#include "ui/MessageBox.h"
#include "unattended/WeeklyTask.h"

namespace kx {

void TMainForm::WireWeeklySpeedUp() {
  CheckWeeklySpeedUp->onClick = [this] { SyncWeeklySpeedUp(true); };
  // The stored setting comes back at the first showing; the task follows it
  // then (a program folder moved since gets the task's path right again).
  auto show = onShow;
  onShow = [this, show] {
    const bool restoring = !SettingsRestored();
    if (show) show();
    if (restoring && SettingsRestored()) SyncWeeklySpeedUp(false);
  };
}

void TMainForm::SyncWeeklySpeedUp(bool reportFailure) {
  const bool wanted = CheckWeeklySpeedUp->Checked();
  if (SetWeeklySpeedUpTask(wanted, ExecutablePath())) return;
  if (!reportFailure) return;
  // The box shows what the scheduler holds.
  if (wanted) CheckWeeklySpeedUp->SetChecked(false);
  ui::ShowMessage(wanted ? L"The weekly speed-up could not be registered with the Windows task scheduler."
                         : L"The weekly speed-up could not be removed from the Windows task scheduler.",
                  ui::MessageKind::Error, ui::MessageButtons::Ok);
}

}  // namespace kx
