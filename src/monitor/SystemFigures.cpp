#include "monitor/SystemFigures.h"

#include <windows.h>

#include <algorithm>

#include "monitor/MonitorTestSource.h"

namespace kx {

std::optional<MemoryFigures> ReadMemoryFigures() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  // ullTotalPageFile is the commit limit (the smaller of the system's and, in
  // a job, the job's), from the same snapshot as the other figures.
  return MemoryFigures{status.ullTotalPhys, status.ullAvailPhys, status.ullTotalPageFile, status.dwMemoryLoad};
}

std::int32_t ReadUpTimeSeconds() {
  // Seconds fit 32 bits signed for 68 years of up-time.
  const ULONGLONG seconds = ::GetTickCount64() / 1000;
  return static_cast<std::int32_t>(std::min<ULONGLONG>(seconds, 0x7FFFFFFF));
}

MonitorTexts ReadMonitorTexts() {
  if (monitortest::Active()) {
    return MakeMonitorTexts(monitortest::Memory(ReadMemoryFigures()),
                            monitortest::UpTimeSeconds().value_or(ReadUpTimeSeconds()));
  }
  return MakeMonitorTexts(ReadMemoryFigures(), ReadUpTimeSeconds());
}

}  // namespace kx
