// UTF-8 <-> UTF-16: the update information file, browser databases and other
// stored UTF-8 texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kx {

inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  // The null-buffer call only measures the UTF-16 length. If the conversion fails, n is 0 and the
  // result is empty.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The same two passes: measure, then fill a string of exactly n bytes. One UTF-16 unit for "é"
  // gives n = 2.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace kx
