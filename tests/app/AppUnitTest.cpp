// Path, drive-list, settings-word and registry routines of the application
// shell, and the tray icon's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ProgramDriver.h"
#include "platform/FormStorage.h"
#include "app/MainWindow.h"
#include "app/StartupEntry.h"
#include "platform/Paths.h"
#include "ui/TrayBar.h"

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
    case L'A':
      return DRIVE_REMOVABLE;
    case L'C':
    case L'D':
      return DRIVE_FIXED;
    case L'E':
      return DRIVE_CDROM;
    case L'Z':
      return DRIVE_REMOTE;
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
  } cases[] = {{L"TRUE", true}, {L"yes", true}, {L"Y", true}, {L"y", true}, {L"False", false},
               {L"no", false},  {L"N", false},  {L"1", {}},   {L"", {}},    {L"TRUE ", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(FormStorage::ParseFlag(c.text), c.expected) << testing::PrintToString(std::wstring(c.text));
}

// A text another copy of the program writes too (the last-run stamp): what
// the other copy stored since this store last read or wrote it is taken over,
// never written back over; when both changed, the settle rule decides.
TEST(FormStorage, TakesOverWhatAnotherCopyStoredMeanwhile) {
  const std::wstring path = L"Software\\KestralixFreeStorageTest";
  struct Case {
    const char* name;
    DWORD storedVersion;
    bool ownChanges, othersWrite;
    const wchar_t* expected;  // in the control after the save, and stored
  } cases[] = {
      {"another copy wrote", 4, false, true, L"theirs"},
      {"both wrote: the settle rule", 4, true, true, L"own|theirs"},
      {"only this copy wrote", 4, true, false, L"own"},
      {"an older version's value is written over", 3, true, false, L"own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DeleteKeyTree(path);
    test::WriteRegDword(path, L"FormVersion", c.storedVersion);
    test::WriteRegString(path, L"Text", L"first");
    std::wstring control = L"design";
    FormStorage storage(HKEY_CURRENT_USER, path, 4);
    storage.Add(
        FormStorage::TextItem{L"Text", [&] { return control; }, [&](const std::wstring& t) { control = t; },
                              [](const std::wstring& own, const std::wstring& stored) { return own + L"|" + stored; }});
    storage.Restore();
    EXPECT_EQ(control, c.storedVersion < 4 ? L"design" : L"first");
    if (c.ownChanges) control = L"own";
    if (c.othersWrite) test::WriteRegString(path, L"Text", L"theirs");
    storage.Save();
    EXPECT_EQ(control, c.expected);
    EXPECT_EQ(test::ReadRegString(path, L"Text"), c.expected);
    // Saved again with nothing new: stays.
    storage.Save();
    EXPECT_EQ(test::ReadRegString(path, L"Text"), c.expected);
  }
  test::DeleteKeyTree(path);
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

// The icon's pixels, top row first, as 0x00RRGGBB.
std::vector<DWORD> IconPixels(const UniqueIcon& icon, int size) {
  std::vector<DWORD> pixels(static_cast<size_t>(size) * size);
  ICONINFO info{};
  if (!icon || !::GetIconInfo(icon.get(), &info)) return {};
  UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, color.get(), 0, size, pixels.data(), &bi, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  for (DWORD& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

int WhitePixels(const std::vector<DWORD>& pixels) {
  return static_cast<int>(std::count(pixels.begin(), pixels.end(), DWORD{0xFFFFFF}));
}

TEST(TrayIcon, PrintsEveryPercentageAndNothingWithoutAFigure) {
  constexpr int kSize = 16;
  const auto hundred = IconPixels(ui::TrayBar::DrawIcon(100, kSize), kSize);
  const auto ninetyNine = IconPixels(ui::TrayBar::DrawIcon(99, kSize), kSize);
  const auto none = IconPixels(ui::TrayBar::DrawIcon(std::nullopt, kSize), kSize);
  const auto zero = IconPixels(ui::TrayBar::DrawIcon(0, kSize), kSize);
  ASSERT_FALSE(hundred.empty());
  ASSERT_FALSE(none.empty());
  // 100 is printed as itself, not as 99.
  EXPECT_NE(hundred, ninetyNine);
  EXPECT_GT(WhitePixels(hundred), 0);
  EXPECT_GT(WhitePixels(zero), 0);
  // Without a figure: no digits, and no filled bar either.
  EXPECT_EQ(WhitePixels(none), 0);
  EXPECT_NE(none, zero);
  const auto filled = [](const std::vector<DWORD>& pixels) {
    return std::count(pixels.begin(), pixels.end(), DWORD{0x3CC864}) +  // the green of 30 % and more
           std::count(pixels.begin(), pixels.end(), DWORD{0xE6503C});   // the red below
  };
  EXPECT_EQ(filled(none), 0);
  EXPECT_GT(filled(hundred), 0);
}

}  // namespace
}  // namespace kx
