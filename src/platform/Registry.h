// Small registry helpers over RAII keys. Paths may start with "\" as the
// program's routines write them; the leading "\" is ignored, as the system's
// registry accessor does.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/Handles.h"

namespace kx::reg {

// Opens root\path; null when it does not exist (or cannot be opened).
UniqueKey Open(HKEY root, const std::wstring& path, REGSAM access = KEY_READ);
// Opens root\path, creating it when missing; null on failure.
UniqueKey Create(HKEY root, const std::wstring& path, REGSAM access = KEY_ALL_ACCESS);
bool KeyExists(HKEY root, const std::wstring& path);
bool ValueExists(HKEY key, const std::wstring& name);
std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name);
std::optional<DWORD> ReadDword(HKEY key, const std::wstring& name);
bool WriteString(HKEY key, const std::wstring& name, const std::wstring& value);
bool WriteDword(HKEY key, const std::wstring& name, DWORD value);
bool DeleteValue(HKEY key, const std::wstring& name);

}  // namespace kx::reg
