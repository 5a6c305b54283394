/*
 * Turns memory figures and the up-time into the panel's label texts and the tray's free
 * percentage, with zeros and no percentage when memory could not be read.
 */
#include "monitor/MonitorText.h"

#include <algorithm>

#include "ui/DecimalText.h"

namespace kx {

std::uint64_t BytesToMegabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 19;
  std::uint64_t megabytes = bytes >> 20;
  const std::uint64_t rest = bytes & ((std::uint64_t{1} << 20) - 1);
  // Round half to even: 3.5 MiB gives 3 with a half left over and odd, so 4; 2.5 MiB stays 2.
  if (rest > kHalf || (rest == kHalf && (megabytes & 1) != 0)) ++megabytes;
  return megabytes;
}

std::wstring TotalMegabytesText(std::uint64_t bytes) { return DecimalText(BytesToMegabytes(bytes)) + L" MB "; }

std::wstring FreeMegabytesText(std::uint64_t bytes) { return DecimalText(BytesToMegabytes(bytes)) + L" MB"; }

std::wstring UpTimeToText(std::int32_t seconds) {
  // 64-bit intermediates: no overflow at the ends of the 32-bit range.
  const std::int64_t s = seconds;
  const std::int64_t hours = s / 3600;
  // 3725 s gives 1 hour, 62 − 60 = 2 minutes and 3725 − 3720 = 5 seconds: "1 H - 2 M - 5 S".
  const std::int64_t minutes = s / 60 - hours * 60;
  const std::int64_t rest = s - (hours * 3600 + minutes * 60);
  return DecimalText(hours) + L" H - " + DecimalText(minutes) + L" M - " + DecimalText(rest) + L" S";
}

MonitorTexts MakeMonitorTexts(const std::optional<MemoryFigures>& read, std::int32_t upTimeSeconds) {
  const MemoryFigures memory = read.value_or(MemoryFigures{});
  MonitorTexts texts;
  texts.totalRam = TotalMegabytesText(memory.totalPhysical);
  texts.freeRam = FreeMegabytesText(memory.availablePhysical);
  texts.totalVirtual = TotalMegabytesText(memory.totalVirtual);
  texts.upTime = UpTimeToText(upTimeSeconds);
  // A load of 72 gives 28; a load above 100 is clamped, giving 0.
  if (read) texts.freePercent = 100 - static_cast<int>(std::min<std::uint32_t>(memory.memoryLoad, 100));
  return texts;
}

}  // namespace kx
