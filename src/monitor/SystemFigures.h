// The figures of the memory monitor, read from the system.
#pragma once

#include <cstdint>

#include "monitor/MonitorText.h"

namespace kx {

// One snapshot of the memory status; none when it cannot be read.
std::optional<MemoryFigures> ReadMemoryFigures();

// Whole seconds since Windows started; 0 when it cannot be read. From the
// 64-bit tick count, so it does not wrap after 49.7 days.
std::int32_t ReadUpTimeSeconds();

// The figures read now and turned into the tick's texts.
MonitorTexts ReadMonitorTexts();

}  // namespace kx
