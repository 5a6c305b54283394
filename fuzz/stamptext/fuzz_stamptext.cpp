// Any stamp text read by any date and time pictures, as after a change of the
// regional settings: never a crash, a hang or a read outside the input, and a
// stamp that reads is a date-time that exists. The input is three UTF-8 parts
// separated by a line feed: date picture, time picture, stamp text; each byte
// above 0x7F stands for the character of the same value, so names with marks
// are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "speedup/StampText.h"

namespace {

kx::StampFormat Format(std::wstring shortDate, std::wstring longTime) {
  kx::StampFormat f;
  f.shortDate = std::move(shortDate);
  f.longTime = std::move(longTime);
  f.am = L"a.m.";
  f.pm = L"p.m.";
  const wchar_t* months[12] = {L"janv.", L"f\u00e9vr.", L"mars",  L"avr.", L"mai",  L"juin",
                               L"juil.", L"ao\u00fbt",  L"sept.", L"oct.", L"nov.", L"d\u00e9c."};
  for (int i = 0; i < 12; ++i) {
    f.months[static_cast<std::size_t>(i)] = f.genitiveMonths[static_cast<std::size_t>(i)] = months[i];
    f.abbrevMonths[static_cast<std::size_t>(i)] = f.genitiveAbbrevMonths[static_cast<std::size_t>(i)] =
        std::wstring(months[i]).substr(0, 3);
  }
  const wchar_t* days[7] = {L"lundi", L"mardi", L"mercredi", L"jeudi", L"vendredi", L"samedi", L"dimanche"};
  for (int i = 0; i < 7; ++i) {
    f.days[static_cast<std::size_t>(i)] = days[i];
    f.abbrevDays[static_cast<std::size_t>(i)] = std::wstring(days[i]).substr(0, 3);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring parts[3];
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && part < 2) {
      ++part;
      continue;
    }
    parts[part] += static_cast<wchar_t>(data[i]);
  }
  const kx::StampFormat format = Format(parts[0], parts[1]);
  for (int year : {2026, 1, 9999}) {
    const std::optional<kx::DateTime> when = kx::ParseStamp(parts[2], format, year);
    if (!when) continue;
    // A stamp that reads is a date and time that exists, to the second.
    const kx::DateTimeParts back = kx::DecodeDateTime(*when);
    const std::optional<kx::DateTime> again = kx::EncodeDateTime(back);
    if (!again || *again != *when || back.millisecond != 0) std::abort();
  }
  return 0;
}
