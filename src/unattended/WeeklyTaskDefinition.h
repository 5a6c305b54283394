// The weekly task's definition in the task scheduler's own XML form, its name
// and the choice of what a bringing in step does. Made here, platform-neutral,
// so its every part is tested on every build; the scheduler takes the
// definition as it is (WeeklyTask.h).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

struct WeeklyTaskTime {
  int year = 2026, month = 1, day = 1;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// The scheduler's schema allows paths of up to 260 characters for the program
// and its folder (pathType).
inline constexpr std::size_t kMaxTaskPath = 260;

// A program path the scheduler would refuse; the text says what to do.
class TaskPathTooLong : public std::runtime_error {
 public:
  TaskPathTooLong();
};

// Once a week from `first`, on its weekday at noon local time; one missed (the
// PC off, the user signed out) runs as soon as it can, never two at once, and
// on battery as on mains (the run is light work).
// The user's own token, least privilege: nothing runs while the user is
// signed out, no password is stored, no administrator's rights are asked for.
// program: the full path of Kestralix.exe, started with "/run" in its folder;
// a path longer than kMaxTaskPath throws TaskPathTooLong.
std::wstring WeeklyTaskDefinition(std::wstring_view program, const WeeklyTaskTime& first);

// Text for XML element content: & < > " ' as entities.
std::wstring XmlEscape(std::wstring_view text);

// The task's name in the scheduler's root folder, one per user of the PC (a
// name there is machine-wide, and only its owner may replace or remove it).
// userSid: the user's SID as text ("S-1-5-21-...").
std::wstring WeeklyTaskName(std::wstring_view userSid);

// The date as the settings keep the first registration's start ("2026-12-13"),
// and back; nothing for a text that is no such date. The weekday follows the date.
std::wstring WeeklyStartText(const WeeklyTaskTime& first);
std::optional<WeeklyTaskTime> ParseWeeklyStart(std::wstring_view text);

// What the settings keep of the registered task: its first start and the
// program it starts.
struct WeeklyRegistration {
  WeeklyTaskTime first;
  std::wstring program;
};

// What bringing the scheduler in step with the box does.
struct WeeklyTaskStep {
  enum class Action { Keep, Register, Remove };
  Action action = Action::Keep;
  WeeklyRegistration registration;  // with Register: what to register and keep
};

// The task keeps the weekday and start of its first registration: a new start
// (today) only when there is no registration kept; registered again only when
// the program moved or the scheduler lost the task. An unticked box removes it.
WeeklyTaskStep NextWeeklyTaskStep(bool wanted, const std::optional<WeeklyRegistration>& kept, std::wstring_view program,
                                  bool taskRegistered, const WeeklyTaskTime& today);

}  // namespace kx
