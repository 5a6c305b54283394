// The reading of the last-run stamp and its date-time values, without the
// system: built and run under the sanitizers as well as under Wine.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "DateTimeAt.h"
#include "speedup/StampText.h"

namespace kx {
namespace {

// ElapsedSeconds truncates the difference in seconds toward zero: 3599.9 s gives 3599 and -0.5 s
// gives 0, not -1.
TEST(ElapsedSeconds, TruncatesTowardZero) {
  const DateTime t = At(2026, 12, 12, 21, 5, 7);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3600)), 3600);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3599.9)), 3599);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3601)), 3601);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, -1)), -1);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, -0.5)), 0);
  EXPECT_EQ(ElapsedSeconds(t, t), 0);
  // From 1999 to 2026 are 27 years holding 7 leap days, which is 9862 days; 9862 times 86400 gives
  // 852076800.
  EXPECT_EQ(ElapsedSeconds(At(1999, 1, 1), At(2026, 1, 1)), 852'076'800);
  // A span far beyond the int64 range saturates at the int64 maximum divided by 1000 instead of
  // overflowing.
  EXPECT_EQ(ElapsedSeconds(0, 1e300), std::numeric_limits<std::int64_t>::max() / 1000);
}

// hour stops at 22 so that hour + 1 is still a valid hour. Every pair must give exactly 3600, so
// ElapsedSeconds must not just truncate the raw difference.
TEST(ElapsedSeconds, ExactHourBetweenStampsIsAnHour) {
  // Each date-time is a double of about 46000 days; their difference times
  // 86400 lands a hair below 3600 for many of them.
  for (int day = 1; day <= 28; ++day)
    for (int hour = 0; hour < 23; ++hour)
      for (int second = 0; second < 60; second += 7) {
        const DateTime earlier = At(2026, 2, day, hour, 17, second);
        const DateTime later = At(2026, 2, day, hour + 1, 17, second);
        ASSERT_EQ(ElapsedSeconds(earlier, later), 3600) << day << " " << hour << " " << second;
      }
}

TEST(DateTimeValue, EncodeAndDecode) {
  // Day 0 is 30 December 1899 and the fraction is the time of day: 1 January 1900 at noon is two
  // days plus half a day, 2.5.
  EXPECT_EQ(At(1899, 12, 30), 0.0);
  EXPECT_EQ(At(1900, 1, 1, 12), 2.5);
  EXPECT_EQ(At(2026, 12, 12), 46368.0);
  for (const DateTimeParts& p : {DateTimeParts{2028, 2, 29, 23, 59, 59, 999}, DateTimeParts{1, 1, 1, 0, 0, 0, 0},
                                 DateTimeParts{9999, 12, 31, 12, 0, 1, 0}}) {
    // The round trips cover a leap day with milliseconds and the years 1 and 9999.
    const DateTimeParts back = DecodeDateTime(*EncodeDateTime(p));
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.millisecond),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond));
  }
  // Each invalid part makes EncodeDateTime return no value: 29 February in a common year, month
  // 13, year 0, hour 24 and minute 60.
  for (const DateTimeParts& p : {DateTimeParts{2026, 2, 29}, DateTimeParts{2026, 13, 1}, DateTimeParts{0, 1, 1},
                                 DateTimeParts{2026, 1, 1, 24}, DateTimeParts{2026, 1, 1, 0, 60}})
    EXPECT_FALSE(EncodeDateTime(p).has_value()) << p.year << "-" << p.month << "-" << p.day;
  // Just under the next midnight reads as that midnight.
  const DateTimeParts next = DecodeDateTime(At(2026, 1, 1) + 0.99999999999);
  EXPECT_EQ(next.day, 2);
  EXPECT_EQ(next.hour, 0);
}

// Builds an English format from the given date and time pictures. Genitive month names equal the
// plain ones, each abbreviation is the first three letters, and Monday comes first among the days.
StampFormat EnglishFormat(const wchar_t* date, const wchar_t* time) {
  StampFormat f;
  f.shortDate = date;
  f.longTime = time;
  f.am = L"AM";
  f.pm = L"PM";
  const wchar_t* months[12] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                               L"July",    L"August",   L"September", L"October", L"November", L"December"};
  for (int i = 0; i < 12; ++i) {
    f.months[i] = f.genitiveMonths[i] = months[i];
    f.abbrevMonths[i] = f.genitiveAbbrevMonths[i] = std::wstring(months[i]).substr(0, 3);
  }
  const wchar_t* days[7] = {L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday", L"Sunday"};
  for (int i = 0; i < 7; ++i) {
    f.days[i] = days[i];
    f.abbrevDays[i] = std::wstring(days[i]).substr(0, 3);
  }
  return f;
}

TEST(ParseStamp, PictureRules) {
  struct Case {
    const wchar_t* date;
    const wchar_t* time;
    const wchar_t* text;
    std::optional<DateTimeParts> expected;
  };
  using P = DateTimeParts;
  for (const Case& c : {
           Case{L"dd.MM.yy", L"HH:mm:ss", L"01.02.75 10:00:00", P{2075, 2, 1, 10}},
           Case{L"dd.MM.yy", L"HH:mm:ss", L"01.02.76", P{1976, 2, 1}},
           Case{L"dd.MM.yy", L"HH:mm:ss", L"01.02.26", P{2026, 2, 1}},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"  12/31/2026   9:05:07 pm  ", P{2026, 12, 31, 21, 5, 7}},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"1/1/2026 12:00:00 AM", P{2026, 1, 1, 0, 0, 0}},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"1/1/2026 12:00:01 PM", P{2026, 1, 1, 12, 0, 1}},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"\u200f1/1/2026\u200f 1:00:01 PM", P{2026, 1, 1, 13, 0, 1}},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"1/1/20261:00:01 PM", std::nullopt},  // no blank before the time
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"1-1-2026", std::nullopt},
           Case{L"M/d/yyyy", L"h:mm:ss tt", L"1/1/2026 1:00:01", std::nullopt},  // marker missing
           Case{L"d-MMM-yyyy", L"HH:mm:ss", L"3-sep-2026 07:08:09", P{2026, 9, 3, 7, 8, 9}},
           Case{L"d-MMM-yyyy", L"HH:mm:ss", L"3-Sept-2026", std::nullopt},
           Case{L"dddd, MMMM d, yyyy", L"HH:mm:ss", L"Thursday, September 3, 2026", P{2026, 9, 3}},
           Case{L"dddd, MMMM d, yyyy", L"HH:mm:ss", L"Someday, September 3, 2026", std::nullopt},
           Case{L"yyyy'y'MM''''dd", L"HH:mm:ss", L"2026y09'03", P{2026, 9, 3}},  // '' in quotes: a quote
           Case{L"yyyy'y'MM''dd", L"HH:mm:ss", L"2026y0903", P{2026, 9, 3}},     // '' outside: nothing
           Case{L"yyyyMMdd", L"HHmmss", L"20260903 070809", P{2026, 9, 3, 7, 8, 9}},
       }) {
    // The last argument is the reference year that two-digit years are placed around.
    const std::optional<DateTime> got = ParseStamp(c.text, EnglishFormat(c.date, c.time), 2026);
    const std::string what = testing::PrintToString(std::wstring(c.text));
    // Presence is asserted first so that *c.expected is only read when a value is expected.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << what;
    if (got) {
      EXPECT_EQ(*got, *EncodeDateTime(*c.expected)) << what;
    }
  }
}

// Upper-cases in place, letter by letter: final sigma becomes plain Sigma and ÿ becomes Ÿ, while
// ß, ı, ŉ, ſ, ÷ and the CJK character stay unchanged.
TEST(UpperCaseBasic, LettersOfTheBasicPlaneOnly) {
  struct Case {
    const wchar_t* text;
    const wchar_t* upper;
  };
  for (const Case& c :
       {Case{L"sept. 3", L"SEPT. 3"}, Case{L"d\u00e9c. \u00fe\u00f7\u00ff", L"D\u00c9C. \u00de\u00f7\u0178"},
        Case{L"\u0101\u0131\u013a\u0149\u017e\u017f", L"\u0100\u0131\u0139\u0149\u017d\u017f"},
        Case{L"\u03bc\u03ac\u03c2\u03c3\u03ce", L"\u039c\u0386\u03a3\u03a3\u038f"},
        Case{L"\u043c\u0430\u0439 \u0451", L"\u041c\u0410\u0419 \u0401"},
        Case{L"\u5e74 \u00df 12", L"\u5e74 \u00df 12"}}) {
    std::wstring text = c.text;
    UpperCaseBasic(text);
    EXPECT_EQ(text, c.upper) << testing::PrintToString(std::wstring(c.text));
  }
}

TEST(ParseStamp, NamesInAnyCaseWithTheBasicUpperCase) {
  StampFormat f = EnglishFormat(L"d MMMM yyyy", L"HH:mm:ss");
  f.months[11] = L"d\u00e9cembre";
  // Month names match after upper-casing, so the upper-case É in the text finds the lower-case é
  // in the format.
  EXPECT_EQ(ParseStamp(L"3 D\u00c9CEMBRE 2026", f, 2026), EncodeDateTime({2026, 12, 3}));
  EXPECT_EQ(ParseStamp(L"3 d\u00e9cembre 2026", f, 2026), EncodeDateTime({2026, 12, 3}));
}

}  // namespace
}  // namespace kx
