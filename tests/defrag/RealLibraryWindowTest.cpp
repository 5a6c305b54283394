// The program with its own JkDefrag.dll, as shipped: a pass on a drive that
// cannot be defragmented here (Wine has no defragmentation control codes) ends
// with "Finished", the controls restored and the program still usable.
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "app/AppFixture.h"

namespace kx::test {
namespace {

class RealLibrary : public ProgramTest {};

TEST_F(RealLibrary, PassThatCannotOpenTheVolumeEndsWithFinished) {
  ASSERT_TRUE(FileExists(folder.Path() + L"JkDefrag.dll"));
  Program program(folder.Exe());
  HWND main = program.MainWindow();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }));
  HWND start = FindChild(main, L"Speedup HardDisk Now");
  HWND cancel = FindChild(main, L"Cancel", L"Button");
  ASSERT_TRUE(start && cancel);
  EXPECT_FALSE(::IsWindowEnabled(cancel));
  Click(start);
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main, L"Finished") != nullptr; }, 60s));
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(start) && !::IsWindowEnabled(cancel); }));
  EXPECT_EQ(program.Close(), 0);
}

}  // namespace
}  // namespace kx::test
