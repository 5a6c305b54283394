// The text of the last-run stamp without the system: date-time values, the
// regional pictures and names a stamp is written with, and the reading of a
// stamp by them. Platform-neutral, so it is built under the sanitizers and
// fuzzed; the user's settings and the writing of a stamp are in LastRunStamp.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

inline constexpr wchar_t kNeverStamp[] = L"Never.";

// A date-time value: days since 30 December 1899, the fraction the time of day.
using DateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Nullopt for a date or time that does not exist (years 1 to 9999).
std::optional<DateTime> EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(DateTime value);

// Whole seconds from earlier to later, truncated toward zero (3599.9 s count as
// 3599; a later time before the earlier one gives a negative count).
std::int64_t ElapsedSeconds(DateTime earlier, DateTime later);

// The regional settings the stamp is written and read with.
struct StampFormat {
  std::wstring shortDate;  // date picture, e.g. "M/d/yyyy"
  std::wstring longTime;   // time picture, e.g. "h:mm:ss tt"
  std::wstring am, pm;     // time markers
  // Month names (nominative and genitive, full and abbreviated) and day names.
  std::array<std::wstring, 12> months, abbrevMonths, genitiveMonths, genitiveAbbrevMonths;
  std::array<std::wstring, 7> days, abbrevDays;
  // Upper-cases a text in place the way the system does for this user; null:
  // the Latin, Greek and Cyrillic letters of the basic plane (UpperCaseBasic).
  void (*upperCase)(std::wstring& text) = nullptr;
};

// The upper case of the Latin, Greek and Cyrillic letters of the basic plane,
// one character for one; every other character is left as it is.
void UpperCaseBasic(std::wstring& text);

// The date-time a stamp text stands for; nullopt when it does not read as a
// date and time in that format. Two-digit years fall within 50 years before and
// 49 after currentYear.
std::optional<DateTime> ParseStamp(std::wstring_view text, const StampFormat& format, int currentYear);

}  // namespace kx
