// The last-run stamp: the caption of the last-run label, either exactly "Never." or
// the local date and time at the end of the last speed-up run in the user's
// short date format, a blank and the user's long time format (blank and time
// left off at midnight). It is read back by the same regional rules.
//
// A stamp that no longer reads as a date (the regional format changed since it
// was written) counts as no previous run: ReadLastRun answers
// LastRun::Kind::Unreadable, and SecondsSinceLastRun answers nullopt, as for
// "Never.". Nothing here throws for a bad stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "speedup/StampText.h"

namespace kx {

// The local date and time now.
DateTime CurrentDateTime();

// The current user's settings, read now (they change while the program runs).
StampFormat UserStampFormat();

// The stamp text of a date-time, by the user's settings or by the ones given.
std::wstring FormatStamp(DateTime when);
std::wstring FormatStamp(DateTime when, const StampFormat& format);

// The date-time a stamp text stands for by the user's settings now; nullopt
// when it does not read (see ParseStamp in StampText.h).
std::optional<DateTime> ParseStamp(std::wstring_view text);

struct LastRun {
  enum class Kind { Never, At, Unreadable };
  Kind kind = Kind::Never;
  DateTime when = 0;  // with Kind::At
  bool HasPreviousRun() const { return kind == Kind::At; }
};

// What the caption of the last-run label says about the last run.
LastRun ReadLastRun(std::wstring_view caption);

// Of this copy's stamp and one another copy stored since (a run without a
// window), the one of the later run; own when the other does not read as a
// later date.
std::wstring LaterLastRunStamp(const std::wstring& own, const std::wstring& stored);

// Whole seconds since the last run, nullopt when there is no previous run
// ("Never." or an unreadable stamp). now: CurrentDateTime().
std::optional<std::int64_t> SecondsSinceLastRun(std::wstring_view caption, DateTime now);

// The click asks before a run when the last one ended less than an hour ago
// (or lies in the future).
inline constexpr std::int64_t kRunQuestionSeconds = 3600;
bool RunNeedsConfirmation(std::wstring_view caption, DateTime now);

}  // namespace kx
