// The settings kept in the current user's registry and the start-with-Windows
// entry, through the real executable and the real registry of the prefix.
#include <gtest/gtest.h>

#include <thread>

#include "AppFixture.h"

namespace kx::test {
namespace {

// Fixture whose helpers read the program's stored texts; passing exists tells an absent value
// apart from an empty one.
class Settings : public ProgramTest {
 protected:
  std::wstring Value(const wchar_t* name, bool* exists = nullptr) { return ReadRegString(kSettingsKey, name, exists); }
  // The start-with-Windows entry is the value named KestralixEX under the Run key.
  std::wstring RunValue(bool* exists) { return ReadRegString(kRunKey, L"KestralixEX", exists); }
};

TEST_F(Settings, FirstRunWritesEveryValueWithVersionFour) {
  Program program(folder.Exe());
  StartShown(program);
  // Showing the window saves the settings, so polling until FormVersion reads 4 waits for that
  // save before the texts are read.
  EXPECT_TRUE(WaitUntil([] { return ReadRegDword(kSettingsKey, L"FormVersion") == 4; }));
  // Defaults written on a first run: every box TRUE except CheckCleanInternet, and the last-run
  // caption "Never.".
  const std::pair<const wchar_t*, const wchar_t*> expected[] = {
      {L"CheckAutoSpeed_Checked", L"TRUE"},    {L"CheckHardDiskDef_Checked", L"TRUE"},
      {L"CheckRamDef_Checked", L"TRUE"},       {L"CheckCleanInternet_Checked", L"FALSE"},
      {L"CheckStartWithWin_Checked", L"TRUE"}, {L"CheckWinOpt_Checked", L"TRUE"},
      {L"LabelLastTime_Caption", L"Never."}};
  for (const auto& [name, value] : expected)
    EXPECT_EQ(Value(name), value) << testing::PrintToString(std::wstring(name));
}

TEST_F(Settings, OlderVersionRestoresNothingAndIsOverwritten) {
  // A stored version below 4 makes the restore skip every value, so the boxes keep their design
  // state and the save then writes over the old texts.
  WriteRegDword(kSettingsKey, L"FormVersion", 3);
  WriteRegString(kSettingsKey, L"CheckWinOpt_Checked", L"FALSE");
  WriteRegString(kSettingsKey, L"LabelLastTime_Caption", L"01/02/2026 10:00:00");
  Program program(folder.Exe());
  HWND main = StartShown(program);
  EXPECT_TRUE(IsChecked(FindChild(main, L"Windows Optimization")));
  EXPECT_TRUE(FindChild(main, L"Never."));
  EXPECT_EQ(ReadRegDword(kSettingsKey, L"FormVersion"), 4u);
  EXPECT_EQ(Value(L"CheckWinOpt_Checked"), L"TRUE");
  EXPECT_EQ(Value(L"LabelLastTime_Caption"), L"Never.");
}

TEST_F(Settings, StoredWordsSetTheBoxesAndOthersLeaveThem) {
  WriteRegDword(kSettingsKey, L"FormVersion", 4);
  // Words are read in any letter case, so "no" clears the box and "Y" sets it.
  WriteRegString(kSettingsKey, L"CheckWinOpt_Checked", L"no");
  WriteRegString(kSettingsKey, L"CheckCleanInternet_Checked", L"Y");
  WriteRegString(kSettingsKey, L"CheckRamDef_Checked", L"maybe");  // neither word: box keeps its state
  WriteRegString(kSettingsKey, L"LabelLastTime_Caption", L"Some time");
  Program program(folder.Exe());
  HWND main = StartShown(program);
  EXPECT_FALSE(IsChecked(FindChild(main, L"Windows Optimization")));
  EXPECT_TRUE(IsChecked(FindChild(main, L"Internet CleanUp", L"Button")));
  // "maybe" is neither a true nor a false word, so the RAM box keeps its default check.
  EXPECT_TRUE(IsChecked(FindChild(main, L"RAM Booster")));
  EXPECT_TRUE(FindChild(main, L"Some time"));
}

TEST_F(Settings, RunEntryFollowsTheBoxAtClose) {
  bool exists = false;
  {
    Program program(folder.Exe());
    StartShown(program);
    // Closing saves; with the box checked by default, the Run value is created.
    EXPECT_EQ(program.Close(), 0);
  }
  // The command is the quoted executable path followed by -MINI.
  EXPECT_EQ(RunValue(&exists), L"\"" + folder.Exe() + L"\" -MINI");
  EXPECT_TRUE(exists);

  {
    Program program(folder.Exe());
    HWND main = StartShown(program);
    HWND box = FindChild(main, L"Start Kestralix when Windows Startup.");
    ASSERT_TRUE(box);
    Click(box);
    // The box changes only in the window; the registry is still untouched at this point.
    ASSERT_TRUE(WaitUntil([&] { return !IsChecked(box); }));
    // Nothing changes before the window closes.
    RunValue(&exists);
    EXPECT_TRUE(exists);
    EXPECT_EQ(program.Close(), 0);
  }
  RunValue(&exists);
  // Closing with the box cleared deletes the Run value and stores FALSE.
  EXPECT_FALSE(exists);
  EXPECT_EQ(Value(L"CheckStartWithWin_Checked"), L"FALSE");

  // Closing again with the value absent leaves it absent.
  {
    // This start restores FALSE from the registry, so there is nothing to delete at close.
    Program program(folder.Exe());
    StartShown(program);
    EXPECT_EQ(program.Close(), 0);
  }
  RunValue(&exists);
  EXPECT_FALSE(exists);
}

TEST_F(Settings, HiddenRunClosedWithoutShowingKeepsEverything) {
  WriteRegDword(kSettingsKey, L"FormVersion", 4);
  WriteRegString(kSettingsKey, L"CheckWinOpt_Checked", L"FALSE");
  WriteRegString(kSettingsKey, L"CheckStartWithWin_Checked", L"TRUE");
  WriteRegString(kSettingsKey, L"LabelLastTime_Caption", L"a stored stamp");
  // A Run entry pointing elsewhere; it must survive because a hidden run never saves over it.
  WriteRegString(kRunKey, L"KestralixEX", L"\"C:\\Old Place\\Kestralix.exe\" -MINI");
  {
    Program program(folder.Exe(), L"-MINI");
    ASSERT_TRUE(program.MainWindow());
    // There is no event to wait on, so a fixed pause gives the program time to write anything it
    // would.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.Close(), 0);
  }
  EXPECT_EQ(Value(L"CheckWinOpt_Checked"), L"FALSE");
  EXPECT_EQ(Value(L"LabelLastTime_Caption"), L"a stored stamp");
  bool exists = false;
  EXPECT_EQ(RunValue(&exists), L"\"C:\\Old Place\\Kestralix.exe\" -MINI");
}

TEST_F(Settings, ShowingDoesNotSaveWhileTheOtherKeyHoldsAVersion) {
  // With a version stored under the other key, showing the window must not write this key.
  WriteRegDword(kOtherSettingsKey, L"FormVersion", 1);
  Program program(folder.Exe());
  StartShown(program);
  std::this_thread::sleep_for(500ms);
  // exists starts true so the check proves the read found FormVersion absent.
  bool exists = true;
  ReadRegDword(kSettingsKey, L"FormVersion", &exists);
  EXPECT_FALSE(exists);
  // The save when the window closes still happens.
  EXPECT_EQ(program.Close(), 0);
  // The close still writes version 4.
  EXPECT_EQ(ReadRegDword(kSettingsKey, L"FormVersion"), 4u);
}

}  // namespace
}  // namespace kx::test
