/*
 * Writes or deletes the start-with-Windows Run value, tests whether a registry key or value
 * exists, and builds the quoted command the Run value holds.
 */
#include "app/StartupEntry.h"

#include "platform/Registry.h"

namespace kx {

bool SetStartupEntry(HKEY root, const std::wstring& valueName, const std::wstring& data, const std::wstring& subKey,
                     bool enable) {
  if (valueName.empty()) return false;
  UniqueKey key = reg::Create(root, L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\" + subKey);
  if (enable) return reg::WriteString(key.get(), valueName, data);
  // Deleting a value that is absent reports false, so a caller can tell a removal that did nothing
  // from one that was done.
  if (!reg::ValueExists(key.get(), valueName)) return false;
  return reg::DeleteValue(key.get(), valueName);
}

bool RegValueExists(const std::wstring& rootName, const std::wstring& key, const std::wstring& valueName) {
  HKEY root = rootName == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  UniqueKey opened = reg::Open(root, key);
  if (!opened) return false;
  return valueName.empty() || reg::ValueExists(opened.get(), valueName);
}

std::wstring StartupCommand(const std::wstring& executablePath) { return L"\"" + executablePath + L"\" -MINI"; }

}  // namespace kx
