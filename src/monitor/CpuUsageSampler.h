// The CPU-usage sampler: how busy each processor was between the two latest
// samples. NT family: the idle counter of the processor object (238, counter 6)
// in the system's performance data; where the performance data has no
// processor object (Wine, or counters switched off), the per-processor idle
// times the system keeps. Windows 9x: the kernel's CPU-usage statistic under
// HKEY_DYN_DATA. Errors are CpuUsageError with the sampler's fixed messages.
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "monitor/CpuUsageError.h"
#include "monitor/PerfData.h"

namespace kx {

inline constexpr std::size_t kPerfBufferFirstSize = 8192;
inline constexpr std::size_t kPerfBufferGrowth = 4096;

// Value "238" of HKEY_PERFORMANCE_DATA.
class PerformanceDataQuery {
 public:
  virtual ~PerformanceDataQuery() = default;
  // Fills up to size bytes of buffer; answers a Win32 status, ERROR_MORE_DATA
  // when the block does not fit.
  virtual long Query(std::byte* buffer, std::size_t size) = 0;
};

// Per-processor idle times kept by the system.
class ProcessorTimesReader {
 public:
  virtual ~ProcessorTimesReader() = default;
  // Idle time of each processor since start, in 100 ns units, and the time of
  // reading as a file time (100 ns units since 1601, UTC). False when unavailable.
  virtual bool Read(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) = 0;
};

// An open key under HKEY_DYN_DATA; closed when destroyed.
class DynDataKey {
 public:
  virtual ~DynDataKey() = default;
  // Reads a 4-byte value; a failed read leaves value as it was.
  virtual void ReadDword(const wchar_t* valueName, std::uint32_t& value) = 0;
};

// The Windows 9x dynamic-data hive.
class DynDataHive {
 public:
  virtual ~DynDataHive() = default;
  // Null when the key cannot be opened.
  virtual std::unique_ptr<DynDataKey> Open(const wchar_t* subKey, bool fullAccess) = 0;
};

struct CpuSources {
  std::unique_ptr<PerformanceDataQuery> perfData;
  std::unique_ptr<ProcessorTimesReader> processorTimes;  // may be null: no fallback
  std::unique_ptr<DynDataHive> dynData;
};

// The system's own sources.
CpuSources SystemCpuSources();

// The two ways the system gives idle times without the performance data:
// per processor (NtQuerySystemInformation), and the whole system as one
// processor (GetSystemTimes, idle time divided by the processor count).
bool ReadIdleTimesPerProcessor(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow);
bool ReadIdleTimesSystemWide(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow);

// True on the NT family (platform id 2). Throws "Can't get the Windows version".
bool QueryPlatformIsNt();

class CpuUsageSampler {
 public:
  CpuUsageSampler(bool platformIsNt, CpuSources sources);
  ~CpuUsageSampler();
  CpuUsageSampler(const CpuUsageSampler&) = delete;
  CpuUsageSampler& operator=(const CpuUsageSampler&) = delete;

  void TakeCpuSample();
  // Busy fraction of processor instance index between the two latest samples.
  double CpuUsage(std::int32_t index);
  // Windows 9x: stops the kernel statistic started by the first sample.
  void StopLegacyCpuStatistics();

  std::size_t PerfBufferSize() const { return perfBuffer_.size(); }
  // True once the performance data lacked the processor object and the
  // sampler reads the system's idle times instead (for the rest of the run:
  // counters from two sources cannot be compared).
  bool UsingProcessorTimes() const { return usingProcessorTimes_; }
  std::int32_t ProcessorInstanceCount() const { return history_.InstanceCount(); }

 private:
  void TakeNtSample();
  void TakeLegacySample();

  bool platformIsNt_;
  CpuSources sources_;
  std::vector<std::byte> perfBuffer_;
  ProcessorIdleHistory history_;
  bool usingProcessorTimes_ = false;
  bool perfDataQueried_ = false;
  std::vector<std::int64_t> idleScratch_;
  std::unique_ptr<DynDataKey> legacyStatDataKey_;  // set while the 9x statistic runs
  std::uint32_t legacyCpuPercent_ = 0;
};

// The unit's entry points for the program, over one sampler that lives from
// start-up to shut-down. The sample functions start it up when needed.
void StartCpuUsage();  // throws "Can't get the Windows version"
void TakeCpuSample();
double CpuUsage(std::int32_t index);
void StopLegacyCpuStatistics();
void ShutdownCpuUsage();  // stops the 9x statistic, releases the buffers

}  // namespace kx
