// The last-run stamp under the prefix's real regional settings, and under
// changed ones: written, read back, and a stamp that no longer reads.
#include <windows.h>

#include <gtest/gtest.h>

#include "DateTimeAt.h"
#include "speedup/LastRunStamp.h"

namespace kx {
namespace {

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

// A window copy that ran itself while a run without a window stored its own
// stamp keeps the later run's; a stored text that is no later run never wins.
TEST_F(RegionalFormat, LaterOfTwoStamps) {
  Use(L"dd.MM.yyyy", L"HH:mm:ss");
  const std::wstring morning = FormatStamp(At(2026, 6, 1, 9, 0, 0)), noon = FormatStamp(At(2026, 6, 1, 12, 0, 0));
  struct Case {
    std::wstring own, stored, kept;
  };
  const Case cases[] = {{morning, noon, noon},     {noon, morning, noon},   {noon, noon, noon},
                        {L"Never.", noon, noon},   {noon, L"Never.", noon}, {noon, L"yesterday", noon},
                        {L"yesterday", noon, noon}};
  for (const Case& c : cases)
    EXPECT_EQ(LaterLastRunStamp(c.own, c.stored), c.kept)
        << testing::PrintToString(c.own) << " / " << testing::PrintToString(c.stored);
}

}  // namespace
}  // namespace kx
