// Product name, version and the texts that carry them.
#pragma once

#include "platform/Version.h"

namespace kx {

inline constexpr wchar_t kProductName[] = L"Kestralix Free";
inline constexpr wchar_t kProductVersion[] = L"" KX_VERSION_TEXT;
inline constexpr wchar_t kMainCaption[] = L"Kestralix Free " KX_VERSION_TEXT;
inline constexpr wchar_t kMainWindowClass[] = L"KestralixEx";
// The main window's settings: HKEY_CURRENT_USER\<key>, restored from this version on.
inline constexpr wchar_t kSettingsKey[] = L"Software\\KestralixFree";
inline constexpr unsigned kSettingsVersion = 4;
inline constexpr wchar_t kMakerSite[] = L"https://www.kestralix.example/";

// Version as a number for comparisons ("4.70" -> 470).
inline constexpr int kProductVersionNumber = KX_VERSION_MAJOR * 100 + KX_VERSION_MINOR;

}  // namespace kx
