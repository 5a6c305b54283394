// The last-run stamp under the prefix's real regional settings, and under
// changed ones: written, read back, and a stamp that no longer reads.
#include <windows.h>

#include <gtest/gtest.h>

#include "speedup/LastRunStamp.h"

namespace kx {
namespace {

DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  const std::optional<DateTime> value = EncodeDateTime({year, month, day, hour, minute, second, ms});
  EXPECT_TRUE(value.has_value());
  return value.value_or(0);
}

DateTime PlusSeconds(DateTime t, double seconds) { return t + seconds / 86400.0; }

std::wstring SystemText(bool date, const SYSTEMTIME& st) {
  wchar_t buffer[256] = {};
  if (date)
    ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 256, nullptr);
  else
    ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, buffer, 256);
  return buffer;
}

// The text the system itself writes for a date-time in the user's short date and
// long time: what the stamp must equal.
std::wstring SystemStamp(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  std::wstring text = SystemText(true, st);
  if (hour || minute || second) text += L" " + SystemText(false, st);
  return text;
}

TEST(ElapsedSeconds, TruncatesTowardZero) {
  const DateTime t = At(2026, 12, 12, 21, 5, 7);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3600)), 3600);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3599.9)), 3599);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, 3601)), 3601);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, -1)), -1);
  EXPECT_EQ(ElapsedSeconds(t, PlusSeconds(t, -0.5)), 0);
  EXPECT_EQ(ElapsedSeconds(t, t), 0);
  EXPECT_EQ(ElapsedSeconds(At(1999, 1, 1), At(2026, 1, 1)), 852'076'800);
  EXPECT_EQ(ElapsedSeconds(0, 1e300), std::numeric_limits<std::int64_t>::max() / 1000);
}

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
  EXPECT_EQ(At(1899, 12, 30), 0.0);
  EXPECT_EQ(At(1900, 1, 1, 12), 2.5);
  EXPECT_EQ(At(2026, 12, 12), 46368.0);
  for (const DateTimeParts& p : {DateTimeParts{2028, 2, 29, 23, 59, 59, 999}, DateTimeParts{1, 1, 1, 0, 0, 0, 0},
                                 DateTimeParts{9999, 12, 31, 12, 0, 1, 0}}) {
    const DateTimeParts back = DecodeDateTime(*EncodeDateTime(p));
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.millisecond),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond));
  }
  for (const DateTimeParts& p : {DateTimeParts{2026, 2, 29}, DateTimeParts{2026, 13, 1}, DateTimeParts{0, 1, 1},
                                 DateTimeParts{2026, 1, 1, 24}, DateTimeParts{2026, 1, 1, 0, 60}})
    EXPECT_FALSE(EncodeDateTime(p).has_value()) << p.year << "-" << p.month << "-" << p.day;
  // Just under the next midnight reads as that midnight.
  const DateTimeParts next = DecodeDateTime(At(2026, 1, 1) + 0.99999999999);
  EXPECT_EQ(next.day, 2);
  EXPECT_EQ(next.hour, 0);
}

// Sets the user's short date and long time pictures for one test and puts the
// previous ones back afterwards.
class RegionalFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDate_ = Read(LOCALE_SSHORTDATE);
    savedTime_ = Read(LOCALE_STIMEFORMAT);
  }
  void TearDown() override {
    ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, savedDate_.c_str());
    ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, savedTime_.c_str());
  }
  static std::wstring Read(LCTYPE type) {
    wchar_t buffer[128] = {};
    ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    return buffer;
  }
  static void Use(const wchar_t* date, const wchar_t* time) {
    ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, date));
    ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, time));
    ASSERT_EQ(Read(LOCALE_SSHORTDATE), date);
    ASSERT_EQ(Read(LOCALE_STIMEFORMAT), time);
  }

  // Written and read back to the second, and written as the system writes it.
  static void ExpectRoundTrips(const char* what) {
    struct Moment {
      int y, mo, d, h, mi, s;
    };
    for (const Moment& m : {Moment{2026, 12, 12, 21, 5, 7}, Moment{2026, 1, 2, 0, 0, 0}, Moment{2026, 1, 2, 0, 0, 1},
                            Moment{2028, 2, 29, 12, 0, 0}, Moment{2027, 9, 30, 12, 30, 59},
                            Moment{2026, 5, 6, 23, 59, 59}, Moment{2030, 11, 1, 0, 59, 0}}) {
      const DateTime when = At(m.y, m.mo, m.d, m.h, m.mi, m.s);
      const std::wstring stamp = FormatStamp(PlusSeconds(when, 0.25));  // milliseconds are not written
      EXPECT_EQ(stamp, SystemStamp(m.y, m.mo, m.d, m.h, m.mi, m.s)) << what;
      const std::optional<DateTime> back = ParseStamp(stamp);
      ASSERT_TRUE(back.has_value()) << what << ": " << testing::PrintToString(stamp);
      EXPECT_EQ(ElapsedSeconds(when, *back), 0) << what << ": " << testing::PrintToString(stamp);
      EXPECT_EQ(ReadLastRun(stamp).kind, LastRun::Kind::At) << what;
    }
  }

 private:
  std::wstring savedDate_, savedTime_;
};

TEST_F(RegionalFormat, PrefixSettingsRoundTrip) {
  ExpectRoundTrips("the prefix's own settings");
  // At midnight the blank and the time are left off.
  EXPECT_EQ(FormatStamp(At(2026, 1, 2)).find(L' '), std::wstring::npos)
      << testing::PrintToString(FormatStamp(At(2026, 1, 2)));
}

TEST_F(RegionalFormat, ChangedSettingsRoundTrip) {
  struct Pictures {
    const wchar_t* date;
    const wchar_t* time;
  };
  for (const Pictures& p : {Pictures{L"dd.MM.yyyy", L"HH:mm:ss"}, Pictures{L"yyyy-MM-dd", L"H:mm:ss"},
                            Pictures{L"dd-MMM-yy", L"hh:mm:ss tt"}, Pictures{L"d MMMM yyyy", L"h.mm.ss t"},
                            Pictures{L"dddd, d. MMMM yyyy", L"HH'h'mm'm'ss"}, Pictures{L"MM/dd/yy", L"tt h:mm:ss"},
                            Pictures{L"yyyy'年'M'月'd'日'", L"H:mm:ss"}, Pictures{L"yyyy'y'MM''''dd", L"HH''mm''ss"},
                            Pictures{L"d/M/yyyy", L"h:mm:ss tt"}}) {
    Use(p.date, p.time);
    const std::string what = testing::PrintToString(std::wstring(p.date) + L" " + p.time);
    ExpectRoundTrips(what.c_str());
  }
}

TEST_F(RegionalFormat, StampFromOtherSettingsCountsAsNoRun) {
  Use(L"M/d/yyyy", L"h:mm:ss tt");
  const DateTime written = At(2026, 12, 31, 21, 5, 7);
  const std::wstring stamp = FormatStamp(written);
  ASSERT_EQ(stamp, L"12/31/2026 9:05:07 PM");
  const DateTime now = PlusSeconds(written, 600);
  EXPECT_EQ(SecondsSinceLastRun(stamp, now), 600);
  EXPECT_TRUE(RunNeedsConfirmation(stamp, now));

  Use(L"dd.MM.yyyy", L"HH:mm:ss");
  EXPECT_EQ(ReadLastRun(stamp).kind, LastRun::Kind::Unreadable);
  EXPECT_FALSE(SecondsSinceLastRun(stamp, now).has_value());
  EXPECT_FALSE(RunNeedsConfirmation(stamp, now));  // no previous run: no question, no error
}

TEST_F(RegionalFormat, HourlyQuestion) {
  Use(L"dd.MM.yyyy", L"HH:mm:ss");
  const DateTime last = At(2026, 6, 1, 10, 0, 0);
  const std::wstring stamp = FormatStamp(last);
  ASSERT_EQ(stamp, L"01.06.2026 10:00:00");
  EXPECT_FALSE(RunNeedsConfirmation(kNeverStamp, last));
  EXPECT_FALSE(RunNeedsConfirmation(stamp, PlusSeconds(last, 3600)));
  EXPECT_FALSE(RunNeedsConfirmation(stamp, PlusSeconds(last, 90000)));
  EXPECT_TRUE(RunNeedsConfirmation(stamp, PlusSeconds(last, 3599.9)));
  EXPECT_TRUE(RunNeedsConfirmation(stamp, PlusSeconds(last, 0)));
  EXPECT_TRUE(RunNeedsConfirmation(stamp, PlusSeconds(last, -1)));  // a stamp in the future
  EXPECT_EQ(SecondsSinceLastRun(stamp, PlusSeconds(last, 3601)), 3601);
  EXPECT_EQ(SecondsSinceLastRun(stamp, PlusSeconds(last, -5)), -5);
}

TEST(LastRunStamp, NeverAndUnreadableTexts) {
  EXPECT_EQ(ReadLastRun(L"Never.").kind, LastRun::Kind::Never);
  EXPECT_FALSE(ReadLastRun(L"Never.").HasPreviousRun());
  for (const wchar_t* text :
       {L"never.", L"Never", L"", L"   ", L"yesterday", L"99/99/9999 99:99:99", L"12/31/2026 25:00:00", L"2/30/2026",
        L"12/31/2026 9:05:07 PM and more", L"12/31/2026 13:05:07 PM"}) {
    EXPECT_EQ(ReadLastRun(text).kind, LastRun::Kind::Unreadable) << testing::PrintToString(std::wstring(text));
    EXPECT_FALSE(SecondsSinceLastRun(text, At(2027, 1, 1)).has_value());
  }
}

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
    const std::optional<DateTime> got = ParseStamp(c.text, EnglishFormat(c.date, c.time), 2026);
    const std::string what = testing::PrintToString(std::wstring(c.text));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << what;
    if (got) {
      EXPECT_EQ(*got, *EncodeDateTime(*c.expected)) << what;
    }
  }
}

}  // namespace
}  // namespace kx
