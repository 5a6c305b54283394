// The start-with-Windows entry and the registry test the main window uses.
#pragma once

#include <windows.h>

#include <string>

namespace kx {

inline constexpr wchar_t kRunValueName[] = L"KestralixEX";
inline constexpr wchar_t kRunSubKey[] = L"Run";

// Writes (enable) or deletes the string value valueName under
// root\SOFTWARE\Microsoft\Windows\CurrentVersion\<subKey>. True when the write
// or the delete was done; deleting a value that is not there gives false.
bool SetStartupEntry(HKEY root, const std::wstring& valueName, const std::wstring& data, const std::wstring& subKey,
                     bool enable);

// True when root\key exists and either valueName is empty or the key holds a
// value of that name. rootName "HKCU" selects HKEY_CURRENT_USER, anything else
// HKEY_LOCAL_MACHINE.
bool RegValueExists(const std::wstring& rootName, const std::wstring& key, const std::wstring& valueName);

// The Run value's data for this executable: the path in double quotes (so that
// a path with blanks cannot start another program), a blank and "-MINI".
std::wstring StartupCommand(const std::wstring& executablePath);

}  // namespace kx
