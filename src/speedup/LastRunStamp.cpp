/*
 * Reads the user's regional date and time settings and uses them to write and read the last-run
 * stamp. FormatStamp gives the short date, then a blank and the long time unless the time is
 * exactly midnight. ParseStamp reads such text back with the settings current at that moment and
 * the current year. ReadLastRun sorts a caption into never, a date-time or unreadable.
 * LaterLastRunStamp, SecondsSinceLastRun and RunNeedsConfirmation treat only a readable date as a
 * previous run.
 */
#include "speedup/LastRunStamp.h"

#include <windows.h>

namespace kx {
namespace {
std::wstring LocaleText(LCTYPE type) {
  wchar_t buffer[128] = {};
  // On failure, such as a text longer than 127 characters, this returns an empty string, and
  // FormatStamp then falls back to the system's default format.
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, static_cast<int>(std::size(buffer))) == 0) return {};
  return buffer;
}

// The system's own upper case for the user's language.
void SystemUpperCase(std::wstring& text) {
  // Converts in place over the string's own length; an empty string is left alone.
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
}

SYSTEMTIME ToSystemTime(const DateTimeParts& p) {
  // Milliseconds and the day of the week stay 0; only the six fields below are set.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(p.year);
  st.wMonth = static_cast<WORD>(p.month);
  st.wDay = static_cast<WORD>(p.day);
  st.wHour = static_cast<WORD>(p.hour);
  st.wMinute = static_cast<WORD>(p.minute);
  st.wSecond = static_cast<WORD>(p.second);
  return st;
}

}  // namespace

DateTime CurrentDateTime() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  // Fields from the local clock are in range, so the optional is dereferenced without a check.
  return *EncodeDateTime({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds});
}

StampFormat UserStampFormat() {
  StampFormat f;
  f.upperCase = SystemUpperCase;
  f.shortDate = LocaleText(LOCALE_SSHORTDATE);
  f.longTime = LocaleText(LOCALE_STIMEFORMAT);
  f.am = LocaleText(LOCALE_S1159);
  f.pm = LocaleText(LOCALE_S2359);
  for (LCTYPE i = 0; i < 12; ++i) {
    // Month n is the first-month constant plus n-1. The genitive forms are those used when a month
    // follows a day number in languages that inflect them.
    f.months[i] = LocaleText(LOCALE_SMONTHNAME1 + i);
    f.abbrevMonths[i] = LocaleText(LOCALE_SABBREVMONTHNAME1 + i);
    f.genitiveMonths[i] = LocaleText((LOCALE_SMONTHNAME1 + i) | LOCALE_RETURN_GENITIVE_NAMES);
    f.genitiveAbbrevMonths[i] = LocaleText((LOCALE_SABBREVMONTHNAME1 + i) | LOCALE_RETURN_GENITIVE_NAMES);
  }
  for (LCTYPE i = 0; i < 7; ++i) {
    // Index 0 is LOCALE_SDAYNAME1, Monday, so the week in days starts on Monday.
    f.days[i] = LocaleText(LOCALE_SDAYNAME1 + i);
    f.abbrevDays[i] = LocaleText(LOCALE_SABBREVDAYNAME1 + i);
  }
  return f;
}

// The settings are read on every call, so a changed regional format takes effect at once.
std::wstring FormatStamp(DateTime when) { return FormatStamp(when, UserStampFormat()); }

std::wstring FormatStamp(DateTime when, const StampFormat& format) {
  const DateTimeParts parts = DecodeDateTime(when);
  const SYSTEMTIME st = ToSystemTime(parts);
  wchar_t buffer[256] = {};
  std::wstring text;
  // The pictures are passed as read, so the text and its reading agree.
  if (::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, format.shortDate.empty() ? DATE_SHORTDATE : 0, &st,
                        format.shortDate.empty() ? nullptr : format.shortDate.c_str(), buffer,
                        static_cast<int>(std::size(buffer)), nullptr) > 0)
    text = buffer;
  // Milliseconds are ignored: 00:00:00 gives the date alone, while 00:00:01 adds the time.
  if (parts.hour != 0 || parts.minute != 0 || parts.second != 0) {
    buffer[0] = 0;
    if (::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, format.longTime.empty() ? nullptr : format.longTime.c_str(),
                          buffer, static_cast<int>(std::size(buffer))) > 0)
      text += L" " + std::wstring(buffer);
  }
  return text;
}

std::optional<DateTime> ParseStamp(std::wstring_view text) {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  // The current local year is passed on to the parser together with the settings read now.
  return ParseStamp(text, UserStampFormat(), st.wYear);
}

LastRun ReadLastRun(std::wstring_view caption) {
  // Only an exact match counts as never; any other text goes on to parsing.
  if (caption == kNeverStamp) return {};
  if (const std::optional<DateTime> when = ParseStamp(caption)) return {LastRun::Kind::At, *when};
  return {LastRun::Kind::Unreadable, 0};
}

std::wstring LaterLastRunStamp(const std::wstring& own, const std::wstring& stored) {
  const LastRun ours = ReadLastRun(own), theirs = ReadLastRun(stored);
  // stored wins only when it reads as a date and own either does not read or is strictly earlier.
  // Equal dates keep own.
  if (theirs.HasPreviousRun() && (!ours.HasPreviousRun() || theirs.when > ours.when)) return stored;
  return own;
}

std::optional<std::int64_t> SecondsSinceLastRun(std::wstring_view caption, DateTime now) {
  const LastRun last = ReadLastRun(caption);
  if (!last.HasPreviousRun()) return std::nullopt;
  // The result can be negative when the stamp lies in the future.
  return ElapsedSeconds(last.when, now);
}

bool RunNeedsConfirmation(std::wstring_view caption, DateTime now) {
  const std::optional<std::int64_t> seconds = SecondsSinceLastRun(caption, now);
  // Both a negative value and 3599 ask for confirmation, while 3600 does not.
  return seconds && *seconds < kRunQuestionSeconds;
}

}  // namespace kx
