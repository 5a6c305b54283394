// The weekly task's definition as the scheduler gets it, its name and what
// bringing it in step does.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "unattended/WeeklyTaskDefinition.h"

namespace kx {
namespace {

// Finds part anywhere in text, so each check below pins a fragment and not the whole definition.
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The fourth field of WeeklyTaskTime is the weekday, 0 for Sunday, as the Sunday element below
// shows.
TEST(WeeklyTaskDefinition, WeeklyForTheUserWithLeastPrivilege) {
  const std::wstring xml = WeeklyTaskDefinition(L"C:\\Program Files\\Kestralix Free\\Kestralix.exe", {2026, 12, 13, 0});
  for (const wchar_t* part : {
           // This fragment spans two elements with their line break and indentation, so it also
           // pins the layout; the start time is always noon on the first run's date.
           L"<Enabled>true</Enabled>\r\n      <StartBoundary>2026-12-13T12:00:00</StartBoundary>",
           L"<ScheduleByWeek>",
           L"<DaysOfWeek><Sunday /></DaysOfWeek>",
           L"<WeeksInterval>1</WeeksInterval>",
           L"<LogonType>InteractiveToken</LogonType>",
           L"<RunLevel>LeastPrivilege</RunLevel>",
           L"<StartWhenAvailable>true</StartWhenAvailable>",
           L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
           L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
           L"<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
           L"<Command>C:\\Program Files\\Kestralix Free\\Kestralix.exe</Command>",
           L"<Arguments>/run</Arguments>",
           L"<WorkingDirectory>C:\\Program Files\\Kestralix Free\\</WorkingDirectory>",
       })
    EXPECT_TRUE(Contains(xml, part)) << std::string(part, part + std::wcslen(part));
  // Neither a stored password nor an account of its own.
  EXPECT_FALSE(Contains(xml, L"<UserId>"));
  // No password can be in the definition, whatever its case in the element name.
  EXPECT_FALSE(Contains(xml, L"Password"));
}

TEST(WeeklyTaskDefinition, DayAndDateFollowTheFirstRun) {
  struct Case {
    WeeklyTaskTime first;
    const wchar_t* day;
    const wchar_t* start;
  };
  // Each case pairs a date with its weekday number (1 Monday, 6 Saturday, 4 Thursday); the day
  // element and the start date must follow the given first run.
  const Case cases[] = {
      {{2027, 1, 4, 1}, L"<Monday />", L"2027-01-04T12:00:00"},
      {{2026, 2, 28, 6}, L"<Saturday />", L"2026-02-28T12:00:00"},
      {{2026, 12, 31, 4}, L"<Thursday />", L"2026-12-31T12:00:00"},
  };
  for (const Case& c : cases) {
    const std::wstring xml = WeeklyTaskDefinition(L"D:\\K\\Kestralix.exe", c.first);
    // On failure, the weekday number is streamed so the failing row can be told apart.
    EXPECT_TRUE(Contains(xml, c.day)) << c.first.weekday;
    EXPECT_TRUE(Contains(xml, c.start)) << c.first.weekday;
  }
}

TEST(WeeklyTaskDefinition, PathIsEscapedAsXml) {
  // The ampersand, apostrophe and angle brackets must each come out as an entity, in both the
  // command and the working folder derived from it.
  const std::wstring xml = WeeklyTaskDefinition(L"C:\\Tom & Jerry's <tools>\\Kestralix.exe", {2026, 1, 1, 4});
  EXPECT_TRUE(Contains(xml, L"<Command>C:\\Tom &amp; Jerry&apos;s &lt;tools&gt;\\Kestralix.exe</Command>"));
  EXPECT_TRUE(Contains(xml, L"<WorkingDirectory>C:\\Tom &amp; Jerry&apos;s &lt;tools&gt;\\</WorkingDirectory>"));
  // Double quotes are escaped too, and an empty path escapes to an empty string.
  EXPECT_EQ(XmlEscape(L"a\"b"), L"a&quot;b");
  EXPECT_EQ(XmlEscape(L""), L"");
}

// The schema's path limit: up to 260 characters register, one more is refused
// with a message that says what to do.
TEST(WeeklyTaskDefinition, ProgramPathWithinTheSchedulersLimit) {
  const std::wstring exe = L"\\Kestralix.exe";
  // Three characters of drive plus the filler plus the file name add up to exactly kMaxTaskPath.
  const std::wstring longest = L"C:\\" + std::wstring(kMaxTaskPath - 3 - exe.size(), L'a') + exe;
  ASSERT_EQ(longest.size(), kMaxTaskPath);
  EXPECT_TRUE(Contains(WeeklyTaskDefinition(longest, {2026, 1, 1, 4}), L"<Command>" + longest + L"</Command>"));
  try {
    // A longer path must throw TaskPathTooLong; a different exception type would fail the test by
    // escaping it.
    WeeklyTaskDefinition(L"C:\\a" + longest.substr(2), {2026, 1, 1, 4});
    ADD_FAILURE() << "a path of 261 characters was taken";
  } catch (const TaskPathTooLong& e) {
    // The message must name the limit so the user knows what to shorten.
    EXPECT_NE(std::string(e.what()).find("260 characters"), std::string::npos) << e.what();
  }
}

TEST(WeeklyTaskName, OnePerUser) {
  // Names from two identifiers that differ only in their last digit must still differ, so each
  // user gets a task of their own.
  const std::wstring first = WeeklyTaskName(L"S-1-5-21-1004336348-1177238915-682003330-1001");
  const std::wstring second = WeeklyTaskName(L"S-1-5-21-1004336348-1177238915-682003330-1002");
  EXPECT_NE(first, second);
  EXPECT_EQ(first, L"Kestralix Free S-1-5-21-1004336348-1177238915-682003330-1001");
  // Nothing a task name may not hold (a "\" would make it a folder).
  EXPECT_EQ(first.find_first_of(L"\\/:*?\"<>|"), std::wstring::npos);
}

TEST(WeeklyStart, KeptAsADateWhoseWeekdayFollows) {
  struct Case {
    const wchar_t* text;
    int weekday;  // -1: not a date
  };
  // Leap rules: 2024-02-29 is taken and 2023-02-29 refused; month 13, day 00, an unpadded day,
  // slashes or a letter in the year are all refused.
  const Case cases[] = {{L"2026-12-13", 0},  {L"2027-01-04", 1},  {L"2024-02-29", 4},  {L"2000-03-01", 3},
                        {L"2100-02-28", 0},  {L"2023-02-29", -1}, {L"2026-13-01", -1}, {L"2026-12-1", -1},
                        {L"2026/12/13", -1}, {L"", -1},           {L"2026-12-00", -1}, {L"20x6-12-13", -1}};
  for (const Case& c : cases) {
    const auto start = ParseWeeklyStart(c.text);
    ASSERT_EQ(start.has_value(), c.weekday >= 0) << std::string(c.text, c.text + std::wcslen(c.text));
    if (!start) continue;
    EXPECT_EQ(start->weekday, c.weekday) << std::string(c.text, c.text + std::wcslen(c.text));
    // Parsing and printing must round-trip to the very same text, zero padding included.
    EXPECT_EQ(WeeklyStartText(*start), c.text);
  }
}

// Brought in step at every start, on whatever day: the weekday and start stay
// those of the first registration.
TEST(NextWeeklyTaskStep, KeepsTheFirstRegistrationsWeekday) {
  using Action = WeeklyTaskStep::Action;
  const WeeklyTaskTime sunday{2026, 12, 13, 0}, tuesday{2026, 12, 15, 2}, friday{2027, 1, 8, 5};
  const std::wstring here = L"C:\\K\\Kestralix.exe", moved = L"D:\\K\\Kestralix.exe";
  const WeeklyRegistration kept{sunday, here};
  struct Case {
    bool wanted;
    std::optional<WeeklyRegistration> kept;
    std::wstring program;
    bool taskRegistered;
    WeeklyTaskTime today;
    Action action;
    WeeklyTaskTime first;
  };
  // Without a kept registration, today becomes the first run; with one, Sunday stays first even on
  // Friday. Register is chosen when the program moved or the scheduler no longer has the task,
  // Keep otherwise, and Remove whenever the box is not ticked.
  const Case cases[] = {
      {true, std::nullopt, here, false, sunday, Action::Register, sunday},   // ticked today
      {true, std::nullopt, here, true, tuesday, Action::Register, tuesday},  // kept by an older version: none
      {true, kept, here, true, tuesday, Action::Keep, sunday},
      {true, kept, here, true, friday, Action::Keep, sunday},
      {true, kept, moved, true, friday, Action::Register, sunday},  // the program moved
      {true, kept, here, false, friday, Action::Register, sunday},  // the scheduler lost it
      {false, kept, here, true, friday, Action::Remove, {}},
      {false, std::nullopt, here, false, friday, Action::Remove, {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    const WeeklyTaskStep step = NextWeeklyTaskStep(c.wanted, c.kept, c.program, c.taskRegistered, c.today);
    EXPECT_EQ(step.action, c.action) << "row " << row;
    // Remove carries no registration worth checking, so those rows test only the action.
    if (c.action != Action::Remove) {
      EXPECT_EQ(WeeklyStartText(step.registration.first), WeeklyStartText(c.first)) << "row " << row;
      EXPECT_EQ(step.registration.first.weekday, c.first.weekday) << "row " << row;
      EXPECT_EQ(step.registration.program, c.program) << "row " << row;
    }
    ++row;
  }
}

}  // namespace
}  // namespace kx
