#include "cleaner/JsonStrings.h"

#include <cstdint>

namespace kx {
namespace {

// Picks one to four bytes by range; for example U+00E9 takes two bytes, 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Needs four characters from `at`, each a hex digit in either case; for example "00e9" gives 0xE9.
bool Hex4(std::string_view text, size_t at, std::uint32_t& value) {
  if (at + 4 > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
  }
  return true;
}

// The string starting at the quote `at`; `end` is set past its closing
// quote. False when it breaks off or holds a bad escape.
bool ReadString(std::string_view text, size_t at, std::string& out, size_t& end) {
  out.clear();
  size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      return true;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last character means the string breaks off.
    if (i + 1 >= text.size()) return false;
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (!Hex4(text, i, code)) return false;
        i += 4;
        std::uint32_t low = 0;
        if (code >= 0xD800 && code < 0xDC00 && i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u' &&
            Hex4(text, i + 2, low) && low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::string> JsonStringsNamed(std::string_view json, std::string_view name) {
  std::vector<std::string> values;
  std::string token, value;
  size_t i = 0;
  // Every string in turn: one followed by ':' is a member name, and the
  // string after it (if a string) its value.
  while ((i = json.find('"', i)) != std::string_view::npos) {
    size_t end = 0;
    if (!ReadString(json, i, token, end)) break;
    i = end;
    size_t j = end;
    while (j < json.size() && IsSpace(json[j])) ++j;
    // A string not followed by ':' is an array element or a value, so the scan goes on after it.
    if (j >= json.size() || json[j] != ':') continue;
    ++j;
    while (j < json.size() && IsSpace(json[j])) ++j;
    if (j >= json.size() || json[j] != '"') {
      // A value that is not a string, such as an object or array, is scanned from its first
      // character, so the members inside it are found too.
      i = j;
      continue;
    }
    if (!ReadString(json, j, value, end)) break;
    i = end;
    if (token == name) values.push_back(value);
  }
  return values;
}

}  // namespace kx
