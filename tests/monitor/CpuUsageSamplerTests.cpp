// The sampler over sources that tests control: the performance data query with
// its growing buffer, the fallback to the system's idle times, and the Windows
// 9x statistic under HKEY_DYN_DATA.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PerfBlockBuilder.h"
#include "monitor/CpuUsageSampler.h"

namespace kx {
namespace {

using Kind = CpuUsageError::Kind;
// One second in 100-nanosecond units, the unit of the fake idle times and of the FILETIME-style
// clock value the reader returns.
constexpr std::int64_t kSecond = 10'000'000;

// The call raises the sampler's error with exactly this message.
template <typename Call>
void ExpectError(Call&& call, const char* message) {
  try {
    call();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const CpuUsageError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// What the fake query was asked, kept outside it: the sampler lets the query go
// once it has switched to the system's idle times.
struct PerfLog {
  // Every size Query was called with, in order, including calls that were refused.
  std::vector<std::size_t> sizes;
  // Set by the fake's destructor, which is how a test sees the sampler drop the query on the
  // switch; from then on the perf pointer must not be used.
  bool released = false;
};

// Answers the query as the registry does: ERROR_MORE_DATA while the buffer is
// too small, else the block copied in.
class FakePerfData : public PerformanceDataQuery {
 public:
  explicit FakePerfData(PerfLog& log) : log_(log) {}
  ~FakePerfData() override { log_.released = true; }
  // The size is logged first, so refused calls count too. A set status wins and leaves the buffer
  // untouched; otherwise a block longer than size gets ERROR_MORE_DATA, e.g. a 17000-byte block
  // against 8192 bytes.
  long Query(std::byte* buffer, std::size_t size) override {
    log_.sizes.push_back(size);
    if (status != ERROR_SUCCESS) return status;
    if (block.size() > size) return ERROR_MORE_DATA;
    std::copy(block.begin(), block.end(), buffer);
    return ERROR_SUCCESS;
  }
  std::vector<std::byte> block;
  long status = ERROR_SUCCESS;

 private:
  PerfLog& log_;
};

class FakeProcessorTimes : public ProcessorTimesReader {
 public:
  // Every call counts as a read, even when unavailable; a failed read returns false and leaves
  // idle and fileTimeNow as the caller had them.
  bool Read(std::vector<std::int64_t>& idle, std::uint64_t& fileTimeNow) override {
    ++reads;
    if (!available) return false;
    idle = this->idle;
    fileTimeNow = now;
    return true;
  }
  std::vector<std::int64_t> idle = {0};
  std::uint64_t now = 0;
  bool available = true;
  int reads = 0;
};

// A dynamic-data hive with a journal of what was opened, read and closed.
struct HiveState {
  std::map<std::wstring, std::uint32_t> values;  // key -> value of "KERNEL\CPUUsage"
  // Open, read and close entries in the order they happen, so tests can check which keys the
  // sampler opens and when it lets them go.
  std::vector<std::wstring> journal;
};

class FakeDynKey : public DynDataKey {
 public:
  FakeDynKey(HiveState& state, std::wstring name) : state_(state), name_(std::move(name)) {}
  ~FakeDynKey() override { state_.journal.push_back(L"close " + name_); }
  void ReadDword(const wchar_t* valueName, std::uint32_t& value) override {
    state_.journal.push_back(L"read " + name_ + L" " + valueName);
    // A key with no entry in values leaves value as the caller passed it in.
    if (auto it = state_.values.find(name_); it != state_.values.end()) value = it->second;
  }

 private:
  HiveState& state_;
  std::wstring name_;
};

class FakeDynHive : public DynDataHive {
 public:
  explicit FakeDynHive(HiveState& state) : state_(state) {}
  // Every attempt is logged, refused ones included; a name present in missing is refused with
  // nullptr whatever its flag, since only count is checked.
  std::unique_ptr<DynDataKey> Open(const wchar_t* subKey, bool fullAccess) override {
    state_.journal.push_back(std::wstring(fullAccess ? L"open full " : L"open read ") + subKey);
    if (missing.count(subKey)) return nullptr;
    return std::make_unique<FakeDynKey>(state_, subKey);
  }
  std::map<std::wstring, bool> missing;

 private:
  HiveState& state_;
};

// The sampler owns the fakes, and the raw pointers let a test steer them; log sits outside the
// fake so it stays readable after the query is deleted.
struct NtSampler {
  PerfLog log;
  FakePerfData* perf = nullptr;  // valid while !log.released
  FakeProcessorTimes* times = nullptr;
  std::unique_ptr<CpuUsageSampler> sampler;
};

// Returned on the heap so that log, which the fake query holds by reference, keeps its address
// when the holder is handed back.
std::unique_ptr<NtSampler> MakeNtSampler(bool withFallback = true) {
  auto s = std::make_unique<NtSampler>();
  CpuSources sources;
  auto perf = std::make_unique<FakePerfData>(s->log);
  s->perf = perf.get();
  sources.perfData = std::move(perf);
  if (withFallback) {
    auto times = std::make_unique<FakeProcessorTimes>();
    s->times = times.get();
    sources.processorTimes = std::move(times);
  }
  s->sampler = std::make_unique<CpuUsageSampler>(true, std::move(sources));
  return s;
}

// Builds the processor object with one idle value per instance, stamped test::At(12, 0, second).
// While the block is shorter than atLeast, another filler object goes in front and the block is
// rebuilt, so the first build that reaches atLeast is returned.
std::vector<std::byte> ProcessorBlock(std::vector<std::int64_t> idle, std::uint16_t second, std::size_t atLeast = 0) {
  // Large blocks: other objects in front, as on a machine with many disks.
  std::vector<test::PerfObjectSpec> objects = {test::ProcessorObject(std::move(idle))};
  for (;;) {
    auto block = test::PerfBlockBuilder().Build(objects, test::At(12, 0, second));
    if (block.size() >= atLeast) return block;
    objects.insert(objects.begin(), test::OtherObject(234, true));
  }
}

// The buffer starts at 8192 bytes and each ERROR_MORE_DATA adds 4096, so a block of 16385 to 20480
// bytes takes four queries. The asserts pin the block into that range so the expected list holds.
TEST(CpuUsageSampler, BlockLargerThanTheBufferGrowsItIn4096Steps) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = ProcessorBlock({0, 0, 0}, 0, 16385);
  ASSERT_GT(s.perf->block.size(), 16384u);
  ASSERT_LE(s.perf->block.size(), 20480u);
  EXPECT_EQ(s.sampler->PerfBufferSize(), 8192u);
  s.sampler->TakeCpuSample();
  EXPECT_EQ(s.log.sizes, (std::vector<std::size_t>{8192, 12288, 16384, 20480}));
  EXPECT_EQ(s.sampler->PerfBufferSize(), 20480u);

  // The next sample starts with the grown buffer.
  s.log.sizes.clear();
  // One second later, instance 0 has gained a quarter second of idle, giving 1 - 0.25 = 0.75, and
  // instance 1 has gained none, giving 1.0.
  s.perf->block = ProcessorBlock({kSecond / 4, 0, kSecond}, 1, 16385);
  s.sampler->TakeCpuSample();
  EXPECT_EQ(s.log.sizes, (std::vector<std::size_t>{20480}));
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(0), 0.75);
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(1), 1.0);
  EXPECT_FALSE(s.sampler->UsingProcessorTimes());
  EXPECT_EQ(s.times->reads, 0);
}

TEST(CpuUsageSampler, FirstUsageTakesASampleAndReadsAlmostBusy) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = ProcessorBlock({3600 * kSecond, 0}, 0);
  EXPECT_EQ(s.sampler->ProcessorInstanceCount(), -1);
  const double usage = s.sampler->CpuUsage(0);
  EXPECT_EQ(s.log.sizes.size(), 1u);
  EXPECT_EQ(s.sampler->ProcessorInstanceCount(), 2);
  // An hour of idle set against the block's whole time stamp, measured from zero, leaves usage
  // just under 1.
  EXPECT_GT(usage, 0.9999);
  EXPECT_LT(usage, 1.0);
  // With the count known, CpuUsage samples nothing further.
  s.sampler->CpuUsage(1);
  EXPECT_EQ(s.log.sizes.size(), 1u);
  // Valid indexes run from 0 to the instance count minus one, so 2 and -1 both throw.
  EXPECT_THROW(s.sampler->CpuUsage(2), CpuUsageError);
  EXPECT_THROW(s.sampler->CpuUsage(-1), CpuUsageError);
}

TEST(CpuUsageSampler, FailedQueryParsesThePreviousContents) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = ProcessorBlock({0}, 0);
  s.sampler->TakeCpuSample();
  s.perf->block = ProcessorBlock({kSecond / 2}, 1);
  s.sampler->TakeCpuSample();
  ASSERT_DOUBLE_EQ(s.sampler->CpuUsage(0), 0.5);
  // The same block again: the same SystemTime, so 0.
  s.perf->status = ERROR_ACCESS_DENIED;
  s.sampler->TakeCpuSample();
  EXPECT_EQ(s.sampler->CpuUsage(0), 0.0);
  EXPECT_FALSE(s.sampler->UsingProcessorTimes());
}

TEST(CpuUsageSampler, WithoutFallbackAMissingObjectIsTheError) {
  auto holder = MakeNtSampler(false);
  auto& s = *holder;
  s.perf->status = ERROR_FILE_NOT_FOUND;  // the first query fails: a zero-filled buffer
  ExpectError([&] { s.sampler->TakeCpuSample(); }, "Unable to locate the \"Processor\" performance object");
  s.perf->status = ERROR_SUCCESS;
  test::PerfObjectSpec noIdle = test::ProcessorObject({0});
  // The object's only counter is now 142, so the object is found but not the counter the sampler
  // reads.
  noIdle.counters = {142};
  s.perf->block = test::PerfBlockBuilder().Build({noIdle}, test::At(1, 1, 1));
  ExpectError([&] { s.sampler->TakeCpuSample(); }, "Unable to locate the \"% of CPU usage\" performance counter");
}

TEST(CpuUsageSampler, MissingObjectSwitchesToTheSystemIdleTimes) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = test::PerfBlockBuilder().Build({}, test::At(1, 0, 0));  // as Wine answers
  // Two processors, each with 100 s of idle, at a clock far from zero, so the first reading from
  // time 0 is almost fully busy.
  s.times->idle = {100 * kSecond, 100 * kSecond};
  s.times->now = 13'000'000 * kSecond;
  s.sampler->TakeCpuSample();
  EXPECT_TRUE(s.sampler->UsingProcessorTimes());
  EXPECT_TRUE(s.log.released);
  EXPECT_EQ(s.sampler->ProcessorInstanceCount(), 2);
  EXPECT_GT(s.sampler->CpuUsage(0), 0.9999);  // first sample, from time 0

  // One second on, instance 0 has gained 0.1 s of idle, giving 0.9, and instance 1 a full second,
  // giving 0.0.
  s.times->idle = {100 * kSecond + kSecond / 10, 101 * kSecond};
  s.times->now += kSecond;
  s.sampler->TakeCpuSample();
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(0), 0.9);
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(1), 0.0);
  // The performance data is not asked again.
  EXPECT_EQ(s.log.sizes.size(), 1u);

  s.times->available = false;
  ExpectError([&] { s.sampler->TakeCpuSample(); }, "Unable to read performance data");
}

TEST(CpuUsageSampler, SwitchStartsAFreshHistory) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = ProcessorBlock({0, 0, 0, 0, 0}, 0);
  s.sampler->TakeCpuSample();
  ASSERT_EQ(s.sampler->ProcessorInstanceCount(), 5);
  s.perf->block = test::PerfBlockBuilder().Build({}, test::At(1, 0, 0));
  s.times->idle = {kSecond};
  s.times->now = 13'000'000 * kSecond;
  s.sampler->TakeCpuSample();
  EXPECT_TRUE(s.sampler->UsingProcessorTimes());
  // The count now comes from the reader, not from the five perf instances, and the first reading
  // is measured from time 0 again instead of against the old sample.
  EXPECT_EQ(s.sampler->ProcessorInstanceCount(), 1);
  EXPECT_GT(s.sampler->CpuUsage(0), 0.9999);
}

TEST(CpuUsageSampler, UnavailableFallbackKeepsTheObjectError) {
  auto holder = MakeNtSampler();
  auto& s = *holder;
  s.perf->block = test::PerfBlockBuilder().Build({}, test::At(1, 0, 0));
  s.times->available = false;
  // The switch happens only when the reader succeeds; otherwise the object error is thrown and the
  // query is kept, which is why s.perf is still usable below.
  EXPECT_THROW(s.sampler->TakeCpuSample(), CpuUsageError);
  EXPECT_FALSE(s.sampler->UsingProcessorTimes());
  EXPECT_FALSE(s.log.released);
  // Once the processor object appears, the real path carries on.
  s.perf->block = ProcessorBlock({0}, 0);
  EXPECT_NO_THROW(s.sampler->TakeCpuSample());
  EXPECT_FALSE(s.sampler->UsingProcessorTimes());
}

// state is declared before sampler, so it is destroyed after it and still receives the close
// entries that the sampler's keys log on destruction.
struct LegacySampler {
  HiveState state;
  FakeDynHive* hive = nullptr;
  std::unique_ptr<CpuUsageSampler> sampler;
  LegacySampler() {
    CpuSources sources;
    auto hiveOwned = std::make_unique<FakeDynHive>(state);
    hive = hiveOwned.get();
    sources.dynData = std::move(hiveOwned);
    sampler = std::make_unique<CpuUsageSampler>(false, std::move(sources));
  }
};

TEST(CpuUsageSampler, Windows9xStatistic) {
  LegacySampler s;
  s.state.values[L"PerfStats\\StartStat"] = 0;
  s.state.values[L"PerfStats\\StatData"] = 37;
  s.state.values[L"PerfStats\\StopStat"] = 0;
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(0), 0.37);  // the first call starts the statistic
  s.state.values[L"PerfStats\\StatData"] = 100;
  s.sampler->TakeCpuSample();
  EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(0), 1.0);
  s.sampler->StopLegacyCpuStatistics();
  s.sampler->StopLegacyCpuStatistics();  // stopped once only
  // StartStat is opened with full access, read and closed at once. StatData is opened read-only
  // and stays open across both samples; it closes only on the stop, just before StopStat is
  // opened, read and closed.
  EXPECT_EQ(s.state.journal, (std::vector<std::wstring>{
                                 L"open full PerfStats\\StartStat",
                                 L"read PerfStats\\StartStat KERNEL\\CPUUsage",
                                 L"close PerfStats\\StartStat",
                                 L"open read PerfStats\\StatData",
                                 L"read PerfStats\\StatData KERNEL\\CPUUsage",
                                 L"read PerfStats\\StatData KERNEL\\CPUUsage",
                                 L"close PerfStats\\StatData",
                                 L"open full PerfStats\\StopStat",
                                 L"read PerfStats\\StopStat KERNEL\\CPUUsage",
                                 L"close PerfStats\\StopStat",
                             }));
}

TEST(CpuUsageSampler, Windows9xIndexAndFailures) {
  {
    LegacySampler s;
    for (std::int32_t index : {1, -1}) {
      ExpectError([&] { s.sampler->CpuUsage(index); }, "CPU index out of bounds");
    }
    EXPECT_TRUE(s.state.journal.empty());  // refused before any sample
    // A failed read keeps the last value (none: 0).
    EXPECT_DOUBLE_EQ(s.sampler->CpuUsage(0), 0.0);
  }
  {
    LegacySampler s;
    s.hive->missing[L"PerfStats\\StartStat"] = true;
    ExpectError([&] { s.sampler->TakeCpuSample(); }, "Unable to start performance monitoring");
  }
  {
    LegacySampler s;
    s.hive->missing[L"PerfStats\\StatData"] = true;
    // StartStat opened fine but StatData is missing, so the sample fails with the read error.
    ExpectError([&] { s.sampler->TakeCpuSample(); }, "Unable to read performance data");
    // Not started: shutting down opens nothing.
    s.state.journal.clear();
    s.sampler.reset();
    EXPECT_TRUE(s.state.journal.empty());
  }
  {
    // Shutting down stops a running statistic.
    LegacySampler s;
    // A successful sample leaves StatData open, so destroying the sampler closes it and then
    // opens, reads and closes StopStat.
    s.sampler->TakeCpuSample();
    s.state.journal.clear();
    s.sampler.reset();
    EXPECT_EQ(s.state.journal,
              (std::vector<std::wstring>{L"close PerfStats\\StatData", L"open full PerfStats\\StopStat",
                                         L"read PerfStats\\StopStat KERNEL\\CPUUsage", L"close PerfStats\\StopStat"}));
  }
}

}  // namespace
}  // namespace kx
