// Decimal text of whole numbers: the same digits the C library's "%d" and
// "%0Nd" give, at the limits of each width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ui/DecimalText.h"

namespace kx {
namespace {

TEST(DecimalText, SignedAndUnsignedLimits) {
  EXPECT_EQ(DecimalText(0), L"0");
  EXPECT_EQ(DecimalText(-7), L"-7");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::min()), L"-9223372036854775808");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::max()), L"9223372036854775807");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::uint64_t>::max()), L"18446744073709551615");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int8_t>::min()), L"-128");  // a number, not a character
  EXPECT_EQ(DecimalText(static_cast<unsigned short>(65535)), L"65535");
}

TEST(DecimalText, WidthZeroFillsAfterTheSign) {
  struct Case {
    int value;
    std::size_t width;
    const wchar_t* text;
  };
  const Case cases[] = {
      {5, 2, L"05"}, {12, 2, L"12"}, {123, 2, L"123"}, {2026, 4, L"2026"}, {7, 4, L"0007"},    {-5, 3, L"-05"},
      {0, 0, L"0"},  {0, 3, L"000"}, {-5, 4, L"-005"}, {-12, 3, L"-12"},   {-123, 2, L"-123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalText(c.value, c.width), c.text) << c.value << " width " << c.width;
  }
}

}  // namespace
}  // namespace kx
