// Whole numbers as wide decimal text, for captions, messages and XML.
//
// Shipped code uses this instead of std::to_wstring and swprintf: with MinGW
// those go through the C library's wide printf, which drags its whole
// formatter (floating point included, about 25 KB) into the program for
// nothing but digits. std::to_chars is the locale-free digit writer.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

namespace kx {

// width: at least this many characters, zero-filled after any sign (as "%0Nd").
template <std::integral T>
requires(!std::same_as<T, bool>) std::wstring DecimalText(T value, std::size_t width = 0) {
  char digits[24];  // 20 digits of a 64-bit value and a sign
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::wstring text(static_cast<const char*>(digits), end);
  std::size_t sign = 0;
  if constexpr (std::is_signed_v<T>) sign = value < 0 ? 1 : 0;
  if (text.size() < width) text.insert(sign, width - text.size(), L'0');
  return text;
}

}  // namespace kx
