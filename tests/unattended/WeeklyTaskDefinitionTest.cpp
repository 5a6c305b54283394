// The weekly task's definition as the scheduler gets it.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "unattended/WeeklyTaskDefinition.h"

namespace kx {
namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

TEST(WeeklyTaskDefinition, WeeklyForTheUserWithLeastPrivilege) {
  const std::wstring xml = WeeklyTaskDefinition(L"C:\\Program Files\\Kestralix Free\\Kestralix.exe", {2026, 12, 13, 0});
  for (const wchar_t* part : {
           L"<StartBoundary>2026-12-13T12:00:00</StartBoundary>",
           L"<ScheduleByWeek>",
           L"<DaysOfWeek><Sunday /></DaysOfWeek>",
           L"<WeeksInterval>1</WeeksInterval>",
           L"<LogonType>InteractiveToken</LogonType>",
           L"<RunLevel>LeastPrivilege</RunLevel>",
           L"<StartWhenAvailable>true</StartWhenAvailable>",
           L"<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
           L"<Command>C:\\Program Files\\Kestralix Free\\Kestralix.exe</Command>",
           L"<Arguments>/run</Arguments>",
           L"<WorkingDirectory>C:\\Program Files\\Kestralix Free\\</WorkingDirectory>",
       })
    EXPECT_TRUE(Contains(xml, part)) << std::string(part, part + std::wcslen(part));
  // Neither a stored password nor an account of its own.
  EXPECT_FALSE(Contains(xml, L"<UserId>"));
  EXPECT_FALSE(Contains(xml, L"Password"));
}

TEST(WeeklyTaskDefinition, DayAndDateFollowTheFirstRun) {
  struct Case {
    WeeklyTaskTime first;
    const wchar_t* day;
    const wchar_t* start;
  };
  const Case cases[] = {
      {{2027, 1, 4, 1}, L"<Monday />", L"2027-01-04T12:00:00"},
      {{2026, 2, 28, 6}, L"<Saturday />", L"2026-02-28T12:00:00"},
      {{2026, 12, 31, 4}, L"<Thursday />", L"2026-12-31T12:00:00"},
  };
  for (const Case& c : cases) {
    const std::wstring xml = WeeklyTaskDefinition(L"D:\\K\\Kestralix.exe", c.first);
    EXPECT_TRUE(Contains(xml, c.day)) << c.first.weekday;
    EXPECT_TRUE(Contains(xml, c.start)) << c.first.weekday;
  }
}

TEST(WeeklyTaskDefinition, PathIsEscapedAsXml) {
  const std::wstring xml = WeeklyTaskDefinition(L"C:\\Tom & Jerry's <tools>\\Kestralix.exe", {2026, 1, 1, 4});
  EXPECT_TRUE(Contains(xml, L"<Command>C:\\Tom &amp; Jerry&apos;s &lt;tools&gt;\\Kestralix.exe</Command>"));
  EXPECT_TRUE(Contains(xml, L"<WorkingDirectory>C:\\Tom &amp; Jerry&apos;s &lt;tools&gt;\\</WorkingDirectory>"));
  EXPECT_EQ(XmlEscape(L"a\"b"), L"a&quot;b");
  EXPECT_EQ(XmlEscape(L""), L"");
}

}  // namespace
}  // namespace kx
