/*
 * Produces the task scheduler XML for the weekly task, the per-user task name and the yyyy-mm-dd
 * start date, which is formatted and parsed back with its weekday taken from the Gregorian
 * calendar. NextWeeklyTaskStep compares the box, the kept registration, the current program path
 * and whether the task exists. It decides whether the scheduler needs a registration, a removal or
 * nothing at all. A registration reuses the kept first date, so the weekly day of the trigger
 * stays fixed.
 */
#include "unattended/WeeklyTaskDefinition.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "ui/DecimalText.h"

namespace kx {
namespace {

// For example, 1900 is not a leap year, 2000 is, and 2024 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in 1..12; ParseWeeklyStart checks this before calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// 0 Sunday .. 6 Saturday, in the Gregorian calendar.
int Weekday(int year, int month, int day) {
  static constexpr std::array<int, 12> kMonthOffset = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so the leap day falls at that
  // year's end. For 2024-01-01 the year becomes 2023, and 2023+505−20+5+0+1 = 2514, and 2514 % 7 =
  // 1, which is Monday.
  if (month < 3) --year;
  return (year + year / 4 - year / 100 + year / 400 + kMonthOffset[static_cast<std::size_t>(month - 1)] + day) % 7;
}

// The digits of text[from, from + count) as a number; nothing when any is no digit.
std::optional<int> Digits(std::wstring_view text, std::size_t from, std::size_t count) {
  int value = 0;
  // The caller keeps from + count within the text; ParseWeeklyStart ensures this by requiring
  // exactly ten characters first.
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = value * 10 + (text[i] - L'0');
  }
  return value;
}

}  // namespace

TaskPathTooLong::TaskPathTooLong()
    : std::runtime_error(
          "The weekly speed-up cannot be registered: the path of Kestralix.exe is longer than the Windows task "
          "scheduler allows (260 characters). Move the program to a folder with a shorter path and tick the box "
          "again.") {}

std::wstring XmlEscape(std::wstring_view text) {
  // Each of the five XML-special characters becomes its entity and every other character is
  // copied, so "a&b" becomes "a&amp;b". This escaping keeps a path containing & or quotes valid
  // inside the XML elements.
  static constexpr std::pair<wchar_t, const wchar_t*> kEntities[] = {
      {L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}, {L'"', L"&quot;"}, {L'\'', L"&apos;"}};
  std::wstring escaped;
  for (wchar_t c : text) {
    const auto* entity =
        std::find_if(std::begin(kEntities), std::end(kEntities), [c](const auto& e) { return e.first == c; });
    if (entity != std::end(kEntities)) {
      escaped += entity->second;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::wstring WeeklyTaskDefinition(std::wstring_view program, const WeeklyTaskTime& first) {
  static constexpr std::array<const wchar_t*, 7> kDays = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                                          L"Thursday", L"Friday", L"Saturday"};
  // The throw happens before any XML is built, so the caller reaches neither the SID lookup nor
  // the scheduler.
  if (program.size() > kMaxTaskPath) throw TaskPathTooLong();
  // The task starts at noon local time on the first date, for example "2024-01-01T12:00:00".
  const std::wstring start = WeeklyStartText(first) + L"T12:00:00";
  // The folder runs up to and including the last backslash, so C:\Tools\a.exe gives C:\Tools\.
  // With no backslash, npos + 1 wraps to 0 and the folder is empty.
  const std::wstring_view folder = program.substr(0, program.find_last_of(L'\\') + 1);
  // The % 7 keeps a non-negative weekday within the seven day names.
  const wchar_t* day = kDays[static_cast<std::size_t>(first.weekday % 7)];
  // Inside a trigger the schema wants its elements in order: Enabled, then
  // StartBoundary. Version 1.3 (Windows 7 and later) is the schema's.
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.3\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo>\r\n"
             L"    <Author>Kestralix Free</Author>\r\n"
             L"    <Description>Runs the Kestralix Free speed-up once a week.</Description>\r\n"
             L"  </RegistrationInfo>\r\n"
             L"  <Triggers>\r\n"
             L"    <CalendarTrigger>\r\n"
             L"      <Enabled>true</Enabled>\r\n"
             L"      <StartBoundary>") +
         start +
         L"</StartBoundary>\r\n"
         L"      <ScheduleByWeek>\r\n"
         L"        <DaysOfWeek><" +
         day +
         L" /></DaysOfWeek>\r\n"
         L"        <WeeksInterval>1</WeeksInterval>\r\n"
         L"      </ScheduleByWeek>\r\n"
         L"    </CalendarTrigger>\r\n"
         L"  </Triggers>\r\n"
         L"  <Principals>\r\n"
         L"    <Principal id=\"Author\">\r\n"
         L"      <LogonType>InteractiveToken</LogonType>\r\n"
         L"      <RunLevel>LeastPrivilege</RunLevel>\r\n"
         L"    </Principal>\r\n"
         L"  </Principals>\r\n"
         L"  <Settings>\r\n"
         L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         // Both default to true: a laptop on battery at noon would never run.
         L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         L"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
         L"    <Enabled>true</Enabled>\r\n"
         L"    <ExecutionTimeLimit>PT4H</ExecutionTimeLimit>\r\n"
         L"  </Settings>\r\n"
         L"  <Actions Context=\"Author\">\r\n"
         L"    <Exec>\r\n"
         L"      <Command>" +
         XmlEscape(program) +
         L"</Command>\r\n"
         L"      <Arguments>/run</Arguments>\r\n"
         L"      <WorkingDirectory>" +
         XmlEscape(folder) +
         L"</WorkingDirectory>\r\n"
         L"    </Exec>\r\n"
         L"  </Actions>\r\n"
         L"</Task>\r\n";
}

// Each SID gets its own task name, so users who share the machine do not overwrite one another's
// tasks.
std::wstring WeeklyTaskName(std::wstring_view userSid) { return L"Kestralix Free " + std::wstring(userSid); }

std::wstring WeeklyStartText(const WeeklyTaskTime& first) {
  // The output has the fixed layout that ParseWeeklyStart reads back.
  return DecimalText(first.year, 4) + L'-' + DecimalText(first.month, 2) + L'-' + DecimalText(first.day, 2);
}

std::optional<WeeklyTaskTime> ParseWeeklyStart(std::wstring_view text) {
  // Any other layout is refused: "2024-1-5", for example, has eight characters.
  if (text.size() != 10 || text[4] != L'-' || text[7] != L'-') return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  // Digits rejects signs and spaces, so every parsed part is non-negative.
  if (!year || !month || !day || *year < 1601 || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  return WeeklyTaskTime{*year, *month, *day, Weekday(*year, *month, *day)};
}

// Worked cases: an unticked box gives Remove. A ticked box with no kept pair registers from today.
// A moved program or a vanished task registers again from the kept first date. Otherwise the
// result is Keep.
WeeklyTaskStep NextWeeklyTaskStep(bool wanted, const std::optional<WeeklyRegistration>& kept, std::wstring_view program,
                                  bool taskRegistered, const WeeklyTaskTime& today) {
  using Action = WeeklyTaskStep::Action;
  if (!wanted) return {Action::Remove, {}};
  if (!kept) return {Action::Register, {today, std::wstring(program)}};
  if (kept->program != program || !taskRegistered) return {Action::Register, {kept->first, std::wstring(program)}};
  return {Action::Keep, *kept};
}

}  // namespace kx
