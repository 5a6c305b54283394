#include "speedup/StampText.h"

#include <cmath>
#include <limits>
#include <vector>

#include "monitor/CivilDays.h"

namespace kx {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

constexpr std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);

// Characters some locales put into formatted dates to steer the text direction.
bool IsDirectionMark(wchar_t c) { return c == 0x200E || c == 0x200F || c == 0x061C || c == 0x200B; }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == 0x00A0 || c == 0x202F || c == 0x2009; }

std::wstring Upper(std::wstring_view text, const StampFormat& format) {
  std::wstring out;
  for (wchar_t c : text)
    if (!IsDirectionMark(c)) out += c;
  (format.upperCase ? format.upperCase : UpperCaseBasic)(out);
  return out;
}

struct Token {
  wchar_t field = 0;  // 0 for literal text
  int count = 0;
  std::wstring literal;  // upper case
};

// A date or time picture as fields (runs of one letter among fieldLetters) and
// literal text; text in single quotes is literal, '' is one quote.
std::vector<Token> Tokenize(std::wstring_view picture, std::wstring_view fieldLetters, const StampFormat& format) {
  std::vector<Token> tokens;
  auto addLiteral = [&](wchar_t c) {
    if (tokens.empty() || tokens.back().field != 0) tokens.emplace_back();
    tokens.back().literal += c;
  };
  for (std::size_t i = 0; i < picture.size();) {
    const wchar_t c = picture[i];
    if (c == L'\'') {
      ++i;
      while (i < picture.size()) {
        if (picture[i] == L'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == L'\'') {
            addLiteral(L'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        addLiteral(picture[i++]);
      }
    } else if (fieldLetters.find(c) != std::wstring_view::npos) {
      Token token;
      token.field = c;
      while (i < picture.size() && picture[i] == c) ++token.count, ++i;
      tokens.push_back(token);
    } else {
      addLiteral(c);
      ++i;
    }
  }
  for (auto& token : tokens) token.literal = Upper(token.literal, format);
  return tokens;
}

struct Fields {
  int year = -1, yearDigits = 0, month = -1, day = -1;
  int hour = 0, minute = 0, second = 0;
  int marker = -1;  // 0 before noon, 1 after, -1 none read
};

// Reads a stamp (already upper case) token by token.
class StampReader {
 public:
  StampReader(std::wstring text, const StampFormat& format) : text_(std::move(text)), format_(format) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t SkipBlanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    return pos_ - start;
  }

  bool Read(const std::vector<Token>& tokens, Fields& fields) {
    for (const Token& token : tokens)
      if (!ReadToken(token, fields)) return false;
    return true;
  }

 private:
  bool ReadToken(const Token& token, Fields& f) {
    switch (token.field) {
      case 0:
        return ReadLiteral(token.literal);
      case L'd':
        if (token.count >= 3) return SkipName(format_.days, format_.abbrevDays);
        return Number(2, f.day);
      case L'M':
        if (token.count >= 3) return MonthName(f.month);
        return Number(2, f.month);
      case L'y': {
        const std::size_t start = pos_;
        if (!Number(token.count <= 2 ? 2 : 4, f.year)) return false;
        f.yearDigits = static_cast<int>(pos_ - start);
        return true;
      }
      case L'g':  // era: not used to place the date
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && !IsDigit(text_[pos_])) ++pos_;
        return true;
      case L'h':
      case L'H':
        return Number(2, f.hour);
      case L'm':
        return Number(2, f.minute);
      case L's':
        return Number(2, f.second);
      case L't':
        return Marker(token.count, f.marker);
    }
    return false;
  }

  static bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

  bool Number(int maxDigits, int& value) {
    int digits = 0;
    value = 0;
    while (digits < maxDigits && pos_ < text_.size() && IsDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_++] - L'0');
      ++digits;
    }
    return digits > 0;
  }

  bool ReadLiteral(const std::wstring& literal) {
    for (wchar_t c : literal) {
      if (IsBlank(c)) {
        SkipBlanks();
      } else if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
      } else {
        return false;
      }
    }
    return true;
  }

  // Length of the longest name that the text continues with; index of it.
  template <std::size_t N>
  void Longest(const std::array<std::wstring, N>& names, std::size_t& bestLength, int& bestIndex) const {
    for (std::size_t i = 0; i < N; ++i) {
      const std::wstring name = Upper(names[i], format_);
      if (name.empty() || name.size() <= bestLength) continue;
      if (text_.compare(pos_, name.size(), name) == 0) {
        bestLength = name.size();
        bestIndex = static_cast<int>(i);
      }
    }
  }

  bool SkipName(const std::array<std::wstring, 7>& full, const std::array<std::wstring, 7>& abbreviated) {
    std::size_t length = 0;
    int index = -1;
    Longest(full, length, index);
    Longest(abbreviated, length, index);
    pos_ += length;
    return index >= 0;
  }

  bool MonthName(int& month) {
    std::size_t length = 0;
    int index = -1;
    for (const auto* names :
         {&format_.months, &format_.abbrevMonths, &format_.genitiveMonths, &format_.genitiveAbbrevMonths})
      Longest(*names, length, index);
    if (index < 0) return false;
    pos_ += length;
    month = index + 1;
    return true;
  }

  bool Marker(int count, int& marker) {
    std::wstring am = Upper(format_.am, format_), pm = Upper(format_.pm, format_);
    if (count == 1) {
      am = am.substr(0, 1);
      pm = pm.substr(0, 1);
    }
    if (am.empty() && pm.empty()) return true;  // the locale writes no marker
    const bool isAm = !am.empty() && text_.compare(pos_, am.size(), am) == 0;
    const bool isPm = !pm.empty() && text_.compare(pos_, pm.size(), pm) == 0;
    if (!isAm && !isPm) return false;
    // The longer one wins when one marker begins the other.
    marker = isPm && (!isAm || pm.size() > am.size()) ? 1 : 0;
    pos_ += marker == 1 ? pm.size() : am.size();
    return true;
  }

  std::wstring text_;
  const StampFormat& format_;
  std::size_t pos_ = 0;
};

}  // namespace

void UpperCaseBasic(std::wstring& text) {
  for (wchar_t& c : text) {
    const unsigned u = c;
    if ((u >= L'a' && u <= L'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) ||
        (u >= 0x430 && u <= 0x44F)) {
      c = static_cast<wchar_t>(u - 0x20);  // ASCII, Latin-1, Greek, Cyrillic: the capital stands 0x20 before
    } else if (u == 0x3C2) {
      c = 0x3A3;  // final sigma
    } else if (u == 0x3AC) {
      c = 0x386;  // Greek vowels with tonos
    } else if (u >= 0x3AD && u <= 0x3AF) {
      c = static_cast<wchar_t>(u - 0x25);
    } else if (u == 0x3CC) {
      c = 0x38C;
    } else if (u == 0x3CD || u == 0x3CE) {
      c = static_cast<wchar_t>(u - 0x3F);
    } else if (u >= 0x450 && u <= 0x45F) {
      c = static_cast<wchar_t>(u - 0x50);  // Cyrillic with marks
    } else if (u == 0xFF) {
      c = 0x178;
    } else if (u >= 0x100 && u <= 0x17F) {
      // Latin Extended-A: pairs, capital first; between U+0139 and U+0148 and
      // from U+0179 the capital is odd. U+0130 to U+0138 and U+0149 are left as they are.
      const bool oddCapital = (u >= 0x139 && u <= 0x148) || u >= 0x179;
      if ((u >= 0x130 && u <= 0x138) || u == 0x149) continue;
      if (oddCapital ? (u % 2 == 0) : (u % 2 == 1)) c = static_cast<wchar_t>(u - 1);
    }
  }
}

std::optional<DateTime> EncodeDateTime(const DateTimeParts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month) ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return std::nullopt;
  const auto days = static_cast<double>(
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kDayZero);
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  return days + ms / static_cast<double>(kMsPerDay);
}

DateTimeParts DecodeDateTime(DateTime value) {
  DateTimeParts parts;
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return parts;
  // To the nearest millisecond first: 0.99999999 of a day is the next midnight.
  const auto totalMs = static_cast<std::int64_t>(std::llround(value * static_cast<double>(kMsPerDay)));
  std::int64_t days = totalMs / kMsPerDay;
  std::int64_t ms = totalMs % kMsPerDay;
  if (ms < 0) ms += kMsPerDay, --days;
  const CivilDate date = CivilFromDays(days + kDayZero);
  parts.year = date.year;
  parts.month = date.month;
  parts.day = date.day;
  parts.hour = static_cast<int>(ms / 3'600'000);
  parts.minute = static_cast<int>(ms / 60'000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return parts;
}

std::int64_t ElapsedSeconds(DateTime earlier, DateTime later) {
  // Date-times carry milliseconds at most. Rounding the difference to them
  // first keeps an exact hour from reading as 3599.999999 s and so as 3599.
  const double ms = (later - earlier) * static_cast<double>(kMsPerDay);
  constexpr double kLimit = 9.0e18;
  if (!(ms > -kLimit)) return std::numeric_limits<std::int64_t>::min() / 1000;
  if (!(ms < kLimit)) return std::numeric_limits<std::int64_t>::max() / 1000;
  return static_cast<std::int64_t>(std::llround(ms)) / 1000;  // integer division truncates toward zero
}

std::optional<DateTime> ParseStamp(std::wstring_view text, const StampFormat& format, int currentYear) {
  StampReader reader(Upper(text, format), format);
  Fields f;
  reader.SkipBlanks();
  if (!reader.Read(Tokenize(format.shortDate, L"dMyg", format), f)) return std::nullopt;
  const std::size_t blanks = reader.SkipBlanks();
  if (!reader.AtEnd()) {
    // The time follows the date after a blank.
    if (blanks == 0 || !reader.Read(Tokenize(format.longTime, L"hHmst", format), f)) return std::nullopt;
    reader.SkipBlanks();
    if (!reader.AtEnd()) return std::nullopt;
  }

  if (f.year < 0) f.year = currentYear;
  if (f.yearDigits > 0 && f.yearDigits <= 2) {
    // Within 50 years before and 49 after the current year.
    const int pivot = currentYear - 50;
    f.year += pivot / 100 * 100;
    if (f.year < pivot) f.year += 100;
  }
  if (f.marker >= 0) {
    if (f.hour > 12) return std::nullopt;
    if (f.marker == 0 && f.hour == 12) f.hour = 0;
    if (f.marker == 1 && f.hour < 12) f.hour += 12;
  }
  if (f.month < 0 || f.day < 0) return std::nullopt;
  return EncodeDateTime({f.year, f.month, f.day, f.hour, f.minute, f.second, 0});
}

}  // namespace kx
