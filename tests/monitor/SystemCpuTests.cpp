// The sampler and the monitor figures on the real system (under Wine: the
// performance data has no processor object, so the fallback is what runs).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/SystemFigures.h"
#include "monitor/CpuUsageSampler.h"

namespace kx {
namespace {

// Keeps one processor busy while it lives.
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          while (!stop_.load()) {
          }
        }) {}
  ~BusyThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SystemCpu, IdleTimeReadersAdvance) {
  for (auto* read : {&ReadIdleTimesPerProcessor, &ReadIdleTimesSystemWide}) {
    std::vector<std::int64_t> first, second;
    std::uint64_t firstTime = 0, secondTime = 0;
    ASSERT_TRUE(read(first, firstTime));
    ::Sleep(300);
    ASSERT_TRUE(read(second, secondTime));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    const auto elapsed = static_cast<std::int64_t>(secondTime - firstTime);
    EXPECT_GE(elapsed, 2'000'000);  // at least 0.2 s in 100 ns units
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_GT(first[i], 0) << i;
      EXPECT_GE(second[i], first[i]) << i;
      // A processor cannot idle much longer than the time that passed (the
      // system's idle figures move in ticks of up to a few hundredths of a second).
      EXPECT_LE(second[i] - first[i], elapsed + 500'000) << i;
    }
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  std::vector<std::int64_t> idle;
  std::uint64_t now = 0;
  ASSERT_TRUE(ReadIdleTimesPerProcessor(idle, now));
  EXPECT_EQ(idle.size(), std::min<std::size_t>(info.dwNumberOfProcessors, 64));
}

TEST(SystemCpu, RealSamplerGivesSaneValues) {
  EXPECT_TRUE(QueryPlatformIsNt());
  CpuUsageSampler sampler(QueryPlatformIsNt(), SystemCpuSources());
  sampler.TakeCpuSample();
  const double first = sampler.CpuUsage(0);
  EXPECT_GT(first, 0.99);  // measured from time 0
  EXPECT_LE(first, 1.0);
  ASSERT_GE(sampler.ProcessorInstanceCount(), 1);

  // Busy on every processor for a while: processor 0 must read as busy.
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  {
    std::vector<std::unique_ptr<BusyThread>> busy;
    for (DWORD i = 0; i < info.dwNumberOfProcessors; ++i) busy.push_back(std::make_unique<BusyThread>());
    ::Sleep(100);
    sampler.TakeCpuSample();
    ::Sleep(600);
    sampler.TakeCpuSample();
  }
  const double loaded = sampler.CpuUsage(0);
  EXPECT_GT(loaded, 0.5);
  EXPECT_LE(loaded, 1.05);
  for (std::int32_t i = 0; i < sampler.ProcessorInstanceCount(); ++i) {
    const double usage = sampler.CpuUsage(i);
    EXPECT_GE(usage, -0.05) << i;
    EXPECT_LE(usage, 1.05) << i;
  }
  EXPECT_THROW(sampler.CpuUsage(sampler.ProcessorInstanceCount()), CpuUsageError);
}

TEST(SystemCpu, ProgramEntryPoints) {
  StartCpuUsage();
  TakeCpuSample();
  ::Sleep(200);
  TakeCpuSample();
  const double usage = CpuUsage(0);
  EXPECT_GE(usage, -0.05);
  EXPECT_LE(usage, 1.05);
  StopLegacyCpuStatistics();  // nothing to stop on the NT family
  ShutdownCpuUsage();
  // Started again on demand after a shut-down.
  EXPECT_GT(CpuUsage(0), 0.99);
  ShutdownCpuUsage();
}

TEST(SystemFigures, MemoryAndUpTime) {
  const std::optional<MemoryFigures> read = ReadMemoryFigures();
  ASSERT_TRUE(read);
  const MemoryFigures& memory = *read;
  EXPECT_GT(memory.totalPhysical, std::uint64_t{64} << 20);
  EXPECT_GT(memory.availablePhysical, 0u);
  EXPECT_LE(memory.availablePhysical, memory.totalPhysical);
  // The commit limit: about physical memory plus page files, never the
  // process's address space (128 TB on x64).
  EXPECT_GE(memory.totalVirtual, memory.totalPhysical / 2);
  EXPECT_LT(memory.totalVirtual, std::uint64_t{1} << 44);
  EXPECT_LE(memory.memoryLoad, 100u);

  const auto before = static_cast<std::int64_t>(::GetTickCount64() / 1000);
  const std::int64_t upTime = ReadUpTimeSeconds();
  const auto after = static_cast<std::int64_t>(::GetTickCount64() / 1000);
  EXPECT_GE(upTime, before);
  EXPECT_LE(upTime, after);

  const MonitorTexts texts = ReadMonitorTexts();
  ASSERT_TRUE(texts.freePercent);
  EXPECT_GE(*texts.freePercent, 0);
  EXPECT_LE(*texts.freePercent, 100);
  EXPECT_EQ(texts.totalRam, TotalMegabytesText(memory.totalPhysical));
  EXPECT_EQ(texts.totalRam.substr(texts.totalRam.size() - 4), L" MB ");
  EXPECT_NE(texts.upTime.find(L" H - "), std::wstring::npos);
}

}  // namespace
}  // namespace kx
