// Where the updater looks for updates and whose signature it trusts: values
// under HKEY_CURRENT_USER\Software\KestralixFree, each with a built-in default.
#pragma once

#include <string>

#include "update/HttpClient.h"
#include "update/UpdateInfo.h"

namespace kx::update {

inline constexpr wchar_t kSettingsKey[] = L"Software\\KestralixFree";
inline constexpr wchar_t kSchemeValue[] = L"UpdateScheme";        // REG_SZ "https" | "http"
inline constexpr wchar_t kHostValue[] = L"UpdateHost";            // REG_SZ host name or address
inline constexpr wchar_t kPortValue[] = L"UpdatePort";            // REG_DWORD 1..65535
inline constexpr wchar_t kPublicKeyValue[] = L"UpdatePublicKey";  // REG_SZ 128 hex digits X||Y

inline constexpr wchar_t kDefaultUpdateHost[] = L"www.kestralix.example";
inline constexpr wchar_t kInfoFilePath[] = L"/update_4/autoupgrade.inf";
// Public half of the product's update signing key (P-256, X || Y).
inline constexpr char kBuiltInPublicKey[] =
    "3b61fce39911421d6cfa14fd979a15731f8d807bc742870cbc3dfdaf12c87291"
    "b8dfdaba43c321b369d010349acea3f6c46e121a86beeef55c7c11c125c793f3";

struct UpdateSettings {
  HttpServer server{L"https", kDefaultUpdateHost, 443};
  EcdsaPublicKey publicKey{};
  // False when the stored key is unusable: then no signature verifies and no
  // update is ever accepted. A broken setting never means "do not check".
  bool publicKeyValid = false;
};

// Reads the settings; a missing or malformed host, scheme or port falls back
// to its default, a missing key to the built-in one.
UpdateSettings ReadUpdateSettings();

}  // namespace kx::update
