/*
 * Builds debug texts: FormatText walks a printf-like format, skips flags, width, precision and
 * length modifiers, and turns each known conversion into the next argument through ArgText and
 * NumberText. ToUtf8 encodes wide strings.
 */
#include "MessageText.h"

#include <cstring>

namespace jkdefrag {
namespace {

std::string NumberText(std::int64_t value, char conversion) {
  char buffer[32];
  // Negation is done unsigned, so even the most negative int64 works; for u, x and o a negative
  // value prints as its value modulo 2^64.
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  bool negative = false;
  if (conversion == 'd' || conversion == 'i') {
    negative = value < 0;
    if (negative) magnitude = 0ULL - magnitude;
  }
  unsigned base = (conversion == 'x' || conversion == 'X') ? 16 : (conversion == 'o' ? 8 : 10);
  const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits are written backwards from the buffer's end; 32 bytes hold the 22 octal digits of the
  // largest 64-bit value plus a sign.
  std::size_t pos = sizeof(buffer);
  do {
    buffer[--pos] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) buffer[--pos] = '-';
  return std::string(buffer + pos, sizeof(buffer) - pos);
}

std::string ArgText(const TextArg& arg, char conversion) {
  if (const auto* text = std::get_if<std::string>(&arg)) return *text;
  std::int64_t value = std::get<std::int64_t>(arg);
  // A number under a text or character conversion prints in decimal, as does any letter other than
  // x, X or o, such as u or p.
  if (conversion == 's' || conversion == 'S' || conversion == 'c') conversion = 'd';
  return NumberText(value, conversion);
}

bool IsConversion(char c) { return c != '\0' && std::strchr("diuxXoscSp", c) != nullptr; }

}  // namespace

std::string FormatText(const char* format, std::initializer_list<TextArg> args) {
  std::string out;
  auto next = args.begin();
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    // Kept so an unknown conversion can be copied out as written.
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Length modifiers of both the Microsoft and the C flavour.
    if (std::strncmp(p, "I64", 3) == 0 || std::strncmp(p, "I32", 3) == 0) {
      p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L' || *p == 'w') {
      ++p;
    } else {
      while (*p == 'l' || *p == 'h') ++p;
    }
    // Copies what was read so far; the letter that stopped the scan, if any, is handled on the
    // next turn.
    if (*p == '\0' || !IsConversion(*p)) {
      out.append(start, static_cast<std::size_t>(p - start));
      continue;
    }
    char conversion = *p++;
    // Conversions beyond the arguments print nothing; extra arguments are ignored.
    if (next != args.end()) out += ArgText(*next++, conversion);
  }
  return out;
}

std::string FallbackText(int index, std::initializer_list<TextArg> args) {
  // Appended piece by piece: GCC 12 warns wrongly about "[" + text.
  std::string out(1, '[');
  out += NumberText(index, 'd');
  out += ']';
  for (const TextArg& arg : args) {
    out += ' ';
    out += ArgText(arg, 'd');
  }
  return out;
}

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // Unpaired surrogates, and values past U+10FFFF that a 4-byte wchar_t can hold, become U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace jkdefrag
