// The processor object read out of performance data blocks built like the
// system's, and the busy fractions between samples.
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "monitor/CpuUsageError.h"
#include "monitor/PerfData.h"
#include "PerfBlockBuilder.h"

namespace kx {
namespace {

using test::At;
using test::OtherObject;
using test::PerfBlockBuilder;
using test::PerfObjectSpec;
using test::ProcessorObject;
using Kind = CpuUsageError::Kind;

// One second in the 100 ns units that both the idle counters and the file times use, so 1.5 s of
// idle time is 15'000'000.
constexpr std::int64_t kSecond = 10'000'000;  // in 100 ns units

// A block exactly as long as its contents, with nothing after it, so the truncation and damage
// tests below have no slack past the last byte.
std::vector<std::byte> Block(const std::vector<PerfObjectSpec>& objects, const test::SystemTimeFields& time) {
  return PerfBlockBuilder().Build(objects, time);
}

// A sample taken into a buffer the way the sampler does: the block at the start
// of a larger zero-filled buffer.
std::vector<std::byte> InBuffer(std::vector<std::byte> block, std::size_t size = 8192) {
  // The buffer only grows: a block already longer than the size keeps its full length, and the
  // zero tail always follows the block.
  if (block.size() < size) block.resize(size);
  return block;
}

// Returns the kind of the CpuUsageError that ApplyPerfBlock throws. If nothing is thrown, the test
// is marked failed, and WindowsVersion is returned only so the function has a value; no
// expectation in this file compares against it.
Kind KindOf(ProcessorIdleHistory& history, const std::vector<std::byte>& data) {
  try {
    history.ApplyPerfBlock(data);
  } catch (const CpuUsageError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return Kind::WindowsVersion;
}

// The processor object has to be found by its title among objects with other titles. One of those
// objects has no instances, so it holds a single counter block, and the search has to step over it
// as well.
TEST(PerfData, SeveralProcessorsAmongOtherObjects) {
  // System (no instances) and Memory before the processor object, PhysicalDisk after.
  auto sample = [](std::vector<std::int64_t> idle, int second) {
    return InBuffer(
        Block({OtherObject(2, false), OtherObject(4, true), ProcessorObject(std::move(idle)), OtherObject(234, true)},
              At(10, 0, second)));
  };
  ProcessorIdleHistory history;
  // The first sample learns five instances: four processors, then the one the builder names
  // "_Total".
  history.ApplyPerfBlock(sample({100 * kSecond, 200 * kSecond, 300 * kSecond, 50 * kSecond, 650 * kSecond}, 0));
  ASSERT_EQ(history.InstanceCount(), 5);
  // Two seconds later: processor 0 idle 1.5 s, 1 idle 0.5 s, 2 fully busy, 3 fully idle.
  history.ApplyPerfBlock(sample(
      {100 * kSecond + 15'000'000, 200 * kSecond + 5'000'000, 300 * kSecond, 52 * kSecond, 650 * kSecond + 4 * kSecond},
      2));
  // Usage is one minus idle time over elapsed system time. Processor 0 idled 1.5 s of 2 s, so 1 -
  // 0.75 = 0.25. Processor 1 idled 0.5 s, so 0.75.
  EXPECT_DOUBLE_EQ(history.Usage(0), 0.25);
  EXPECT_DOUBLE_EQ(history.Usage(1), 0.75);
  EXPECT_DOUBLE_EQ(history.Usage(2), 1.0);
  EXPECT_DOUBLE_EQ(history.Usage(3), 0.0);
  // The last instance's idle time grew by 4 s within 2 s, so 1 - 2 = -1.
  EXPECT_DOUBLE_EQ(history.Usage(4), -1.0);  // "_Total" sums four processors: not clamped
}

// The idle counter is found by its title index 6, not by its position. Here it is the fourth
// definition, so its value sits at 8 + 3 * 8 in each counter block.
TEST(PerfData, IdleCounterFoundAfterOtherCounters) {
  PerfObjectSpec processor = ProcessorObject({0, 0});
  processor.counters = {142, 144, 1746, 6};
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(Block({processor}, At(1, 0, 0)));
  // One second later, instance 0 has idled 0.25 s, giving 0.75. Instance 1 has idled the whole
  // second, giving 0.
  processor.idle = {kSecond / 4, kSecond};
  history.ApplyPerfBlock(Block({processor}, At(1, 0, 1)));
  EXPECT_DOUBLE_EQ(history.Usage(0), 0.75);
  EXPECT_DOUBLE_EQ(history.Usage(1), 0.0);
}

TEST(PerfData, FirstSampleReadsAlmostFullyBusy) {
  // Measured from time 0 with zero counters: idle for a day against four
  // centuries since 1601.
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(InBuffer(Block({ProcessorObject({86'400 * kSecond, 86'400 * kSecond})}, At(8, 0, 0))));
  // About 425 years of 100 ns units, roughly 1.34e17, against 8.64e11 units of idle time leaves
  // usage near 0.999994.
  const double usage = history.Usage(0);
  EXPECT_LT(usage, 1.0);
  EXPECT_GT(usage, 0.9999);
}

// A zero time step gives exactly 0, with no division by zero, even though the idle counter rose by
// 5 s.
TEST(PerfData, SameSystemTimeGivesZero) {
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(Block({ProcessorObject({0})}, At(3, 4, 5, 6)));
  history.ApplyPerfBlock(Block({ProcessorObject({5 * kSecond})}, At(3, 4, 5, 6)));
  EXPECT_EQ(history.Usage(0), 0.0);
}

// Usage checks the index against the learnt instance count. Before any block, no index passes.
// Both ends of the int range must fail the bound check, as must -1 and the count itself.
TEST(PerfData, IndexOutsideTheInstancesIsRefused) {
  ProcessorIdleHistory history;
  try {
    history.Usage(0);  // nothing learnt yet
    FAIL();
  } catch (const CpuUsageError& e) {
    EXPECT_STREQ(e.what(), "CPU index out of bounds");
  }
  history.ApplyPerfBlock(Block({ProcessorObject({1, 2, 3})}, At(1, 1, 1)));
  for (std::int32_t index : {-1, 3, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
    EXPECT_THROW(history.Usage(index), CpuUsageError) << index;
  EXPECT_NO_THROW(history.Usage(2));
}

// In every case here InstanceCount stays -1, which means no instances have been learnt.
TEST(PerfData, MissingProcessorObject) {
  auto expectMissing = [](const std::vector<std::byte>& data, const char* what) {
    ProcessorIdleHistory history;
    try {
      history.ApplyPerfBlock(data);
      ADD_FAILURE() << what;
    } catch (const CpuUsageError& e) {
      EXPECT_EQ(e.kind(), Kind::ProcessorObjectMissing) << what;
      EXPECT_STREQ(e.what(), "Unable to locate the \"Processor\" performance object") << what;
    }
    EXPECT_EQ(history.InstanceCount(), -1) << what;
  };
  expectMissing(InBuffer(Block({OtherObject(2, false), OtherObject(4, true)}, At(1, 0, 0))), "other objects only");
  expectMissing(InBuffer(Block({}, At(1, 0, 0))), "no objects (as Wine answers)");
  expectMissing(std::vector<std::byte>(8192), "the zero-filled buffer of a failed first query");
  // Even with no header to read at all, the expected kind is the missing object, not a read error.
  expectMissing({}, "empty");

  // A processor object placed after the last counted object does not count.
  auto block = Block({OtherObject(2, false), ProcessorObject({1})}, At(1, 0, 0));
  // With a count of 1, the processor object still follows in the data but lies outside the counted
  // objects.
  PerfBlockBuilder::Put32(block, perf::block::kNumObjectTypes, 1);
  expectMissing(block, "beyond NumObjectTypes");

  // A zero object length with a huge object count ends the search, not a hang.
  block = Block({OtherObject(2, false), ProcessorObject({1})}, At(1, 0, 0));
  // The first object's TotalByteLength is set to zero, so stepping by it would land on the same
  // object again. With a count of 0xFFFFFFFF, the search has to stop on the zero length itself.
  PerfBlockBuilder::Put32(block, PerfBlockBuilder::FirstObject(block) + perf::object::kTotalByteLength, 0);
  PerfBlockBuilder::Put32(block, perf::block::kNumObjectTypes, 0xFFFFFFFF);
  expectMissing(block, "zero object length");
}

TEST(PerfData, MissingIdleCounterStillLearnsTheInstances) {
  PerfObjectSpec processor = ProcessorObject({1, 2, 3});
  processor.counters = {142, 144};
  ProcessorIdleHistory history;
  try {
    history.ApplyPerfBlock(InBuffer(Block({processor}, At(1, 0, 0))));
    FAIL();
  } catch (const CpuUsageError& e) {
    EXPECT_EQ(e.kind(), Kind::CpuCounterMissing);
    EXPECT_STREQ(e.what(), "Unable to locate the \"% of CPU usage\" performance counter");
  }
  // The three instances were learnt before the counter search failed, and they are kept despite
  // the throw.
  EXPECT_EQ(history.InstanceCount(), 3);

  // The idle counter placed past NumCounters is not found either.
  processor.counters = {142, 6};
  auto block = Block({processor}, At(1, 0, 0));
  // NumCounters is cut to 1, so only counter 142 is among the definitions read; counter 6 lies
  // just past them.
  PerfBlockBuilder::Put32(block, PerfBlockBuilder::FirstObject(block) + perf::object::kNumCounters, 1);
  EXPECT_EQ(KindOf(history, block), Kind::CpuCounterMissing);
}

TEST(PerfData, EveryTruncationGivesAnErrorNotARead) {
  // Under the sanitizers a read past the end would stop the run.
  const auto whole = Block({OtherObject(2, false), ProcessorObject({7, 8, 9})}, At(2, 0, 0));
  // Every prefix from 0 bytes up to one byte short must throw; only the whole block passes.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::byte> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    ProcessorIdleHistory history;
    EXPECT_THROW(history.ApplyPerfBlock(cut), CpuUsageError) << size;
  }
  ProcessorIdleHistory history;
  EXPECT_NO_THROW(history.ApplyPerfBlock(whole));
}

// Two good samples give instance 0 a usage of 0.5. Each damaged third block must throw
// ReadPerformanceData and leave that 0.5 unchanged, so a failed block stores no sample.
TEST(PerfData, DamagedInstanceLeavesThePreviousSamples) {
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(Block({ProcessorObject({0, 0})}, At(5, 0, 0)));
  history.ApplyPerfBlock(Block({ProcessorObject({kSecond / 2, 0})}, At(5, 0, 1)));
  ASSERT_DOUBLE_EQ(history.Usage(0), 0.5);

  struct Damage {
    const char* what;
    std::size_t offsetInObject;  // field to overwrite, from the processor object's start
    std::uint32_t value;
  };
  // This is the first counter definition's CounterOffset field within the object. firstInstance
  // skips the object header and the five definitions that ProcessorObject lays out.
  const std::size_t counterOffsetField = perf::object::kSize + perf::counter::kCounterOffset;
  const std::size_t firstInstance = perf::object::kSize + 5 * perf::counter::kSize;
  for (const Damage& damage : {
           // The counter block is 8 + 5 * 8 = 48 bytes long, so an 8-byte value at offset 48 would
           // end at 56, outside the block.
           Damage{"counter offset far outside", counterOffsetField, 0x7FFFFFF0},
           Damage{"counter offset past its block", counterOffsetField, 48},
           Damage{"instance length short of its header", firstInstance + perf::instance::kByteLength, 4},
           Damage{"instance length outside", firstInstance + perf::instance::kByteLength, 0xFFFFFF00},
           Damage{"definition length outside", perf::object::kDefinitionLength, 0xFFFFFFF0},
       }) {
    // Each damaged block is stamped one second after the last good sample, so it would change the
    // usage if it were read.
    auto block = Block({ProcessorObject({kSecond, kSecond})}, At(5, 0, 2));
    PerfBlockBuilder::Put32(block, PerfBlockBuilder::FirstObject(block) + damage.offsetInObject, damage.value);
    EXPECT_EQ(KindOf(history, block), Kind::ReadPerformanceData) << damage.what;
    EXPECT_STREQ(CpuUsageError(Kind::ReadPerformanceData).what(), "Unable to read performance data");
    EXPECT_DOUBLE_EQ(history.Usage(0), 0.5) << damage.what;
  }
}

// 0x7FFFFFFF instances cannot fit in the block. This is a read error, and nothing is learnt, so
// the count stays -1.
TEST(PerfData, ImpossibleInstanceCountIsNotAllocated) {
  auto block = Block({ProcessorObject({1, 2})}, At(5, 0, 0));
  PerfBlockBuilder::Put32(block, PerfBlockBuilder::FirstObject(block) + perf::object::kNumInstances, 0x7FFFFFFF);
  ProcessorIdleHistory history;
  EXPECT_EQ(KindOf(history, block), Kind::ReadPerformanceData);
  EXPECT_EQ(history.InstanceCount(), -1);
}

TEST(PerfData, InstanceCountIsLearntOnce) {
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(Block({ProcessorObject({0, 0})}, At(6, 0, 0)));
  // More instances later: only the learnt ones are read.
  history.ApplyPerfBlock(Block({ProcessorObject({kSecond / 10, 0, 0, 0})}, At(6, 0, 1)));
  // The count is fixed by the first block. Instance 0 idled 0.1 s of 1 s, giving 0.9, and index 2
  // stays out of bounds.
  EXPECT_EQ(history.InstanceCount(), 2);
  EXPECT_DOUBLE_EQ(history.Usage(0), 0.9);
  EXPECT_THROW(history.Usage(2), CpuUsageError);
  // Fewer instances than learnt: the missing one cannot be read inside the block.
  EXPECT_EQ(KindOf(history, Block({ProcessorObject({kSecond})}, At(6, 0, 2))), Kind::ReadPerformanceData);
}

// The object's instance count is -1 (the builder writes one counter block instead), so no count is
// learnt and Usage(0) still throws.
TEST(PerfData, ObjectWithoutInstancesLearnsNothing) {
  PerfObjectSpec processor = ProcessorObject({5});
  processor.withInstances = false;
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(Block({processor}, At(6, 0, 0)));
  EXPECT_EQ(history.InstanceCount(), -1);
  EXPECT_THROW(history.Usage(0), CpuUsageError);
}

TEST(PerfData, InvalidSystemTimeIsRefused) {
  // Month 13 fails the date check, and that is reported as a read error.
  auto block = Block({ProcessorObject({1})}, {2026, 13, 0, 1, 0, 0, 0, 0});
  ProcessorIdleHistory history;
  EXPECT_EQ(KindOf(history, block), Kind::ReadPerformanceData);
}

// SystemTimeToFileTime reports whether the fields form a valid time and, if so, gives 100 ns units
// from the first case's moment, which maps to 0. The cases cover leap days in leap and non-leap
// years, a year before that moment, day 0 and day 31 of a 30-day month, and each time field one
// past its range.
TEST(PerfData, SystemTimeToFileTime) {
  struct Case {
    test::SystemTimeFields fields;
    bool valid;
    std::uint64_t fileTime;
  };
  for (const Case& c : {
           Case{{1601, 1, 1, 1, 0, 0, 0, 0}, true, 0},
           Case{{1970, 1, 4, 1, 0, 0, 0, 0}, true, 116'444'736'000'000'000},
           Case{{2000, 2, 2, 29, 23, 59, 59, 999}, true, 125'963'423'999'990'000},
           Case{{2024, 2, 4, 29, 0, 0, 0, 0}, true, 133'536'384'000'000'000},
           Case{{2023, 2, 3, 29, 0, 0, 0, 0}, false, 0},
           Case{{1900, 2, 4, 29, 0, 0, 0, 0}, false, 0},
           Case{{1600, 12, 0, 31, 0, 0, 0, 0}, false, 0},
           Case{{2026, 4, 0, 31, 0, 0, 0, 0}, false, 0},
           Case{{2026, 1, 0, 0, 0, 0, 0, 0}, false, 0},
           Case{{2026, 1, 0, 1, 24, 0, 0, 0}, false, 0},
           Case{{2026, 1, 0, 1, 0, 60, 0, 0}, false, 0},
           Case{{2026, 1, 0, 1, 0, 0, 60, 0}, false, 0},
           Case{{2026, 1, 0, 1, 0, 0, 0, 1000}, false, 0},
       }) {
    std::uint64_t fileTime = 0;
    // The returned fileTime is compared only for valid cases.
    EXPECT_EQ(perf::SystemTimeToFileTime(c.fields.data(), fileTime), c.valid) << c.fields[0] << "-" << c.fields[1];
    if (c.valid) {
      EXPECT_EQ(fileTime, c.fileTime) << c.fields[0];
    }
  }
}

// The fuzz target's seeds are written by a script of their own: they must read
// as the blocks they stand for.
TEST(PerfData, FuzzSeedsReadAsIntended) {
  // Reads a corpus file whole as raw bytes. A missing file fails the first expectation and yields
  // an empty block.
  auto seed = [](const char* name) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/fuzz/perfdata/corpus/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> block(bytes.size());
    std::memcpy(block.data(), bytes.data(), bytes.size());
    return block;
  };
  ProcessorIdleHistory history;
  history.ApplyPerfBlock(seed("windows-4-processors"));
  EXPECT_EQ(history.InstanceCount(), 5);
  // The fifth instance is read from a single sample, measured from time 0 like any first sample,
  // so it comes out just below fully busy.
  EXPECT_GT(history.Usage(4), 0.9999);
  ProcessorIdleHistory second;
  second.ApplyPerfBlock(seed("idle-counter-last"));
  EXPECT_EQ(second.InstanceCount(), 2);
  struct Expected {
    const char* name;
    Kind kind;
  };
  for (const Expected& e :
       {Expected{"no-objects-as-wine", Kind::ProcessorObjectMissing},
        Expected{"zero-buffer", Kind::ProcessorObjectMissing}, Expected{"no-idle-counter", Kind::CpuCounterMissing},
        Expected{"bad-system-time", Kind::ReadPerformanceData}, Expected{"truncated", Kind::ReadPerformanceData}}) {
    // Each error seed goes to a fresh history, so a count learnt from another seed has no effect
    // on it.
    ProcessorIdleHistory fresh;
    EXPECT_EQ(KindOf(fresh, seed(e.name)), e.kind) << e.name;
  }
}

TEST(ProcessorIdleHistory, IdleTimesFromTheSystem) {
  ProcessorIdleHistory history;
  // ApplyIdleTimes takes one idle time per processor and the current time in the same units, and
  // the first list sets the instance count.
  history.ApplyIdleTimes(std::vector<std::int64_t>{10 * kSecond, 20 * kSecond}, 1000 * kSecond);
  EXPECT_EQ(history.InstanceCount(), 2);
  EXPECT_GT(history.Usage(0), 0.98);  // the first sample, from time 0
  history.ApplyIdleTimes(std::vector<std::int64_t>{10 * kSecond + kSecond / 5, 20 * kSecond + kSecond / 2},
                         1000 * kSecond + kSecond / 2);
  // Half a second later, processor 0 has idled 0.1 s, giving 1 - 0.2 = 0.8... taken against 0.5 s,
  // 0.1 s idle gives 0.8 and 0.2 s idle gives 0.6; here processor 0 idled 0.2 s, so 0.6. Processor
  // 1 idled the full 0.5 s, so 0.
  EXPECT_DOUBLE_EQ(history.Usage(0), 0.6);
  EXPECT_DOUBLE_EQ(history.Usage(1), 0.0);
  // A short list leaves the missing processor unchanged: fully busy.
  history.ApplyIdleTimes(std::vector<std::int64_t>{10 * kSecond + kSecond / 5}, 1001 * kSecond);
  // Half a second on, processor 0's idle time is unchanged, giving 1.0. Processor 1 keeps its
  // earlier idle value, which also reads as 1.0.
  EXPECT_DOUBLE_EQ(history.Usage(0), 1.0);
  EXPECT_DOUBLE_EQ(history.Usage(1), 1.0);
  // Reset forgets the learnt count, returning InstanceCount to -1.
  history.Reset();
  EXPECT_EQ(history.InstanceCount(), -1);
}

}  // namespace
}  // namespace kx
