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
  void TearDown() override { SetWeeklySpeedUpTask(false, L""); }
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
