// The monitor tick in the real window: the four figures and the free-memory
// bar follow the system.
#include <gtest/gtest.h>

#include <regex>

#include "ProgramDriver.h"
#include "app/AppFixture.h"
#include "monitor/MonitorText.h"

namespace kx::test {
namespace {

bool HasText(HWND parent, const std::wregex& pattern) {
  for (const auto& t : ChildTexts(parent)) {
    if (std::regex_match(t, pattern)) return true;
  }
  return false;
}

class MonitorWindow : public ProgramTest {};

TEST_F(MonitorWindow, FiguresAndBarsFollowTheSystem) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  // Total memory and the commit limit do not change while the test runs.
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, TotalMegabytesText(status.ullTotalPhys)) != nullptr; }));
  EXPECT_TRUE(FindChild(main, TotalMegabytesText(status.ullTotalPageFile)));       // the commit limit
  EXPECT_TRUE(HasText(main, std::wregex(L"\\d+ MB")));                             // free memory
  EXPECT_TRUE(HasText(main, std::wregex(L"\\d+ H - [0-5]?\\d M - [0-5]?\\d S")));  // up-time
  // The bar sweeps up to the free-memory percentage, which the tray bar shows too.
  int freePercent = 100 - static_cast<int>(status.dwMemoryLoad);
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& t : ChildTexts(main)) {
          std::wsmatch m;
          if (std::regex_match(t, m, std::wregex(L"(\\d+)%")) && std::abs(std::stoi(m[1]) - freePercent) <= 3 &&
              std::stoi(m[1]) > 0)
            return true;
        }
        return false;
      },
      15s));
}

}  // namespace
}  // namespace kx::test
