/*
 * Parses a performance data block through a bounds-checked reader and keeps the per-processor idle
 * counters in ProcessorIdleHistory. ApplyPerfBlock follows the chained records in order: objects
 * from the block header to the processor object, then counter definitions to the idle counter,
 * then one instance definition and counter block per learnt instance, and last the block's
 * SYSTEMTIME as a file time. ApplyIdleTimes is the other entry, for counters already read. Both
 * end in Commit, which moves the latest sample into the "before" slot, so Usage compares the two
 * most recent samples.
 */
#include "monitor/PerfData.h"

#include <cstring>

#include "monitor/CivilDays.h"
#include "monitor/CpuUsageError.h"

namespace kx::perf {
namespace {

// Bounds-checked little-endian reads from the buffer.
class Reader {
 public:
  // Holds only a view, so the bytes must outlive the reader.
  explicit Reader(std::span<const std::byte> data) : data_(data) {}

  std::size_t size() const { return data_.size(); }

  // True when length bytes starting at offset lie inside the buffer.
  bool Fits(std::size_t offset, std::size_t length) const {
    // Written as a subtraction so offset + length cannot overflow: with 100 bytes, offset 96 and
    // length 8 gives 4 >= 8, false.
    return offset <= data_.size() && data_.size() - offset >= length;
  }

  bool U32(std::size_t offset, std::uint32_t& value) const { return Copy(offset, &value, sizeof value); }
  bool I64(std::size_t offset, std::int64_t& value) const { return Copy(offset, &value, sizeof value); }
  bool U16(std::size_t offset, std::uint16_t& value) const { return Copy(offset, &value, sizeof value); }

 private:
  // memcpy needs no alignment at the offset and copies in host byte order, little-endian on
  // Windows; a failed check leaves the caller's zero-initialised value as it was.
  bool Copy(std::size_t offset, void* out, std::size_t length) const {
    if (!Fits(offset, length)) return false;
    std::memcpy(out, data_.data() + offset, length);
    return true;
  }

  std::span<const std::byte> data_;
};

[[noreturn]] void Fail(CpuUsageError::Kind kind) { throw CpuUsageError(kind); }

}  // namespace

// Checks each field, counts whole days since 1 January 1601, then scales to 100-nanosecond units:
// 2 January 1601 00:00:00.000 is 1 day, 86,400 s, 86,400,000 ms, 864,000,000,000 units.
bool SystemTimeToFileTime(const std::uint16_t fields[8], std::uint64_t& fileTime) {
  // wYear, wMonth, wDayOfWeek (ignored, as the system ignores it), wDay, wHour,
  // wMinute, wSecond, wMilliseconds.
  const unsigned year = fields[0], month = fields[1], day = fields[3];
  const unsigned hour = fields[4], minute = fields[5], second = fields[6], ms = fields[7];
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1) return false;
  // The day is checked against DaysInMonth for that year and month, so 31 April is refused.
  if (day > static_cast<unsigned>(DaysInMonth(year, static_cast<int>(month))) || hour > 23 || minute > 59 ||
      second > 59 || ms > 999)
    return false;
  const std::int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
  const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
  fileTime = static_cast<std::uint64_t>((seconds * 1000 + ms) * 10000);
  return true;
}

}  // namespace kx::perf

namespace kx {

using Kind = CpuUsageError::Kind;

void ProcessorIdleHistory::ApplyPerfBlock(std::span<const std::byte> data) {
  const perf::Reader in(data);

  // The processor object: among the block's first NumObjectTypes objects.
  std::uint32_t blockHeaderLength = 0, objectCount = 0;
  // A header field outside the buffer is reported the same way as an absent processor object.
  if (!in.U32(perf::block::kHeaderLength, blockHeaderLength) || !in.U32(perf::block::kNumObjectTypes, objectCount))
    perf::Fail(Kind::ProcessorObjectMissing);
  // Objects follow the block header and each other, each TotalByteLength long; a partial header, a
  // too-short length or one running past the buffer stops the walk and ends in
  // ProcessorObjectMissing.
  std::size_t obj = blockHeaderLength;
  bool found = false;
  for (std::uint32_t i = 0; i < objectCount; ++i) {
    std::uint32_t title = 0, total = 0;
    if (!in.Fits(obj, perf::object::kSize)) break;
    in.U32(obj + perf::object::kObjectNameTitleIndex, title);
    if (title == perf::kProcessorObjectIndex) {
      found = true;
      break;
    }
    in.U32(obj + perf::object::kTotalByteLength, total);
    // A length shorter than the header cannot lead to the next object.
    if (total < perf::object::kSize || !in.Fits(obj, total)) break;
    obj += total;
  }
  if (!found) perf::Fail(Kind::ProcessorObjectMissing);

  std::uint32_t definitionLength = 0, objectHeaderLength = 0, counterCount = 0, rawInstances = 0;
  in.U32(obj + perf::object::kDefinitionLength, definitionLength);
  in.U32(obj + perf::object::kHeaderLength, objectHeaderLength);
  in.U32(obj + perf::object::kNumCounters, counterCount);
  in.U32(obj + perf::object::kNumInstances, rawInstances);

  // The count is learnt once; later blocks are read with it, whatever their own NumInstances says.
  if (instanceCount_ < 0) {
    const auto instances = static_cast<std::int32_t>(rawInstances);
    // Each instance takes at least its definition and a counter block: a count
    // that cannot fit in the buffer is damage, not a reason to allocate.
    constexpr std::size_t kMinInstance = perf::instance::kSize + perf::counterBlock::kSize;
    // obj lies inside the buffer, its header having fitted, so the subtraction cannot wrap.
    // Example: 1,000 bytes with the object at 200 allow 800 / 28 = 28 instances; 29 fails.
    if (instances > 0 && static_cast<std::size_t>(instances) > (in.size() - obj) / kMinInstance)
      perf::Fail(Kind::ReadPerformanceData);
    Learn(instances);
  }

  // The idle counter's definition: among the object's first NumCounters.
  std::size_t def = obj + objectHeaderLength;
  // Counter definitions start HeaderLength bytes into the object and are chained by their own
  // ByteLength, as the objects are.
  bool counterFound = false;
  std::uint32_t counterOffset = 0;
  for (std::uint32_t i = 0; i < counterCount; ++i) {
    if (!in.Fits(def, perf::counter::kSize)) break;
    std::uint32_t title = 0, length = 0;
    in.U32(def + perf::counter::kCounterNameTitleIndex, title);
    if (title == perf::kIdleCounterIndex) {
      // CounterOffset counts from the start of each instance's counter block.
      in.U32(def + perf::counter::kCounterOffset, counterOffset);
      counterFound = true;
      break;
    }
    in.U32(def + perf::counter::kByteLength, length);
    if (length < perf::counter::kSize || !in.Fits(def, length)) break;
    def += length;
  }
  if (!counterFound) perf::Fail(Kind::CpuCounterMissing);

  // The counter of each known instance. Read into a scratch list first, so a
  // damaged instance leaves the previous samples as they were.
  std::vector<std::int64_t> idle(static_cast<std::size_t>(instanceCount_ > 0 ? instanceCount_ : 0));
  // Instances start DefinitionLength bytes into the object; each definition is followed by its
  // counter block, and the next instance begins after that block.
  std::size_t inst = obj + definitionLength;
  for (auto& value : idle) {
    std::uint32_t instanceLength = 0, blockLength = 0;
    if (!in.U32(inst + perf::instance::kByteLength, instanceLength) || instanceLength < perf::instance::kSize ||
        !in.Fits(inst, instanceLength))
      perf::Fail(Kind::ReadPerformanceData);
    const std::size_t counters = inst + instanceLength;
    // The counter must lie wholly inside its block: blockLength 16 with counterOffset 12 leaves 4
    // bytes, fewer than the 8 needed.
    if (!in.U32(counters + perf::counterBlock::kByteLength, blockLength) || blockLength < perf::counterBlock::kSize ||
        !in.Fits(counters, blockLength) || counterOffset > blockLength ||
        blockLength - counterOffset < sizeof(std::int64_t))
      perf::Fail(Kind::ReadPerformanceData);
    in.I64(counters + counterOffset, value);
    inst = counters + blockLength;
  }

  // The time is read after the instances, so a damaged time also leaves the history as it was.
  std::uint16_t fields[8] = {};
  for (std::size_t i = 0; i < 8; ++i)
    if (!in.U16(perf::block::kSystemTime + 2 * i, fields[i])) perf::Fail(Kind::ReadPerformanceData);
  std::uint64_t fileTime = 0;
  if (!perf::SystemTimeToFileTime(fields, fileTime)) perf::Fail(Kind::ReadPerformanceData);

  // Reached only when every read succeeded.
  Commit(idle, fileTime);
}

void ProcessorIdleHistory::ApplyIdleTimes(std::span<const std::int64_t> idle, std::uint64_t fileTimeNow) {
  // The first call learns the count from the entry count; copying idleNow_ makes a missing entry
  // repeat its current value, so its next idle difference is 0.
  if (instanceCount_ < 0) Learn(static_cast<std::int32_t>(idle.size()));
  std::vector<std::int64_t> values(idleNow_);
  for (std::size_t i = 0; i < values.size() && i < idle.size(); ++i) values[i] = idle[i];
  Commit(values, fileTimeNow);
}

// Example: an idle difference of 7,500,000 over 10,000,000 units (one second) gives 1 - 0.75 =
// 0.25.
double ProcessorIdleHistory::Usage(std::int32_t index) const {
  if (index < 0 || index >= instanceCount_) throw CpuUsageError(Kind::CpuIndex);
  if (sampleTimeBefore_ == sampleTimeNow_) return 0.0;
  const auto i = static_cast<std::size_t>(index);
  // Differences in two's-complement 64-bit arithmetic, as the counters wrap.
  const auto idleDelta =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(idleNow_[i]) - static_cast<std::uint64_t>(idleBefore_[i]));
  const auto timeDelta = static_cast<std::int64_t>(sampleTimeNow_ - sampleTimeBefore_);
  return 1.0 - static_cast<double>(idleDelta) / static_cast<double>(timeDelta);
}

// Assigning a default-built object restores the count to -1 and empties both vectors and both
// times.
void ProcessorIdleHistory::Reset() { *this = ProcessorIdleHistory(); }

void ProcessorIdleHistory::Learn(std::int32_t instances) {
  instanceCount_ = instances;
  // A negative count, as the -1 of an object without instances, gives empty vectors.
  const std::size_t n = instances > 0 ? static_cast<std::size_t>(instances) : 0;
  idleNow_.assign(n, 0);
  idleBefore_.assign(n, 0);
}

// Each slot's latest value becomes its earlier one; slots past idle's end keep theirs in both. The
// times shift the same way.
void ProcessorIdleHistory::Commit(std::span<const std::int64_t> idle, std::uint64_t fileTimeNow) {
  for (std::size_t i = 0; i < idleNow_.size(); ++i) {
    idleBefore_[i] = idleNow_[i];
    idleNow_[i] = i < idle.size() ? idle[i] : idleNow_[i];
  }
  sampleTimeBefore_ = sampleTimeNow_;
  sampleTimeNow_ = fileTimeNow;
}

}  // namespace kx
