#include "monitor/MonitorTestSource.h"

#include <algorithm>
#include <string>
#include <vector>

#include "monitor/CpuUsageSampler.h"
#include "platform/Registry.h"

namespace kx::monitortest {
namespace {

constexpr wchar_t kKeyVariable[] = L"KX_TEST_MONITOR_KEY";

// The key's path, looked up once: the shipped program pays one lookup per run.
const std::optional<std::wstring>& KeyPath() {
  static const std::optional<std::wstring> path = []() -> std::optional<std::wstring> {
    wchar_t value[512] = {};
    const DWORD n = ::GetEnvironmentVariableW(kKeyVariable, value, 512);
    if (n == 0 || n >= 512) return std::nullopt;
    return std::wstring(value, n);
  }();
  return path;
}

std::optional<DWORD> ReadValue(const wchar_t* name) {
  if (!KeyPath()) return std::nullopt;
  return reg::ReadDword(reg::Open(HKEY_CURRENT_USER, *KeyPath()).get(), name);
}

std::uint64_t FileTimeNow() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Answers as a system whose performance data has no processor object.
class NoPerformanceData : public PerformanceDataQuery {
 public:
  long Query(std::byte*, std::size_t) override { return ERROR_FILE_NOT_FOUND; }
};

// One processor whose idle time grows by the share of the elapsed time the
// test's load leaves free. It starts from zero idle time, as the system's
// counters seen for the first time do, so the first usage reads fully busy.
class SteeredProcessorTimes : public ProcessorTimesReader {
 public:
  bool Read(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) override {
    if (ReadValue(L"CpuFails").value_or(0) == 1) return false;
    fileTimeNow = FileTimeNow();
    if (last_ != 0 && fileTimeNow > last_) {
      const std::uint64_t busy = std::min<DWORD>(ReadValue(L"CpuBusyPercent").value_or(0), 100);
      idle_ += static_cast<std::int64_t>((fileTimeNow - last_) * (100 - busy) / 100);
    }
    last_ = fileTimeNow;
    idle.assign(1, idle_);
    return true;
  }

 private:
  std::uint64_t last_ = 0;
  std::int64_t idle_ = 0;
};

}  // namespace

bool Active() { return KeyPath().has_value(); }

std::optional<MemoryFigures> Memory(std::optional<MemoryFigures> system) {
  if (const auto load = ReadValue(L"MemoryLoad"); load && system) system->memoryLoad = *load;
  return system;
}

std::optional<std::int32_t> UpTimeSeconds() {
  if (const auto seconds = ReadValue(L"UpTimeSeconds")) return static_cast<std::int32_t>(*seconds);
  return std::nullopt;
}

CpuSources CpuSourcesForTest() {
  CpuSources sources;
  sources.perfData = std::make_unique<NoPerformanceData>();
  sources.processorTimes = std::make_unique<SteeredProcessorTimes>();
  return sources;
}

UINT TickIntervalMs(UINT fallback) {
  const auto ms = ReadValue(L"TickMs");
  return ms && *ms > 0 ? *ms : fallback;
}

}  // namespace kx::monitortest
