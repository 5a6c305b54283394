/*
 * Thin wrappers over the Win32 registry calls. Open and Create turn a root and a path into an
 * owned key, and the read, write and delete helpers work on any open HKEY. Each helper turns a
 * null key or a failing system call into an empty optional, a null key or false, so callers test
 * one result and never see an error code.
 */
#include "platform/Registry.h"

namespace kx::reg {
namespace {
// Strips every leading backslash, so L"\\Software\\Kx" becomes L"Software\\Kx". An empty path, or
// one made only of backslashes, gives an empty subkey, which names root itself.
std::wstring Relative(const std::wstring& path) {
  size_t start = path.find_first_not_of(L'\\');
  return start == std::wstring::npos ? std::wstring() : path.substr(start);
}
}  // namespace

UniqueKey Open(HKEY root, const std::wstring& path, REGSAM access) {
  UniqueKey key;
  // Any failure gives back a fresh null key, and the error code is dropped.
  if (::RegOpenKeyExW(root, Relative(path).c_str(), 0, access, key.put()) != ERROR_SUCCESS) return UniqueKey();
  return key;
}

UniqueKey Create(HKEY root, const std::wstring& path, REGSAM access) {
  UniqueKey key;
  // The disposition out-parameter is null, so callers cannot tell a newly made key from an
  // existing one.
  if (::RegCreateKeyExW(root, Relative(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
    return UniqueKey();
  return key;
}

// Opens with the default read access, so a key that exists but refuses reading counts as missing.
bool KeyExists(HKEY root, const std::wstring& path) { return static_cast<bool>(Open(root, path)); }

bool ValueExists(HKEY key, const std::wstring& name) {
  return key && ::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name) {
  DWORD type = 0, size = 0;
  // This first query passes no buffer and only learns the type and the size in bytes.
  if (!key || ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // One wide character is added beyond the reported size, so a stored value without a terminator
  // still ends in one. For example, 10 bytes gives 5 + 1 = 6 characters.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  // size now holds the bytes actually copied. "abc" stored with its null is 8 bytes, which gives 4
  // characters, and the loop below cuts the null to leave "abc".
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

std::optional<DWORD> ReadDword(HKEY key, const std::wstring& name) {
  // size starts at four bytes. A larger value makes the query fail, and a small value of another
  // type is rejected by the type check.
  DWORD type = 0, value = 0, size = sizeof(value);
  if (!key ||
      ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return {};
  return value;
}

bool WriteString(HKEY key, const std::wstring& name, const std::wstring& value) {
  // The length counts the terminating null, so "abc" is written as 8 bytes.
  return key && ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, const std::wstring& name, DWORD value) {
  return key && ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof(value)) == ERROR_SUCCESS;
}

bool DeleteValue(HKEY key, const std::wstring& name) {
  return key && ::RegDeleteValueW(key, name.c_str()) == ERROR_SUCCESS;
}

}  // namespace kx::reg
