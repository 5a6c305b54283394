#include "unattended/WeeklySpeedUpOption.h"

#include "platform/Paths.h"
#include "ui/MessageBox.h"
#include "unattended/WeeklyTask.h"

namespace kx {

WeeklySpeedUpOption::WeeklySpeedUpOption(HWND page, const ui::Bounds& bounds) {
  box_ = std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, bounds, kWeeklyBoxCaption, false});
  box_->onClick = [this] { Sync(true); };
}

WeeklySpeedUpOption::~WeeklySpeedUpOption() { WaitForBackgroundSync(); }

void WeeklySpeedUpOption::WaitForBackgroundSync() {
  if (backgroundSync_.joinable()) backgroundSync_.join();
}

void WeeklySpeedUpOption::SyncInBackground() {
  WaitForBackgroundSync();
  backgroundSync_ =
      std::thread([wanted = box_->Checked(), program = ExecutablePath()] { SetWeeklySpeedUpTask(wanted, program); });
}

void WeeklySpeedUpOption::Sync(bool reportFailure) {
  WaitForBackgroundSync();
  const bool wanted = box_->Checked();
  if (SetWeeklySpeedUpTask(wanted, ExecutablePath())) return;
  if (!reportFailure) return;
  // The box shows what the scheduler holds.
  if (wanted) box_->SetChecked(false);
  ui::ShowMessage(wanted ? L"The weekly speed-up could not be registered with the Windows task scheduler."
                         : L"The weekly speed-up could not be removed from the Windows task scheduler.",
                  ui::MessageKind::Error, ui::MessageButtons::Ok);
}

}  // namespace kx
