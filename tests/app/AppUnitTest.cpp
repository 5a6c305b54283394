// Path, drive-list, settings-word and registry routines of the application shell.
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "app/FormStorage.h"
#include "app/Main.h"
#include "app/StartupEntry.h"
#include "platform/Paths.h"

namespace kx {
namespace {

TEST(AddTrailingBackslash, AppendsOnlyWhenMissing) {
  EXPECT_EQ(AddTrailingBackslash(L"C:\\Temp"), L"C:\\Temp\\");
  EXPECT_EQ(AddTrailingBackslash(L"C:\\Temp\\"), L"C:\\Temp\\");
  EXPECT_EQ(AddTrailingBackslash(L""), L"\\");
}

TEST(ToExtendedPath, LiftsTheLengthLimitOfFullPathsOnly) {
  EXPECT_EQ(ToExtendedPath(L"C:\\Temp\\x"), L"\\\\?\\C:\\Temp\\x");
  EXPECT_EQ(ToExtendedPath(L"C:/Temp/x"), L"\\\\?\\C:\\Temp\\x");  // "/" is no separator in that form
  EXPECT_EQ(ToExtendedPath(L"\\\\server\\share\\x"), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(ToExtendedPath(L"\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
  EXPECT_EQ(ToExtendedPath(L"relative\\x"), L"relative\\x");
  EXPECT_EQ(ToExtendedPath(L""), L"");
}

// Drives: removable A:, fixed C: and D:, CD E:, network Z:.
UINT FakeDriveType(const wchar_t* root) {
  switch (root[0]) {
    case L'A': return DRIVE_REMOVABLE;
    case L'C':
    case L'D': return DRIVE_FIXED;
    case L'E': return DRIVE_CDROM;
    case L'Z': return DRIVE_REMOTE;
  }
  return DRIVE_NO_ROOT_DIR;
}
constexpr DWORD kMask = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25);

TEST(DriveList, ListsRemovableAndFixedDrivesInLetterOrder) {
  EXPECT_EQ(ListDrives(kMask, FakeDriveType), (std::vector<std::wstring>{L"A:\\", L"C:\\", L"D:\\"}));
  // A letter whose bit is clear is never asked about.
  EXPECT_EQ(ListDrives(1u << 2, FakeDriveType), (std::vector<std::wstring>{L"C:\\"}));
  EXPECT_TRUE(ListDrives(0, FakeDriveType).empty());
}

TEST(DriveList, SelectsTheWindowsDriveWhenListed) {
  auto drives = ListDrives(kMask, FakeDriveType);
  EXPECT_EQ(DriveToSelect(drives, L"D:\\WINDOWS"), 2);
  EXPECT_EQ(DriveToSelect(drives, L"d:\\windows"), 2);
  EXPECT_EQ(DriveToSelect(drives, L"E:\\WINDOWS"), 0);  // not listed: first entry
  EXPECT_EQ(DriveToSelect({L"C:\\", L"D:\\"}, L"C:\\Windows"), 0);
  EXPECT_EQ(DriveToSelect({}, L"C:\\Windows"), 0);
}

TEST(FormStorage, ReadsTrueAndFalseWordsInAnyCase) {
  struct Case {
    const wchar_t* text;
    std::optional<bool> expected;
  } cases[] = {{L"TRUE", true}, {L"yes", true}, {L"Y", true},   {L"y", true},    {L"False", false},
               {L"no", false},  {L"N", false},  {L"1", {}},     {L"", {}},       {L"TRUE ", {}}};
  for (const auto& c : cases) EXPECT_EQ(FormStorage::ParseFlag(c.text), c.expected) << testing::PrintToString(std::wstring(c.text));
}

class StartupEntryTest : public testing::Test {
 protected:
  static constexpr wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  void SetUp() override { DeleteValue(); }
  void TearDown() override { DeleteValue(); }
  void DeleteValue() {
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      ::RegDeleteValueW(key, L"KxUnitTest");
      ::RegCloseKey(key);
    }
  }
};

TEST_F(StartupEntryTest, WritesDeletesAndReportsWhatItDid) {
  EXPECT_FALSE(SetStartupEntry(HKEY_CURRENT_USER, L"", L"x", L"Run", true));
  EXPECT_TRUE(SetStartupEntry(HKEY_CURRENT_USER, L"KxUnitTest", L"\"C:\\A B\\K.exe\" -MINI", L"Run", true));
  EXPECT_EQ(test::ReadRegString(kRun, L"KxUnitTest"), L"\"C:\\A B\\K.exe\" -MINI");
  EXPECT_TRUE(RegValueExists(L"HKCU", std::wstring(L"\\") + kRun, L"KxUnitTest"));
  EXPECT_TRUE(SetStartupEntry(HKEY_CURRENT_USER, L"KxUnitTest", L"", L"Run", false));
  EXPECT_FALSE(RegValueExists(L"HKCU", std::wstring(L"\\") + kRun, L"KxUnitTest"));
  // Deleting what is not there reports false and changes nothing.
  EXPECT_FALSE(SetStartupEntry(HKEY_CURRENT_USER, L"KxUnitTest", L"", L"Run", false));
}

TEST(RegValueExists, KeyAloneOrKeyAndValue) {
  test::DeleteKeyTree(L"Software\\KxUnitTestKey");
  EXPECT_FALSE(RegValueExists(L"HKCU", L"\\Software\\KxUnitTestKey", L""));
  test::WriteRegDword(L"Software\\KxUnitTestKey", L"FormVersion", 4);
  EXPECT_TRUE(RegValueExists(L"HKCU", L"\\Software\\KxUnitTestKey", L""));
  EXPECT_TRUE(RegValueExists(L"HKCU", L"\\Software\\KxUnitTestKey", L"FormVersion"));
  EXPECT_FALSE(RegValueExists(L"HKCU", L"\\Software\\KxUnitTestKey", L"Other"));
  // Any root name but "HKCU" means the machine's hive.
  EXPECT_FALSE(RegValueExists(L"hkcu", L"\\Software\\KxUnitTestKey", L"FormVersion"));
  test::DeleteKeyTree(L"Software\\KxUnitTestKey");
}

TEST(StartupCommand, QuotesThePath) {
  EXPECT_EQ(StartupCommand(L"C:\\Program Files\\Kestralix\\Kestralix.exe"),
            L"\"C:\\Program Files\\Kestralix\\Kestralix.exe\" -MINI");
}

}  // namespace
}  // namespace kx
