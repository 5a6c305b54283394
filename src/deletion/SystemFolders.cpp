#include "deletion/SystemFolders.h"

#include <windows.h>

#include <cwctype>

#include "platform/Paths.h"

namespace kx {
namespace {

std::wstring Normalised(std::wstring path) {
  for (auto& c : path) c = static_cast<wchar_t>(std::towupper(c == L'/' ? L'\\' : c));
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

}  // namespace

bool IsPurgeableTempFolder(const std::wstring& folder, const std::wstring& appFolder) {
  std::wstring candidate = Normalised(folder);
  if (candidate.size() <= 3) return false;  // empty, relative stub or a drive root
  DWORD attributes = ::GetFileAttributesW(ToExtendedPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  wchar_t windows[MAX_PATH] = {}, system[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  ::GetSystemDirectoryW(system, MAX_PATH);
  for (const std::wstring& forbidden : {std::wstring(windows), std::wstring(system), appFolder,
                                        Environment(L"USERPROFILE"), Environment(L"ProgramFiles")}) {
    if (!forbidden.empty() && Normalised(forbidden) == candidate) return false;
  }
  return true;
}

std::wstring SystemTempFolder(const std::wstring& appFolder) {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::wstring folder(buffer, n);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return IsPurgeableTempFolder(folder, appFolder) ? folder : std::wstring();
}

}  // namespace kx
