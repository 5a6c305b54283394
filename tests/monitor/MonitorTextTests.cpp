// Megabyte figures, the up-time text and the texts of one tick.
#include <gtest/gtest.h>

#include <limits>

#include "monitor/MonitorText.h"

namespace kx {
namespace {

// Bytes in a megabyte, 2^20.
constexpr std::uint64_t kMB = 1048576;

// Exact halves go to the even neighbour. The largest 64-bit value is 2^44 MB less one byte, so it
// rounds up to 2^44. (5 << 40) plus half a megabyte is 5·2^20 and a half, whose even neighbour is
// 5·2^20 itself.
TEST(MonitorText, MegabytesRoundHalfToEven) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t megabytes;
  };
  for (const Case& c : {
           Case{0, 0},
           Case{kMB / 2, 0},  // half: to the even 0
           Case{kMB / 2 + 1, 1},
           Case{kMB - 1, 1},
           Case{kMB + kMB / 2 - 1, 1},
           Case{kMB + kMB / 2, 2},      // 1.5 MB: to the even 2
           Case{2 * kMB + kMB / 2, 2},  // 2.5 MB: to the even 2
           Case{3 * kMB + kMB / 2, 4},
           Case{536870912, 512},
           Case{std::uint64_t{16} << 30, 16384},               // past 32 bits
           Case{(std::uint64_t{5} << 40) + kMB / 2, 5 << 20},  // even neighbour, far past 32 bits
           Case{std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 44},
       })
    EXPECT_EQ(BytesToMegabytes(c.bytes), c.megabytes) << c.bytes;
}

// Total texts end in "MB " with a trailing blank and free texts do not; 1.5 MB and 2.5 MB both
// show as 2.
TEST(MonitorText, LabelSuffixes) {
  EXPECT_EQ(TotalMegabytesText(536870912), L"512 MB ");
  EXPECT_EQ(FreeMegabytesText(1572864), L"2 MB");
  EXPECT_EQ(FreeMegabytesText(2621440), L"2 MB");
  EXPECT_EQ(TotalMegabytesText(std::uint64_t{128} << 40), L"134217728 MB ");
}

// Hours do not wrap at a day, so 90000 s is 25 H. The int32 maximum 2147483647 is 596523 hours
// plus 847 s, that is 14 M 7 S.
TEST(MonitorText, UpTime) {
  EXPECT_EQ(UpTimeToText(3725), L"1 H - 2 M - 5 S");
  EXPECT_EQ(UpTimeToText(0), L"0 H - 0 M - 0 S");
  EXPECT_EQ(UpTimeToText(90000), L"25 H - 0 M - 0 S");
  EXPECT_EQ(UpTimeToText(59), L"0 H - 0 M - 59 S");
  EXPECT_EQ(UpTimeToText(std::numeric_limits<std::int32_t>::max()), L"596523 H - 14 M - 7 S");
}

TEST(MonitorText, TickTexts) {
  MemoryFigures memory;
  memory.totalPhysical = 536870912;
  memory.availablePhysical = 1572864;
  memory.totalVirtual = std::uint64_t{128} << 40;
  memory.memoryLoad = 70;
  const MonitorTexts texts = MakeMonitorTexts(memory, 3725);
  EXPECT_EQ(texts.totalRam, L"512 MB ");
  EXPECT_EQ(texts.freeRam, L"2 MB");
  EXPECT_EQ(texts.totalVirtual, L"134217728 MB ");
  EXPECT_EQ(texts.upTime, L"1 H - 2 M - 5 S");
  // The free percentage is 100 minus the memory load, so a load of 70 gives 30.
  EXPECT_EQ(texts.freePercent, 30);

  memory.memoryLoad = 0;
  EXPECT_EQ(MakeMonitorTexts(memory, 0).freePercent, 100);
  memory.memoryLoad = 250;  // out of range: the tray bar keeps 0..100
  EXPECT_EQ(MakeMonitorTexts(memory, 0).freePercent, 0);
}

TEST(MonitorText, UnreadableMemoryGivesNoPercentage) {
  // Without memory figures every megabyte text reads 0, and the up-time is still formatted.
  const MonitorTexts texts = MakeMonitorTexts(std::nullopt, 59);
  EXPECT_FALSE(texts.freePercent.has_value());  // not 100 - 0
  EXPECT_EQ(texts.totalRam, L"0 MB ");
  EXPECT_EQ(texts.freeRam, L"0 MB");
  EXPECT_EQ(texts.totalVirtual, L"0 MB ");
  EXPECT_EQ(texts.upTime, L"0 H - 0 M - 59 S");
}

}  // namespace
}  // namespace kx
