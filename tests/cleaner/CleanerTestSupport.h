// Shared set-up of the clean-up tests: the current user's registry of the
// throwaway prefix, and the Shell Folders values pointed at test folders.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "cleaner/InternetCleaner.h"

namespace kx::test {

// Drops one leading backslash, because the HKEY_CURRENT_USER calls below take a path relative to
// the root. For example, L"\\Software\\X" becomes L"Software\\X". A path without the backslash
// comes back unchanged, and an empty string stays empty.
inline std::wstring Subkey(const wchar_t* key) { return key[0] == L'\\' ? key + 1 : key; }

// A key that exists but cannot be opened for reading also counts as absent here.
inline bool KeyExists(const std::wstring& subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// Values and subkeys directly in a key.
inline std::pair<DWORD, DWORD> KeyCounts(const std::wstring& subkey) {
  // When the key cannot be opened, both counts stay 0. A missing key therefore reads as {0, 0},
  // and tests pair this with KeyExists to tell missing from empty. The pair holds subkeys first,
  // then values.
  HKEY key = nullptr;
  DWORD subkeys = 0, values = 0;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
  }
  return {subkeys, values};
}

// Creates the key and any missing parents. The byte count includes the terminating null. None of
// the registry results are checked.
inline void SetString(const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ::RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// Reads REG_SZ or REG_EXPAND_SZ without expanding it. Returns nullopt when the value is missing,
// has another type, or needs more than the 4096-byte buffer.
inline std::optional<std::wstring> GetString(const std::wstring& subkey, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD bytes = sizeof buffer;
  if (::RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

// A missing key is a no-op.
inline void DeleteValue(const std::wstring& subkey, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, name);
  ::RegCloseKey(key);
}

// Points the Shell Folders values at test folders and restores them after.
class ShellFoldersOverride {
 public:
  // saved_[i] always belongs to kNames[i], because both are walked in the same order.
  ShellFoldersOverride() {
    for (const wchar_t* name : kNames) saved_.push_back(GetString(kShellFoldersKey, name));
  }
  // A value that did not exist before the test is deleted rather than written back.
  ~ShellFoldersOverride() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i])
        SetString(kShellFoldersKey, kNames[i], *saved_[i]);
      else
        DeleteValue(kShellFoldersKey, kNames[i]);
    }
  }
  void Set(const wchar_t* name, const std::wstring& folder) { SetString(kShellFoldersKey, name, folder); }
  void Remove(const wchar_t* name) { DeleteValue(kShellFoldersKey, name); }

  // These are the three folder values the cleaner reads. Tests loop over them to blank or remove
  // them all.
  static constexpr std::array<const wchar_t*, 3> kNames = {L"Cache", L"Cookies", L"History"};

 private:
  std::vector<std::optional<std::wstring>> saved_;
};

}  // namespace kx::test
