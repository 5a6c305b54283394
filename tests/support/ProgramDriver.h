// Drives the real program from outside, as a user's clicks would: starts it
// from a throwaway program folder, finds its windows, reads their texts, presses
// buttons, sends it messages and closes it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Handles.h"

namespace kx::test {

using namespace std::chrono_literals;

// Polls cond every 20 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s);

// A temporary folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const { return path_; }  // ends with "\"
 private:
  std::wstring path_;
};

void WriteFile(const std::wstring& path, const std::string& content);
std::string ReadFile(const std::wstring& path);
bool FileExists(const std::wstring& path);
void RemoveTree(const std::wstring& path);

// The program folder as built (Kestralix.exe and what stands beside it).
std::wstring DistFolder();

// A copy of the program folder in a temporary folder, so that tests can put
// files beside the program without touching the build.
class ProgramFolder {
 public:
  ProgramFolder();
  const std::wstring& Path() const { return temp_.Path(); }
  std::wstring Exe() const { return Path() + L"Kestralix.exe"; }

 private:
  TempFolder temp_;
};

class Program {
 public:
  // Starts exe with the given command-line arguments (after the program name).
  Program(const std::wstring& exe, const std::wstring& args = L"");
  ~Program();  // closes the program if it still runs

  DWORD Pid() const { return pid_; }
  bool Running() const;
  // Waits for the process to end; returns its exit code, or -1 on timeout.
  long WaitExit(std::chrono::milliseconds timeout = 15s) const;
  // Waits until the program's message loop waits for input.
  bool WaitInputIdle(std::chrono::milliseconds timeout = 15s) const;
  // The window of class "KestralixEx" of this process (hidden ones too).
  HWND MainWindow(std::chrono::milliseconds timeout = 15s) const;
  bool MainVisible() const;
  // Posts WM_CLOSE to the main window and waits for the process to end.
  long Close(std::chrono::milliseconds timeout = 15s);

 private:
  UniqueKernelHandle process_;
  DWORD pid_ = 0;
};

// Top-level windows of class className (hidden ones too), of any process.
std::vector<HWND> FindTopWindows(const std::wstring& className, DWORD pid = 0);
// The same, only those shown.
std::vector<HWND> VisibleTopWindows(const std::wstring& className, DWORD pid);
// A window below parent (at any depth) with the given text, and class when given.
HWND FindChild(HWND parent, const std::wstring& text, const std::wstring& className = L"");
// The first window of the class below parent, for controls whose text changes.
HWND FindChildOfClass(HWND parent, const std::wstring& className);
std::wstring WindowText(HWND hwnd);
// The texts of every window below parent, at any depth.
std::vector<std::wstring> ChildTexts(HWND parent);
std::wstring ClassName(HWND hwnd);
// Presses a button as a click would (posted, so a dialog it opens cannot block the test).
void Click(HWND button);
bool IsChecked(HWND checkBox);
// The pixels of a window as the screen shows them now (0x00RRGGBB, row by row).
std::vector<std::uint32_t> ScreenPixels(HWND window);

// Registry helpers for the current user's hive of the test prefix.
void DeleteKeyTree(const std::wstring& path);
std::wstring ReadRegString(const std::wstring& path, const std::wstring& name, bool* exists = nullptr);
DWORD ReadRegDword(const std::wstring& path, const std::wstring& name, bool* exists = nullptr);
void WriteRegString(const std::wstring& path, const std::wstring& name, const std::wstring& value);
void WriteRegDword(const std::wstring& path, const std::wstring& name, DWORD value);

}  // namespace kx::test
