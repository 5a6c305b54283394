// The texts of the memory monitor: figures in whole megabytes, the Windows
// up-time, and what one tick puts into the labels and the tray bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Bytes in whole megabytes (2^20 bytes), rounded to the nearest; an exact half
// goes to the even neighbour. Exact for every 64-bit count.
std::uint64_t BytesToMegabytes(std::uint64_t bytes);

// "<MB> MB " (with a trailing blank): the total RAM and total virtual RAM labels.
std::wstring TotalMegabytesText(std::uint64_t bytes);

// "<MB> MB" (no trailing blank): the free RAM label.
std::wstring FreeMegabytesText(std::uint64_t bytes);

// "<H> H - <M> M - <S> S" for a number of seconds; hours grow past 24.
std::wstring UpTimeToText(std::int32_t seconds);

struct MemoryFigures {
  std::uint64_t totalPhysical = 0;      // bytes
  std::uint64_t availablePhysical = 0;  // bytes
  // bytes: the system's commit limit, physical memory plus page files (what
  // systeminfo calls the virtual memory's maximum size). The process's own
  // address space (128 TB on x64) would mean nothing to a user.
  std::uint64_t totalVirtual = 0;
  std::uint32_t memoryLoad = 0;  // percent of physical memory in use, 0..100
};

// What the first five steps of the monitor tick show.
struct MonitorTexts {
  // Each the value beside its caption on the monitor panel.
  std::wstring totalRam;      // "Total RAM:" "<MB> MB "
  std::wstring freeRam;       // "Free RAM:" "<MB> MB"
  std::wstring totalVirtual;  // "Total Virtual RAM:" "<MB> MB "
  std::wstring upTime;        // "Windows Up Time:" how long Windows has run, UpTimeToText
  // the tray icon's figure: 100 - memory load, kept in 0..100; none when
  // the memory status could not be read.
  std::optional<int> freePercent;
};

// Without memory figures the labels show zeros and there is no percentage.
MonitorTexts MakeMonitorTexts(const std::optional<MemoryFigures>& memory, std::int32_t upTimeSeconds);

}  // namespace kx
