// The weekly speed-up's task in the system's task scheduler, registered and
// removed through the scheduler's interface, and the Options box of the real
// program that keeps it in step.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "AppFixture.h"
#include "unattended/WeeklyTask.h"

namespace kx::test {
namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Wine's task scheduler registers the task and keeps its registration data and
// settings, but drops the calendar trigger, the principal's logon type and run
// level, and the program action's command: those are checked on Windows only.
bool SchedulerKeepsTheWholeDefinition() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

// What any scheduler keeps of the task: its registration data and settings.
void ExpectOurTask(const std::wstring& xml) {
  EXPECT_TRUE(Contains(xml, L"<Author>Kestralix Free</Author>")) << std::string(xml.begin(), xml.end());
  EXPECT_TRUE(Contains(xml, L"<Description>Runs the Kestralix Free speed-up once a week.</Description>"));
  EXPECT_TRUE(Contains(xml, L"<StartWhenAvailable>true</StartWhenAvailable>"));
  EXPECT_TRUE(Contains(xml, L"<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"));
}

class WeeklyTask : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(SetWeeklySpeedUpTask(false, L""));
  }
  void TearDown() override {
    SetWeeklySpeedUpTask(false, L"");
    ::SetEnvironmentVariableW(L"KX_TEST_TODAY", nullptr);
  }
  static std::wstring Kept(const wchar_t* name) { return ReadRegString(kSettingsKey, name); }
};

TEST_F(WeeklyTask, RegisteredForTheUserWeeklyWithTheRunSwitch) {
  const std::wstring program = L"C:\\Program Files\\Kestralix Free\\Kestralix.exe";
  ASSERT_TRUE(SetWeeklySpeedUpTask(true, program));
  const auto xml = WeeklySpeedUpTaskXml();
  ASSERT_TRUE(xml);
  ExpectOurTask(*xml);
  // Registered again (the program folder moved): replaced, not refused.
  ASSERT_TRUE(SetWeeklySpeedUpTask(true, L"D:\\Kestralix.exe"));
  ASSERT_TRUE(WeeklySpeedUpTaskXml());
  if (SchedulerKeepsTheWholeDefinition()) {
    EXPECT_TRUE(Contains(*xml, program));
    EXPECT_TRUE(Contains(*xml, L"<Arguments>/run</Arguments>"));
    EXPECT_TRUE(Contains(*xml, L"<LogonType>InteractiveToken</LogonType>"));
    EXPECT_TRUE(Contains(*xml, L"<RunLevel>LeastPrivilege</RunLevel>"));
    EXPECT_TRUE(Contains(*xml, L"<ScheduleByWeek>"));
    EXPECT_TRUE(Contains(WeeklySpeedUpTaskXml().value_or(L""), L"D:\\Kestralix.exe"));
  }
  ASSERT_TRUE(SetWeeklySpeedUpTask(false, L""));
  EXPECT_FALSE(WeeklySpeedUpTaskXml());
  EXPECT_TRUE(SetWeeklySpeedUpTask(false, L""));  // removing what is not there
}

TEST_F(WeeklyTask, OptionsBoxRegistersAndRemovesTheTask) {
  Program program(folder.Exe());
  HWND main = StartShown(program);
  HWND box = FindChild(main, L"Run the speed-up once a week", L"Button");
  ASSERT_TRUE(box);
  EXPECT_FALSE(IsChecked(box));  // unticked by default
  EXPECT_FALSE(WeeklySpeedUpTaskXml());
  Click(box);
  ASSERT_TRUE(WaitUntil([] { return WeeklySpeedUpTaskXml().has_value(); }));
  ExpectOurTask(WeeklySpeedUpTaskXml().value_or(L""));
  if (SchedulerKeepsTheWholeDefinition()) {
    EXPECT_TRUE(Contains(WeeklySpeedUpTaskXml().value_or(L""), folder.Exe()));
  }
  Click(box);
  ASSERT_TRUE(WaitUntil([] { return !WeeklySpeedUpTaskXml().has_value(); }));
  Click(box);
  ASSERT_TRUE(WaitUntil([] { return WeeklySpeedUpTaskXml().has_value(); }));
  program.Close();
  EXPECT_EQ(ReadRegString(kSettingsKey, L"WeeklySpeedUp"), L"TRUE");
}

// One task per user, named with the user's SID: another user's is another task.
TEST_F(WeeklyTask, RegisteredUnderTheUsersOwnName) {
  const std::wstring sid = CurrentUserSid();
  ASSERT_EQ(sid.rfind(L"S-1-", 0), 0u) << std::string(sid.begin(), sid.end());
  ASSERT_TRUE(SetWeeklySpeedUpTask(true, L"C:\\K\\Kestralix.exe"));
  EXPECT_TRUE(WeeklySpeedUpTaskXml(WeeklyTaskName(sid)));
  EXPECT_FALSE(WeeklySpeedUpTaskXml(kSharedWeeklyTaskName));
  EXPECT_FALSE(WeeklySpeedUpTaskXml(WeeklyTaskName(L"S-1-5-21-1-2-3-1001")));
}

// Started on other days, in its folder or moved, with the task there or lost:
// the weekday and start stay those of the day the box was ticked.
TEST_F(WeeklyTask, WeekdayAndStartStayThoseOfTheFirstRegistration) {
  ::SetEnvironmentVariableW(L"KX_TEST_TODAY", L"2026-12-13");  // a Sunday
  {
    Program program(folder.Exe());
    HWND box = FindChild(StartShown(program), kWeeklyBoxCaption, L"Button");
    ASSERT_TRUE(box);
    Click(box);
    ASSERT_TRUE(WaitUntil([] { return WeeklySpeedUpTaskXml().has_value(); }));
    program.Close();
  }
  EXPECT_EQ(Kept(L"WeeklySpeedUpStart"), L"2026-12-13");
  EXPECT_EQ(Kept(L"WeeklySpeedUpProgram"), folder.Exe());

  ProgramFolder moved;
  struct Case {
    const wchar_t* today;
    bool taskLost;
    const ProgramFolder& from;
  };
  const Case cases[] = {{L"2026-12-16", false, folder},
                        {L"2026-12-19", true, folder},
                        {L"2027-01-05", false, moved},
                        {L"2027-01-07", true, moved}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.today, c.today + 10) << (c.taskLost ? ", task lost" : ""));
    ::SetEnvironmentVariableW(L"KX_TEST_TODAY", c.today);
    if (c.taskLost) {
      ASSERT_TRUE(SetWeeklySpeedUpTask(false, L""));
    }
    Program program(c.from.Exe());
    StartShown(program);
    // Registered again only when lost or moved; then the start's bringing in
    // step has run once these hold.
    EXPECT_TRUE(
        WaitUntil([&] { return WeeklySpeedUpTaskXml().has_value() && Kept(L"WeeklySpeedUpProgram") == c.from.Exe(); }));
    program.Close();  // waits for the start's bringing in step
    EXPECT_EQ(Kept(L"WeeklySpeedUpStart"), L"2026-12-13");
    if (SchedulerKeepsTheWholeDefinition()) {
      const std::wstring xml = WeeklySpeedUpTaskXml().value_or(L"");
      EXPECT_TRUE(Contains(xml, L"2026-12-13T12:00:00"));
      EXPECT_TRUE(Contains(xml, L"<Sunday />"));
      EXPECT_TRUE(Contains(xml, c.from.Exe()));
    }
  }
  EXPECT_EQ(ReadRegString(kSettingsKey, L"WeeklySpeedUp"), L"TRUE");
}

TEST_F(WeeklyTask, RestoredSettingBringsTheTaskInStep) {
  struct Case {
    const wchar_t* stored;
    bool taskBefore;
    bool taskAfter;
  };
  const Case cases[] = {{L"TRUE", false, true}, {L"FALSE", true, false}, {nullptr, true, false}};
  for (const Case& c : cases) {
    DeleteKeyTree(kSettingsKey);
    WriteRegDword(kSettingsKey, L"FormVersion", 4);
    if (c.stored) WriteRegString(kSettingsKey, L"WeeklySpeedUp", c.stored);
    ASSERT_TRUE(SetWeeklySpeedUpTask(c.taskBefore, L"C:\\Elsewhere\\Kestralix.exe"));
    Program program(folder.Exe());
    StartShown(program);
    EXPECT_TRUE(WaitUntil([&] { return WeeklySpeedUpTaskXml().has_value() == c.taskAfter; }))
        << (c.stored ? "stored" : "none");
    if (c.taskAfter && SchedulerKeepsTheWholeDefinition()) {
      EXPECT_TRUE(Contains(WeeklySpeedUpTaskXml().value_or(L""), folder.Exe()));
    }
    program.Close();
  }
}

}  // namespace
}  // namespace kx::test
