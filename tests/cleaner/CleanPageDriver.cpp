// Drives the real program's "Internet CleanUp" page for a script: starts the
// program given, ticks only the boxes named (item numbers 0 to 4), presses
// "Clean Selected Now", waits for the clean to end, prints the page's
// summary in UTF-8 and closes the program. Exit code 0 when the clean ran to
// its end, 1 otherwise. Used by the real-browser test (tests/tools).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "ProgramDriver.h"

using namespace kx::test;

namespace {

constexpr const wchar_t* kItems[] = {
    L"Erase AutoCompletes - Typed URLs in Browser!", L"Erase Windows Secret files that contains Visited Websites!",
    L"Erase Internet Cache Files.", L"Erase AutoCompletes - Form Data.", L"Erase Internet History Logs."};

void Print(const std::wstring& text) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    Print(L"usage: clean_page_driver <Kestralix.exe> [item ...]\n");
    return 1;
  }
  std::vector<int> ticked;
  for (int i = 2; i < argc; ++i) ticked.push_back(std::wcstol(argv[i], nullptr, 10));
  Program program(argv[1]);
  HWND main = program.MainWindow();
  if (!main || !WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; })) {
    Print(L"the program's window did not show\n");
    return 1;
  }
  for (int i = 0; i < 5; ++i) {
    HWND box = FindChild(main, kItems[i]);
    const bool want = std::find(ticked.begin(), ticked.end(), i) != ticked.end();
    if (!box) {
      Print(L"no box \"" + std::wstring(kItems[i]) + L"\"\n");
      return 1;
    }
    if (IsChecked(box) != want) Click(box);
    if (!WaitUntil([&] { return IsChecked(box) == want; })) {
      Print(L"the box \"" + std::wstring(kItems[i]) + L"\" did not change\n");
      return 1;
    }
  }
  HWND button = FindChild(main, L"Clean Selected Now");
  Click(button);
  // The paced pauses alone take up to 12.5 s; the clean's own work is small.
  if (!WaitUntil([&] { return !::IsWindowEnabled(button); }, 5s) ||
      !WaitUntil([&] { return FindChild(main, L"100%") != nullptr && ::IsWindowEnabled(button); }, 120s)) {
    Print(L"the clean did not end\n");
    return 1;
  }
  for (const std::wstring& text : ChildTexts(main))
    if (text.starts_with(L"Removed ")) Print(text + L"\n");
  for (HWND box : FindTopWindows(L"KxMessageBox", program.Pid())) Print(L"message box: " + WindowText(box) + L"\n");
  return program.Close() == 0 ? 0 : 1;
}
