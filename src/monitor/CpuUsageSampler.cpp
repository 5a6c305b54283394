/*
 * Measures how busy the processors were by sampling idle counters, and keeps one such sampler for
 * the whole program. On NT each sample queries the performance data into a buffer that grows in
 * fixed steps until the block fits, then hands the block to the idle history. When the processor
 * object is missing, the sampler switches for good to the system's idle times, resets the history
 * and drops the performance-data source. On the 9x family the first sample starts the kernel
 * statistic and keeps the stat-data key open, and later samples reread its percentage. The free
 * functions create the sampler on first use and destroy it at shutdown.
 */
#include "monitor/CpuUsageSampler.h"

#include <windows.h>
#include <winperf.h>
#include <winternl.h>

#include <cstddef>

#include "monitor/MonitorTestSource.h"
#include "platform/Handles.h"

namespace kx {

// The neutral parser spells out the record layouts; they must match the system's.
static_assert(offsetof(PERF_DATA_BLOCK, HeaderLength) == perf::block::kHeaderLength);
static_assert(offsetof(PERF_DATA_BLOCK, NumObjectTypes) == perf::block::kNumObjectTypes);
static_assert(offsetof(PERF_DATA_BLOCK, SystemTime) == perf::block::kSystemTime);
static_assert(sizeof(PERF_DATA_BLOCK) == perf::block::kSize);
static_assert(offsetof(PERF_OBJECT_TYPE, TotalByteLength) == perf::object::kTotalByteLength);
static_assert(offsetof(PERF_OBJECT_TYPE, DefinitionLength) == perf::object::kDefinitionLength);
static_assert(offsetof(PERF_OBJECT_TYPE, HeaderLength) == perf::object::kHeaderLength);
static_assert(offsetof(PERF_OBJECT_TYPE, ObjectNameTitleIndex) == perf::object::kObjectNameTitleIndex);
static_assert(offsetof(PERF_OBJECT_TYPE, NumCounters) == perf::object::kNumCounters);
static_assert(offsetof(PERF_OBJECT_TYPE, NumInstances) == perf::object::kNumInstances);
static_assert(sizeof(PERF_OBJECT_TYPE) == perf::object::kSize);
static_assert(offsetof(PERF_COUNTER_DEFINITION, ByteLength) == perf::counter::kByteLength);
static_assert(offsetof(PERF_COUNTER_DEFINITION, CounterNameTitleIndex) == perf::counter::kCounterNameTitleIndex);
static_assert(offsetof(PERF_COUNTER_DEFINITION, CounterOffset) == perf::counter::kCounterOffset);
static_assert(sizeof(PERF_COUNTER_DEFINITION) == perf::counter::kSize);
static_assert(offsetof(PERF_INSTANCE_DEFINITION, ByteLength) == perf::instance::kByteLength);
static_assert(sizeof(PERF_INSTANCE_DEFINITION) == perf::instance::kSize);
static_assert(sizeof(PERF_COUNTER_BLOCK) == perf::counterBlock::kSize);

namespace {

using Kind = CpuUsageError::Kind;

// A block that keeps answering "more data" past this size is not a processor
// object; stop growing and parse what came.
constexpr std::size_t kPerfBufferLimit = std::size_t{64} << 20;

// Subkeys of HKEY_DYN_DATA, opened through DynDataHive; the same value name is read under each of
// the three.
constexpr wchar_t kStartStatKey[] = L"PerfStats\\StartStat";
constexpr wchar_t kStatDataKey[] = L"PerfStats\\StatData";
constexpr wchar_t kStopStatKey[] = L"PerfStats\\StopStat";
constexpr wchar_t kCpuUsageValue[] = L"KERNEL\\CPUUsage";

// Remembers whether any query was made, so the destructor closes the performance-data key only
// after it was actually used.
class RegistryPerformanceData : public PerformanceDataQuery {
 public:
  ~RegistryPerformanceData() override {
    // Querying HKEY_PERFORMANCE_DATA loads the providers; closing it unloads them.
    if (queried_) ::RegCloseKey(HKEY_PERFORMANCE_DATA);
  }
  long Query(std::byte* buffer, std::size_t size) override {
    queried_ = true;
    DWORD length = static_cast<DWORD>(size);
    // On ERROR_MORE_DATA the caller grows the buffer by its own step and ignores the length
    // written back; sizes stay below the 64 MiB limit plus one step, so the DWORD cast keeps the
    // whole size.
    return ::RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"238", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                              &length);
  }

 private:
  bool queried_ = false;
};

class SystemProcessorTimes : public ProcessorTimesReader {
 public:
  bool Read(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) override {
    // The per-processor read comes first; only when it fails does the system-wide figure stand in
    // as a single processor, so the instance count can drop to one.
    return ReadIdleTimesPerProcessor(idle, fileTimeNow) || ReadIdleTimesSystemWide(idle, fileTimeNow);
  }
};

class RegistryDynDataKey : public DynDataKey {
 public:
  explicit RegistryDynDataKey(UniqueKey key) : key_(std::move(key)) {}
  void ReadDword(const wchar_t* valueName, std::uint32_t& value) override {
    DWORD data = 0, size = sizeof data;
    // The value is written only when the read succeeded and exactly four bytes came back; a
    // missing or wider value leaves the caller's number alone.
    if (::RegQueryValueExW(key_.get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) ==
            ERROR_SUCCESS &&
        size == sizeof data)
      value = data;
  }

 private:
  UniqueKey key_;
};

class RegistryDynDataHive : public DynDataHive {
 public:
  std::unique_ptr<DynDataKey> Open(const wchar_t* subKey, bool fullAccess) override {
    UniqueKey key;
    // Full access is asked for the StartStat and StopStat keys; StatData is opened read-only.
    if (::RegOpenKeyExW(HKEY_DYN_DATA, subKey, 0, fullAccess ? KEY_ALL_ACCESS : KEY_READ, key.put()) != ERROR_SUCCESS)
      return nullptr;
    return std::make_unique<RegistryDynDataKey>(std::move(key));
  }
};

std::uint64_t FileTimeValue(const FILETIME& ft) {
  // Joins the two 32-bit halves into one count; high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::uint64_t FileTimeNow() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  return FileTimeValue(ft);
}

// Function-local static: the one program sampler, set by StartCpuUsage and released by
// ShutdownCpuUsage.
std::unique_ptr<CpuUsageSampler>& ProgramSampler() {
  static std::unique_ptr<CpuUsageSampler> sampler;
  return sampler;
}

CpuUsageSampler& StartedSampler() {
  // If StartCpuUsage throws, the exception leaves here before the empty pointer is dereferenced.
  if (!ProgramSampler()) StartCpuUsage();
  return *ProgramSampler();
}

}  // namespace

CpuSources SystemCpuSources() {
  CpuSources sources;
  sources.perfData = std::make_unique<RegistryPerformanceData>();
  sources.processorTimes = std::make_unique<SystemProcessorTimes>();
  sources.dynData = std::make_unique<RegistryDynDataHive>();
  return sources;
}

bool ReadIdleTimesPerProcessor(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) {
  // The call fills one record per processor of the current group (at most 64).
  SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION records[64];
  ULONG returned = 0;
  // The time is taken even when the call fails, so fileTimeNow is always set.
  const NTSTATUS status =
      ::NtQuerySystemInformation(SystemProcessorPerformanceInformation, records, sizeof records, &returned);
  fileTimeNow = FileTimeNow();
  // The byte count gives the record count; eight processors return eight records' worth of bytes,
  // so count is 8.
  const std::size_t count = returned / sizeof records[0];
  // A negative NTSTATUS is a failure, and so is an answer with no records.
  if (status < 0 || count == 0) return false;
  idle.resize(count);
  for (std::size_t i = 0; i < count; ++i) idle[i] = records[i].IdleTime.QuadPart;
  return true;
}

bool ReadIdleTimesSystemWide(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) {
  FILETIME idleTime{}, kernelTime{}, userTime{};
  const BOOL ok = ::GetSystemTimes(&idleTime, &kernelTime, &userTime);
  fileTimeNow = FileTimeNow();
  if (!ok) return false;
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // A zero processor count is treated as 1 so the division cannot fault. With 4 processors and
  // 4,000,000 idle units in total, the single entry is 1,000,000.
  const std::uint64_t processors = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
  // The idle time of all processors together; one processor's share of it.
  idle.assign(1, static_cast<std::int64_t>(FileTimeValue(idleTime) / processors));
  return true;
}

bool QueryPlatformIsNt() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExW(&version)) throw CpuUsageError(Kind::WindowsVersion);
  // Only the platform id is used; the version numbers are ignored.
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

CpuUsageSampler::CpuUsageSampler(bool platformIsNt, CpuSources sources)
    : platformIsNt_(platformIsNt), sources_(std::move(sources)), perfBuffer_(kPerfBufferFirstSize) {}

CpuUsageSampler::~CpuUsageSampler() { StopLegacyCpuStatistics(); }

void CpuUsageSampler::TakeCpuSample() {
  if (platformIsNt_)
    TakeNtSample();
  else
    TakeLegacySample();
}

void CpuUsageSampler::TakeNtSample() {
  std::uint64_t now = 0;
  // Grows from 8192 bytes by 4096 at a time (12288, 16384, …) while the query answers
  // ERROR_MORE_DATA, and stops once the size reaches 64 MiB.
  if (!usingProcessorTimes_) {
    for (;;) {
      const long status = sources_.perfData->Query(perfBuffer_.data(), perfBuffer_.size());
      if (status != ERROR_MORE_DATA || perfBuffer_.size() >= kPerfBufferLimit) break;
      perfBuffer_.resize(perfBuffer_.size() + kPerfBufferGrowth);
    }
    // A failed query leaves the buffer's previous contents to be parsed.
    try {
      history_.ApplyPerfBlock(perfBuffer_);
      return;
    } catch (const CpuUsageError& error) {
      // Only a missing processor object can switch sources; any other error, an absent
      // processorTimes source or a failed read rethrows the original error.
      if (error.kind() != Kind::ProcessorObjectMissing || !sources_.processorTimes ||
          !sources_.processorTimes->Read(idleScratch_, now))
        throw;
    }
    // From now on the system's idle times; the counters of the performance data
    // do not carry over, so the history starts afresh. The performance data is
    // not asked again: closing it unloads its providers.
    usingProcessorTimes_ = true;
    history_.Reset();
    sources_.perfData.reset();
  } else if (!sources_.processorTimes->Read(idleScratch_, now)) {
    throw CpuUsageError(Kind::ReadPerformanceData);
  }
  history_.ApplyIdleTimes(idleScratch_, now);
}

void CpuUsageSampler::TakeLegacySample() {
  // A null key means the statistic is not running yet, so this sample starts it.
  if (!legacyStatDataKey_) {
    // Reading the value under StartStat starts the kernel statistic.
    std::unique_ptr<DynDataKey> start = sources_.dynData->Open(kStartStatKey, true);
    if (!start) throw CpuUsageError(Kind::StartMonitoring);
    // The number read here is overwritten by the StatData read below; the start key is closed
    // before StatData is opened.
    start->ReadDword(kCpuUsageValue, legacyCpuPercent_);
    start.reset();
    legacyStatDataKey_ = sources_.dynData->Open(kStatDataKey, false);
    if (!legacyStatDataKey_) throw CpuUsageError(Kind::ReadPerformanceData);
  }
  // A failed read keeps the previous percentage.
  legacyStatDataKey_->ReadDword(kCpuUsageValue, legacyCpuPercent_);
}

double CpuUsageSampler::CpuUsage(std::int32_t index) {
  if (platformIsNt_) {
    // A negative instance count means no sample has been applied yet, so the first query takes one
    // itself.
    if (history_.InstanceCount() < 0) TakeCpuSample();
    return history_.Usage(index);
  }
  // The 9x statistic is one figure for the whole machine, so only index 0 is accepted.
  if (index != 0) throw CpuUsageError(Kind::CpuIndex);
  if (!legacyStatDataKey_) TakeCpuSample();
  // Percent to fraction: 45 gives 0.45.
  return legacyCpuPercent_ / 100.0;
}

void CpuUsageSampler::StopLegacyCpuStatistics() {
  // Returns at once on NT or when the statistic was never started, so a second call does nothing.
  if (platformIsNt_ || !legacyStatDataKey_) return;
  legacyStatDataKey_.reset();
  // Reading the value under StopStat stops the kernel statistic.
  if (std::unique_ptr<DynDataKey> stop = sources_.dynData->Open(kStopStatKey, true))
    stop->ReadDword(kCpuUsageValue, legacyCpuPercent_);
}

void StartCpuUsage() {
  // Repeated calls keep the existing sampler; test sources replace the system's when the test key
  // is set.
  if (ProgramSampler()) return;
  ProgramSampler() = std::make_unique<CpuUsageSampler>(
      QueryPlatformIsNt(), monitortest::Active() ? monitortest::CpuSourcesForTest() : SystemCpuSources());
}

void TakeCpuSample() { StartedSampler().TakeCpuSample(); }

double CpuUsage(std::int32_t index) { return StartedSampler().CpuUsage(index); }

void StopLegacyCpuStatistics() {
  // Never creates a sampler just to stop it.
  if (ProgramSampler()) ProgramSampler()->StopLegacyCpuStatistics();
}

// The sampler's destructor stops a running 9x statistic and releases its buffers and sources.
void ShutdownCpuUsage() { ProgramSampler().reset(); }

}  // namespace kx
