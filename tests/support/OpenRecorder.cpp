// Stands in for the browser in tests: registered as the program that opens
// ".html" files and URLs, it appends what it was asked to open, one line each,
// to the file named by KX_OPEN_LOG.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  wchar_t log[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"KX_OPEN_LOG", log, MAX_PATH)) return 1;
  HANDLE f = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  std::wstring line = std::wstring(commandLine) + L"\n";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size() - 1), &written, nullptr);
  ::CloseHandle(f);
  return 0;
}
