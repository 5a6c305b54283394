// Stands in for the program in the install tests: records how it was started
// in started.log beside itself and, like the real program at start, confirms
// a pending update (unless KX_FAKE_NO_CONFIRM is set, to act as a broken
// version).
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "update/UpdateInstaller.h"
#include "platform/Utf8.h"
#include "platform/Paths.h"

int main() {
  // Started from the staging folder, it finishes the install as the program does.
  if (auto finished = kx::update::RunUpdateFinisher()) return *finished;
  std::wstring folder = kx::ExecutableFolder();
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L"|" : L"") + std::wstring(argv[i]);
  ::LocalFree(argv);
  HANDLE log = ::CreateFileW((folder + L"started.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string text = kx::Narrow(line) + "\n";
  DWORD written = 0;
  ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(log);
  if (::GetEnvironmentVariableW(L"KX_FAKE_NO_CONFIRM", nullptr, 0) != 0) return 0;
  // The files of a program that just ended are in use a while longer.
  for (int tries = 0; tries < 50 && !kx::update::ConfirmUpdateStarted(folder); ++tries) ::Sleep(100);
  return 0;
}
