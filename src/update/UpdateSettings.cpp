/*
 * Reads the updater's server and signing key from the HKEY_CURRENT_USER settings key, keeping each
 * default when a value is missing, of the wrong type or out of range. The scheme is read before
 * the port because the default port follows it, and the key is parsed last, from the stored text
 * or the built-in hex.
 */
#include "update/UpdateSettings.h"

#include <windows.h>

#include <optional>

#include "platform/Utf8.h"
#include "platform/Handles.h"

namespace kx::update {
namespace {

std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query only learns type and byte size; values over 4096 bytes are refused.
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > 4096)
    return std::nullopt;
  // The size is in bytes and may lack a terminator; one extra character leaves room, e.g. 10 bytes
  // gives 6 characters.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // Cuts at the first null, dropping the stored terminator and the padding.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return std::nullopt;
  return value;
}

// A host name, an IPv4 address or a bracketed IPv6 address; nothing that could
// carry a path, credentials or a port into the URL.
bool IsValidHost(const std::wstring& host) {
  if (host.empty() || host.size() > 253) return false;
  // The first character not in the set must be the closing bracket at the last index.
  if (host.front() == L'[')
    return host.back() == L']' && host.find_first_not_of(L"0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  return host.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
             std::wstring::npos &&
         host.front() != L'.' && host.front() != L'-';
}

}  // namespace

UpdateSettings ReadUpdateSettings() {
  UpdateSettings settings;
  std::optional<std::wstring> storedKey;
  UniqueKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) {
    if (auto scheme = ReadString(key.get(), kSchemeValue)) {
      // Only "http", in any case, changes the scheme; any other text keeps https.
      if (_wcsicmp(scheme->c_str(), L"http") == 0) settings.server.scheme = L"http";
    }
    // Set before UpdatePort is read, so a valid stored port still overrides 80 or 443.
    settings.server.port = settings.server.secure() ? 443 : 80;
    if (auto host = ReadString(key.get(), kHostValue); host && IsValidHost(*host)) settings.server.host = *host;
    if (auto port = ReadDword(key.get(), kPortValue); port && *port >= 1 && *port <= 65535)
      settings.server.port = static_cast<std::uint16_t>(*port);
    storedKey = ReadString(key.get(), kPublicKeyValue);
  }
  std::optional<EcdsaPublicKey> publicKey =
      storedKey && !storedKey->empty() ? ParsePublicKeyHex(Narrow(*storedKey)) : ParsePublicKeyHex(kBuiltInPublicKey);
  settings.publicKeyValid = publicKey.has_value();
  if (publicKey) settings.publicKey = *publicKey;
  return settings;
}

}  // namespace kx::update
