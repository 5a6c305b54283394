#include "unattended/WeeklyTaskDefinition.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "ui/DecimalText.h"

namespace kx {

std::wstring XmlEscape(std::wstring_view text) {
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
  const std::wstring start =
      DecimalText(first.year, 4) + L'-' + DecimalText(first.month, 2) + L'-' + DecimalText(first.day, 2) + L"T12:00:00";
  const std::wstring_view folder = program.substr(0, program.find_last_of(L'\\') + 1);
  const wchar_t* day = kDays[static_cast<std::size_t>(first.weekday % 7)];
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo>\r\n"
             L"    <Author>Kestralix Free</Author>\r\n"
             L"    <Description>Runs the Kestralix Free speed-up once a week.</Description>\r\n"
             L"  </RegistrationInfo>\r\n"
             L"  <Triggers>\r\n"
             L"    <CalendarTrigger>\r\n"
             L"      <StartBoundary>") +
         start +
         L"</StartBoundary>\r\n"
         L"      <Enabled>true</Enabled>\r\n"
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
         L"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
         L"    <ExecutionTimeLimit>PT4H</ExecutionTimeLimit>\r\n"
         L"    <Enabled>true</Enabled>\r\n"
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

}  // namespace kx
