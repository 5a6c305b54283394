/*
 * A tick box on the options page kept in step with a per-user task in the Windows task scheduler.
 * Two values in the settings key remember the first registration's date and the program path, so
 * later registrations keep the same weekday. BringInStep reads those values, asks the scheduler
 * for the task only when that answer can matter, and lets NextWeeklyTaskStep choose to keep,
 * register or remove. It rewrites the kept values only after the scheduler call succeeds. Sync
 * runs on the calling thread and may report failures, while SyncInBackground runs silently on a
 * worker thread; each of them first joins any earlier worker.
 */
#include "unattended/WeeklySpeedUpOption.h"

#include <windows.h>

#include "platform/Paths.h"
#include "platform/ProductInfo.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"
#include "ui/MessageBox.h"
#include "unattended/WeeklyTask.h"

namespace kx {
namespace {

// Beside the box's own value in the settings key: the first registration's
// start and the program the task starts.
constexpr wchar_t kStartValue[] = L"WeeklySpeedUpStart";
constexpr wchar_t kProgramValue[] = L"WeeklySpeedUpProgram";

// Gives the local date together with its weekday, where wDayOfWeek is 0 for Sunday, the same range
// Weekday produces. Under the test hooks, a value that ParseWeeklyStart rejects falls back to the
// clock.
WeeklyTaskTime Today() {
#ifdef KX_TEST_HOOKS
  // The tests' calendar: KX_TEST_TODAY=<yyyy-mm-dd> stands for the local date.
  wchar_t text[16] = {};
  if (::GetEnvironmentVariableW(L"KX_TEST_TODAY", text, 16) > 0) {
    if (auto today = ParseWeeklyStart(text)) return *today;
  }
#endif
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wDayOfWeek};
}

// Yields nothing unless both values exist and the start parses. A stored "2024-02-30", for
// example, fails to parse, so the next registration starts from today.
std::optional<WeeklyRegistration> KeptRegistration() {
  UniqueKey key = reg::Open(HKEY_CURRENT_USER, kSettingsKey);
  if (!key) return std::nullopt;
  const auto start = reg::ReadString(key.get(), kStartValue);
  const auto program = reg::ReadString(key.get(), kProgramValue);
  const auto first = start ? ParseWeeklyStart(*start) : std::nullopt;
  if (!first || !program) return std::nullopt;
  return WeeklyRegistration{*first, *program};
}

// Writes both values or deletes both, so KeptRegistration always finds the pair complete or
// absent.
void Keep(const std::optional<WeeklyRegistration>& registration) {
  UniqueKey key = reg::Create(HKEY_CURRENT_USER, kSettingsKey);
  if (!key) return;
  if (registration) {
    reg::WriteString(key.get(), kStartValue, WeeklyStartText(registration->first));
    reg::WriteString(key.get(), kProgramValue, registration->program);
  } else {
    reg::DeleteValue(key.get(), kStartValue);
    reg::DeleteValue(key.get(), kProgramValue);
  }
}

// Brings the scheduler in step with the box: the weekday and start of the
// first registration stay, whatever day the program starts on.
bool BringInStep(bool wanted, const std::wstring& program) {
  const std::optional<WeeklyRegistration> kept = KeptRegistration();
  // Querying the scheduler is skipped when nothing is wanted or nothing is kept.
  // NextWeeklyTaskStep returns in those cases before it reads taskRegistered, so the false passed
  // there is never used.
  const bool registered = wanted && kept && WeeklySpeedUpTaskXml().has_value();
  const WeeklyTaskStep step = NextWeeklyTaskStep(wanted, kept, program, registered, Today());
  switch (step.action) {
    case WeeklyTaskStep::Action::Keep:
      return true;
    case WeeklyTaskStep::Action::Register:
      // A registration that fails leaves the previously kept pair untouched.
      if (!SetWeeklySpeedUpTask(true, program, step.registration.first)) return false;
      Keep(step.registration);
      return true;
    case WeeklyTaskStep::Action::Remove:
      if (!SetWeeklySpeedUpTask(false, program)) return false;
      Keep(std::nullopt);
      return true;
  }
  // Reached only for an action value outside the three cases.
  return false;
}

}  // namespace

WeeklySpeedUpOption::WeeklySpeedUpOption(HWND page, const ui::Bounds& bounds) {
  box_ = std::make_unique<ui::CheckBox>(ui::CheckBox::CreateArgs{page, bounds, kWeeklyBoxCaption, false});
  box_->onClick = [this] { Sync(true); };
}

// Joining here means the std::thread is never destroyed while still joinable, which would call
// std::terminate.
WeeklySpeedUpOption::~WeeklySpeedUpOption() { WaitForBackgroundSync(); }

void WeeklySpeedUpOption::WaitForBackgroundSync() {
  if (backgroundSync_.joinable()) backgroundSync_.join();
}

void WeeklySpeedUpOption::SyncInBackground() {
  WaitForBackgroundSync();
  // The box state and the path are captured by value on the calling thread, so the worker never
  // touches the box. Any exception is caught, because one escaping a thread function would end the
  // process.
  backgroundSync_ = std::thread([wanted = box_->Checked(), program = ExecutablePath()] {
    try {
      BringInStep(wanted, program);
    } catch (const std::exception&) {
      // Silent at start; a click on the box says why.
    }
  });
}

void WeeklySpeedUpOption::Sync(bool reportFailure) {
  WaitForBackgroundSync();
  const bool wanted = box_->Checked();
  std::wstring why;
  try {
    if (BringInStep(wanted, ExecutablePath())) return;
  } catch (const TaskPathTooLong& e) {
    why = Widen(e.what());
  }
  if (!reportFailure) return;
  // The box shows what the scheduler holds.
  if (wanted) box_->SetChecked(false);
  if (why.empty()) {
    why = wanted ? L"The weekly speed-up could not be registered with the Windows task scheduler."
                 : L"The weekly speed-up could not be removed from the Windows task scheduler.";
  }
  ui::ShowMessage(why, ui::MessageKind::Error, ui::MessageButtons::Ok);
}

}  // namespace kx
