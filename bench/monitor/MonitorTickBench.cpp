// Processor time of one monitor tick's work: the memory status, the up-time,
// one CPU sample and the texts (the window's label updates not included).
// Also prints the parts on their own, and the handle count and working set
// before and after, which must not grow with the ticks.
//
//   bench_monitor_tick [ticks]   (default 20000)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "monitor/IdleRule.h"
#include "monitor/SystemFigures.h"
#include "monitor/CpuUsageSampler.h"

namespace {

std::uint64_t ThreadCpu100ns() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  ::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user);
  auto value = [](const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  return value(kernel) + value(user);
}

double WallSeconds() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Figures {
  DWORD handles = 0;
  SIZE_T workingSet = 0;
};

Figures ProcessFigures() {
  Figures f;
  ::GetProcessHandleCount(::GetCurrentProcess(), &f.handles);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) f.workingSet = counters.WorkingSetSize;
  return f;
}

void Measure(const char* what, int runs, const std::function<void()>& work) {
  work();  // warm up
  const std::uint64_t cpuBefore = ThreadCpu100ns();
  const double wallBefore = WallSeconds();
  for (int i = 0; i < runs; ++i) work();
  const double cpuUs = static_cast<double>(ThreadCpu100ns() - cpuBefore) / 10.0 / runs;
  const double wallUs = (WallSeconds() - wallBefore) * 1e6 / runs;
  std::printf("%-34s %10.2f us CPU %10.2f us wall  (%d runs)\n", what, cpuUs, wallUs, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  kx::StartCpuUsage();
  kx::IdleRule rule;
  volatile std::size_t sink = 0;
  double usage = 0;

  auto tick = [&] {
    const kx::MonitorTexts texts = kx::ReadMonitorTexts();
    sink = sink + texts.totalRam.size() + texts.freeRam.size() + texts.totalVirtual.size() + texts.upTime.size();
    kx::IdleInputs inputs;
    inputs.autoSpeedChecked = true;
    inputs.freePercent = 0;  // every test passes: the tick samples the processor
    inputs.secondsSinceLastRun = [] { return std::optional<std::int64_t>(7200); };
    inputs.cpuUsagePercent = [&] {
      kx::TakeCpuSample();
      usage = kx::CpuUsage(0) * 100.0;
      return usage;
    };
    sink = sink + static_cast<std::size_t>(rule.Tick(inputs).showNow);
  };

  // The first sample loads what the system needs for it: not part of the growth.
  tick();
  const Figures before = ProcessFigures();
  Measure("whole tick", ticks, tick);
  const Figures after = ProcessFigures();

  Measure("memory status + up-time + texts", ticks, [&] { sink = sink + kx::ReadMonitorTexts().upTime.size(); });
  Measure("CPU sample + usage", ticks, [&] {
    kx::TakeCpuSample();
    usage = kx::CpuUsage(0);
  });
  {
    kx::CpuUsageSampler perfOnly(true, [] {
      kx::CpuSources sources = kx::SystemCpuSources();
      sources.processorTimes.reset();
      return sources;
    }());
    Measure("performance data query + parse", std::max(1, ticks / 10), [&] {
      try {
        perfOnly.TakeCpuSample();
      } catch (const kx::CpuUsageError&) {
        // No processor object here (Wine): the query and the search still ran.
      }
    });
  }
  std::vector<std::int64_t> idle;
  std::uint64_t now = 0;
  Measure("per-processor idle times", ticks, [&] { kx::ReadIdleTimesPerProcessor(idle, now); });

  std::printf("one tick every 500 ms: the whole tick's CPU time over 500000 us is the share of one processor\n");
  // (Wine reports no handle count: 0.)
  std::printf("handles %lu -> %lu, working set %zu KB -> %zu KB over %d ticks\n", before.handles, after.handles,
              before.workingSet / 1024, after.workingSet / 1024, ticks);
  std::printf("last usage of processor 0: %.1f %%\n", usage);
  kx::ShutdownCpuUsage();
  return 0;
}
