// The last-run stamp: the caption of LabelLastTime, either exactly "Never." or
// the local date and time at the end of the last speed-up run in the user's
// short date format, a blank and the user's long time format (blank and time
// left off at midnight). It is read back by the same regional rules.
//
// A stamp that no longer reads as a date (the regional format changed since it
// was written) counts as no previous run: ReadLastRun answers
// LastRun::Kind::Unreadable, and SecondsSinceLastRun answers nullopt, as for
// "Never.". Nothing here throws for a bad stamp.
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

// The local date and time now.
DateTime CurrentDateTime();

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
};

// The current user's settings, read now (they change while the program runs).
StampFormat UserStampFormat();

// The stamp text of a date-time, by the user's settings or by the ones given.
std::wstring FormatStamp(DateTime when);
std::wstring FormatStamp(DateTime when, const StampFormat& format);

// The date-time a stamp text stands for; nullopt when it does not read as a
// date and time in that format. Two-digit years fall within 50 years before and
// 49 after currentYear.
std::optional<DateTime> ParseStamp(std::wstring_view text);
std::optional<DateTime> ParseStamp(std::wstring_view text, const StampFormat& format, int currentYear);

struct LastRun {
  enum class Kind { Never, At, Unreadable };
  Kind kind = Kind::Never;
  DateTime when = 0;  // with Kind::At
  bool HasPreviousRun() const { return kind == Kind::At; }
};

// What the caption of LabelLastTime says about the last run.
LastRun ReadLastRun(std::wstring_view caption);

// Whole seconds since the last run, nullopt when there is no previous run
// ("Never." or an unreadable stamp). now: CurrentDateTime().
std::optional<std::int64_t> SecondsSinceLastRun(std::wstring_view caption, DateTime now);

// The click asks before a run when the last one ended less than an hour ago
// (or lies in the future).
inline constexpr std::int64_t kRunQuestionSeconds = 3600;
bool RunNeedsConfirmation(std::wstring_view caption, DateTime now);

}  // namespace kx
