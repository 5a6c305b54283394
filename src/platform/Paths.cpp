/*
 * Builds and tests Windows paths: the executable's path and folder, full-path checks, and the
 * "\\?\" form PathExists checks with.
 */
#include "platform/Paths.h"

#include <windows.h>

namespace kx {

std::wstring AddTrailingBackslash(const std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') return path;
  return path + L'\\';
}

std::wstring ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A too-small buffer is filled and its size returned, so a 300-character path takes 260, then
    // 520, then is cut to 300.
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ExecutableFolder() {
  std::wstring path = ExecutablePath();
  auto slash = path.find_last_of(L"\\/");
  return AddTrailingBackslash(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
}

bool IsFullPath(const std::wstring& path) {
  // "\\?\" paths begin with two backslashes, so they pass this test.
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

bool PathExists(const std::wstring& path) {
  return ::GetFileAttributesW(ToExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring ToExtendedPath(const std::wstring& input) {
  if (input.rfind(L"\\\\?\\", 0) == 0) return input;
  // The "\\?\" form takes the path as it stands: "/" is no separator there.
  std::wstring path = input;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  // "C:/a" becomes "\\?\C:\a"; "\\srv\s" becomes "\\?\UNC\srv\s".
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return input;
}

}  // namespace kx
