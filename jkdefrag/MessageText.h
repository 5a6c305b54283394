// Builds a debug text from one printf-like format of the program's table and
// the library's own arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace jkdefrag {

using TextArg = std::variant<std::int64_t, std::string>;

// Replaces each conversion of format (%d, %u, %x, %I64d, %I64u, %s, %S, with
// flags and width ignored) by the next argument; %% gives one %. A number
// conversion shows a text argument as is, a text conversion shows a number in
// decimal. Conversions beyond the arguments give nothing; a conversion the
// function does not know is copied as it stands. Never reads past the format's
// terminating NUL.
std::string FormatText(const char* format, std::initializer_list<TextArg> args);

// A text for an index that has no format (no table, null entry): "[index]"
// followed by the arguments.
std::string FallbackText(int index, std::initializer_list<TextArg> args);

// UTF-8 of a wide string (UTF-16 on Windows, UTF-32 elsewhere); a lone
// surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);

}  // namespace jkdefrag
