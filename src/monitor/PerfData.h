// Reading the processor object out of a Windows performance data block
// (PERF_DATA_BLOCK and what follows it) and keeping the per-processor idle
// counters of the two latest samples. No Windows header: the record layouts
// are spelt out below and checked against winperf.h in the Windows build.
//
// Every read is checked against the buffer: a damaged block gives a
// CpuUsageError, never a read outside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kx::perf {

// The processor object and its idle-based "% Processor Time" counter.
inline constexpr std::uint32_t kProcessorObjectIndex = 238;
inline constexpr std::uint32_t kIdleCounterIndex = 6;

// Byte offsets of the fields used, in the published (64-bit and 32-bit alike) layout.
namespace block {
inline constexpr std::size_t kHeaderLength = 24;    // DWORD
inline constexpr std::size_t kNumObjectTypes = 28;  // DWORD
inline constexpr std::size_t kSystemTime = 36;      // SYSTEMTIME, 8 WORDs
inline constexpr std::size_t kSize = 88;            // sizeof(PERF_DATA_BLOCK)
}  // namespace block
namespace object {
inline constexpr std::size_t kTotalByteLength = 0;
inline constexpr std::size_t kDefinitionLength = 4;
inline constexpr std::size_t kHeaderLength = 8;
inline constexpr std::size_t kObjectNameTitleIndex = 12;
inline constexpr std::size_t kNumCounters = 32;
inline constexpr std::size_t kNumInstances = 40;  // LONG; -1 when the object has no instances
inline constexpr std::size_t kSize = 64;          // sizeof(PERF_OBJECT_TYPE) on 64-bit Windows
}  // namespace object
namespace counter {
inline constexpr std::size_t kByteLength = 0;
inline constexpr std::size_t kCounterNameTitleIndex = 4;
inline constexpr std::size_t kCounterOffset = 36;
inline constexpr std::size_t kSize = 40;  // sizeof(PERF_COUNTER_DEFINITION) on 64-bit Windows
}  // namespace counter
namespace instance {
inline constexpr std::size_t kByteLength = 0;
inline constexpr std::size_t kSize = 24;  // sizeof(PERF_INSTANCE_DEFINITION)
}  // namespace instance
namespace counterBlock {
inline constexpr std::size_t kByteLength = 0;
inline constexpr std::size_t kSize = 4;  // sizeof(PERF_COUNTER_BLOCK)
}  // namespace counterBlock

// SYSTEMTIME fields (UTC) as 100-nanosecond units since 1 January 1601, the
// system's file-time form; false when the fields are not a valid time.
bool SystemTimeToFileTime(const std::uint16_t fields[8], std::uint64_t& fileTime);

}  // namespace kx::perf

namespace kx {

// The idle counters of each processor instance at the latest sample and at the
// sample before, and the times of both samples. The instance count is learnt
// from the first sample and kept for the rest of the run.
class ProcessorIdleHistory {
 public:
  // One sample out of a performance data block (the bytes of the whole buffer
  // the block was read into). Throws CpuUsageError: "Processor" object missing,
  // "% of CPU usage" counter missing, or, for a block whose instances or time
  // cannot be read inside the buffer, "Unable to read performance data".
  // The instance count is learnt as soon as the object is found, even when a
  // later step fails; the counters and times change only when the whole
  // sample could be read.
  void ApplyPerfBlock(std::span<const std::byte> data);

  // One sample from idle times read directly from the system, one entry per
  // processor, with the time of reading as a file time. Entries beyond the
  // learnt instance count are ignored; missing ones read as unchanged.
  void ApplyIdleTimes(std::span<const std::int64_t> idle, std::uint64_t fileTimeNow);

  // Busy fraction of an instance between the two latest samples: 0 idle, 1 fully
  // busy, not clamped (an idle counter that ran faster than the clock gives a
  // negative value). 0 when both samples carry the same time. Throws
  // CpuUsageError "CPU index out of bounds" for an index outside the instances.
  double Usage(std::int32_t index) const;

  // -1 until the first sample has found the processor object.
  std::int32_t InstanceCount() const { return instanceCount_; }

  // Back to the state before any sample.
  void Reset();

 private:
  void Learn(std::int32_t instances);
  void Commit(std::span<const std::int64_t> idle, std::uint64_t fileTimeNow);

  std::int32_t instanceCount_ = -1;
  std::vector<std::int64_t> idleNow_;
  std::vector<std::int64_t> idleBefore_;
  std::uint64_t sampleTimeNow_ = 0;
  std::uint64_t sampleTimeBefore_ = 0;
};

}  // namespace kx
