// Product name, version and the texts that carry them.
#pragma once

namespace kx {

inline constexpr wchar_t kProductName[] = L"Kestralix Free";
inline constexpr wchar_t kProductVersion[] = L"4.70";
inline constexpr wchar_t kMainCaption[] = L"Kestralix Free 4.70";
inline constexpr wchar_t kMainWindowClass[] = L"KestralixEx";
inline constexpr wchar_t kMakerSite[] = L"https://www.kestralix.example/";

// Version as a number for comparisons ("4.70" -> 470).
inline constexpr int kProductVersionNumber = 470;

}  // namespace kx
