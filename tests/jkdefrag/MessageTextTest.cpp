#include "MessageText.h"

#include <gtest/gtest.h>

namespace jkdefrag {
namespace {

TEST(MessageText, FillsTheTableKindsOfConversion) {
  struct Case {
    const char* format;
    std::initializer_list<TextArg> args;
    std::string expected;
  } cases[] = {
      {"Gap found: LCN=%I64d, Size=%I64d", {std::int64_t{100}, std::int64_t{-7}}, "Gap found: LCN=100, Size=-7"},
      {"Extent: Lcn=%I64u, Vcn=%I64u", {std::int64_t{5}, std::int64_t{0}}, "Extent: Lcn=5, Vcn=0"},
      {"MftExcludes[%u].Start=%I64d", {std::int64_t{1}, std::int64_t{9000000000}}, "MftExcludes[1].Start=9000000000"},
      {"Could not open '%S': %s", {std::string("x:\\"), std::string("denied")}, "Could not open 'x:\\': denied"},
      {"%I64d[%I64d]", {std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}}, "-9223372036854775808[9223372036854775807]"},
      {"hex %x %X", {std::int64_t{255}, std::int64_t{255}}, "hex ff FF"},
      {"width %-8d|%08I64d", {std::int64_t{3}, std::int64_t{4}}, "width 3|4"},
      {"100%% done", {}, "100% done"},
      // Conversions beyond the arguments give nothing; never a read past them.
      {"Analyzing: %S and %s and %d", {std::string("a")}, "Analyzing: a and  and "},
      // A number where a text is expected and the other way round.
      {"%s / %d", {std::int64_t{12}, std::string("t")}, "12 / t"},
      // Unknown conversions and a trailing % stay as they are.
      {"%q %n 50%", {std::int64_t{1}}, "%q %n 50%"},
      {"", {std::int64_t{1}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
  }
}

TEST(MessageText, FallbackNamesTheIndexAndArguments) {
  EXPECT_EQ(FallbackText(43, {std::string("img"), std::int64_t{3}}), "[43] img 3");
  EXPECT_EQ(FallbackText(38, {}), "[38]");
}

TEST(MessageText, WideTextBecomesUtf8) {
  EXPECT_EQ(ToUtf8(L"c:\\"), "c:\\");
  EXPECT_EQ(ToUtf8(L"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xf0\x9f\x98\x80");
  // A lone surrogate is not passed on as such.
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace jkdefrag
