// Any bytes as a performance data block: the parser answers with a value or a
// CpuUsageError, never a read outside the buffer, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "monitor/CpuUsageError.h"
#include "monitor/PerfData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(data), size);
  kx::ProcessorIdleHistory history;
  // The whole block, then a shorter one with the instance count already learnt,
  // as a later sample of a block that shrank.
  for (const auto& sample : {block, block.first(size - size / 8)}) {
    try {
      history.ApplyPerfBlock(sample);
    } catch (const kx::CpuUsageError&) {
    }
  }
  const std::int32_t count = history.InstanceCount();
  for (std::int32_t index = -1; index <= count && index < 4096; ++index) {
    try {
      volatile double usage = history.Usage(index);
      (void)usage;
    } catch (const kx::CpuUsageError&) {
    }
  }
  return 0;
}
