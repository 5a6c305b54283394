// Figures a test hands to the real program in place of the system's: the
// memory load, the up-time, the load of processor 0 and the pace of the
// monitor tick. Tests that drive the program through its windows cannot steer
// these (the machine's memory and processors are what they are, and the idle
// rule needs over 250 half-second ticks before it speaks).
//
// The source is read only when the environment variable KX_TEST_MONITOR_KEY
// names a key under HKEY_CURRENT_USER at start-up; a test sets it for the
// program it starts. Without it every figure comes from the system. Values of
// the key, each optional and read again on every use:
//   MemoryLoad      DWORD  percent of physical memory in use
//   UpTimeSeconds   DWORD  seconds since Windows started
//   CpuBusyPercent  DWORD  load of every processor (0 when missing)
//   CpuFails        DWORD  1: the processor times cannot be read
//   TickMs          DWORD  interval of the monitor tick (read once, at start)
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "monitor/MonitorText.h"

namespace kx {

struct CpuSources;

namespace monitortest {

// True when a test supplies figures to this run.
bool Active();

// The memory figures with the test's memory load over them; unchanged when
// the test gives none.
std::optional<MemoryFigures> Memory(std::optional<MemoryFigures> system);

std::optional<std::int32_t> UpTimeSeconds();

// Processor sources for the sampler: performance data without the processor
// object (as under Wine), and processor times that advance as the test's load
// says, so the sampler's own arithmetic and errors run unchanged.
CpuSources CpuSourcesForTest();

// The monitor tick's interval: the test's, else fallback.
UINT TickIntervalMs(UINT fallback);

}  // namespace monitortest
}  // namespace kx
