// Shared set-up for tests that drive the real program: no instance left over,
// no settings of an earlier test, and the throwaway program folder.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "ProgramDriver.h"

namespace kx::test {

inline constexpr wchar_t kSettingsKey[] = L"Software\\KestralixFree";
inline constexpr wchar_t kOtherSettingsKey[] = L"Software\\KestrelFree";
inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // A program left running by an earlier failure would take every start over.
    for (HWND w : FindTopWindows(L"KestralixEx")) {
      ::PostMessageW(w, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(WaitUntil([] { return FindTopWindows(L"KestralixEx").empty(); }));
    DeleteKeyTree(kSettingsKey);
    DeleteKeyTree(kOtherSettingsKey);
    HKEY run;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
      ::RegDeleteValueW(run, L"KestralixEX");
      ::RegCloseKey(run);
    }
  }
  // Waits until the program's window is shown and its first showing has run.
  static HWND StartShown(Program& program) {
    HWND main = program.MainWindow();
    EXPECT_TRUE(WaitUntil([&] { return main && ::IsWindowVisible(main); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return main;
  }
  ProgramFolder folder;
};

}  // namespace kx::test
