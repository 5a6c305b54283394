// Builds performance data blocks shaped like the ones the system returns for
// value "238": a PERF_DATA_BLOCK with the computer's name, then objects, each
// with its counter definitions and its instances (definition, UTF-16 name,
// counter block). Every counter is 8 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/PerfData.h"

namespace kx::test {

// wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds (UTC).
using SystemTimeFields = std::array<std::uint16_t, 8>;

inline SystemTimeFields At(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t ms = 0) {
  return {2026, 12, 6, 12, hour, minute, second, ms};
}

struct PerfObjectSpec {
  std::uint32_t title = perf::kProcessorObjectIndex;
  // Title index of each counter, in definition order.
  std::vector<std::uint32_t> counters = {perf::kIdleCounterIndex};
  // One entry per instance: the value of the idle counter (index 6); the other
  // counters hold filler. Ignored for an object without instances.
  std::vector<std::int64_t> idle;
  bool withInstances = true;
};

// A processor object as the system lays it out: several counters, the idle
// counter among them, one instance per processor and "_Total".
inline PerfObjectSpec ProcessorObject(std::vector<std::int64_t> idle) {
  PerfObjectSpec spec;
  spec.counters = {6, 142, 144, 1746, 1748};
  spec.idle = std::move(idle);
  return spec;
}

// Objects with other title indexes, as they surround the processor object.
inline PerfObjectSpec OtherObject(std::uint32_t title, bool withInstances) {
  PerfObjectSpec spec;
  spec.title = title;
  spec.counters = {10, 12, perf::kIdleCounterIndex};
  spec.idle = {111, 222};
  spec.withInstances = withInstances;
  return spec;
}

class PerfBlockBuilder {
 public:
  std::vector<std::byte> Build(const std::vector<PerfObjectSpec>& objects, const SystemTimeFields& time) const {
    std::vector<std::byte> out;
    const std::u16string systemName = u"TESTPC";
    const std::size_t nameBytes = (systemName.size() + 1) * 2;
    const std::size_t headerLength = Align(perf::block::kSize + nameBytes);
    out.resize(headerLength);
    const char16_t signature[4] = {u'P', u'E', u'R', u'F'};
    std::memcpy(out.data(), signature, sizeof signature);
    Put32(out, 8, 1);   // LittleEndian
    Put32(out, 12, 1);  // Version
    Put32(out, 16, 1);  // Revision
    Put32(out, perf::block::kHeaderLength, static_cast<std::uint32_t>(headerLength));
    Put32(out, perf::block::kNumObjectTypes, static_cast<std::uint32_t>(objects.size()));
    Put32(out, 32, 0xFFFFFFFF);  // DefaultObject
    std::memcpy(out.data() + perf::block::kSystemTime, time.data(), 16);
    Put32(out, 80, static_cast<std::uint32_t>(nameBytes));           // SystemNameLength
    Put32(out, 84, static_cast<std::uint32_t>(perf::block::kSize));  // SystemNameOffset
    std::memcpy(out.data() + perf::block::kSize, systemName.c_str(), nameBytes);
    for (const auto& object : objects) AppendObject(out, object);
    Put32(out, 20, static_cast<std::uint32_t>(out.size()));  // TotalByteLength
    return out;
  }

  static void Put32(std::vector<std::byte>& out, std::size_t offset, std::uint32_t value) {
    std::memcpy(out.data() + offset, &value, sizeof value);
  }
  static void Put64(std::vector<std::byte>& out, std::size_t offset, std::int64_t value) {
    std::memcpy(out.data() + offset, &value, sizeof value);
  }
  static std::uint32_t Get32(const std::vector<std::byte>& in, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, in.data() + offset, sizeof value);
    return value;
  }

  // Where the first object starts in a block made by Build.
  static std::size_t FirstObject(const std::vector<std::byte>& block) {
    return Get32(block, perf::block::kHeaderLength);
  }

 private:
  static std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

  static void AppendObject(std::vector<std::byte>& out, const PerfObjectSpec& spec) {
    const std::size_t start = out.size();
    const std::size_t counterCount = spec.counters.size();
    const std::size_t definitionLength = perf::object::kSize + counterCount * perf::counter::kSize;
    out.resize(start + definitionLength);
    Put32(out, start + perf::object::kDefinitionLength, static_cast<std::uint32_t>(definitionLength));
    Put32(out, start + perf::object::kHeaderLength, static_cast<std::uint32_t>(perf::object::kSize));
    Put32(out, start + perf::object::kObjectNameTitleIndex, spec.title);
    Put32(out, start + 20, spec.title + 1);  // ObjectHelpTitleIndex
    Put32(out, start + 28, 100);             // DetailLevel: novice
    Put32(out, start + perf::object::kNumCounters, static_cast<std::uint32_t>(counterCount));
    const std::int32_t instances = spec.withInstances ? static_cast<std::int32_t>(spec.idle.size()) : -1;
    Put32(out, start + perf::object::kNumInstances, static_cast<std::uint32_t>(instances));

    // Counter block: its ByteLength, padding to 8, then one 8-byte value per counter.
    const std::size_t blockLength = 8 + counterCount * 8;
    for (std::size_t c = 0; c < counterCount; ++c) {
      const std::size_t def = start + perf::object::kSize + c * perf::counter::kSize;
      Put32(out, def + perf::counter::kByteLength, static_cast<std::uint32_t>(perf::counter::kSize));
      Put32(out, def + perf::counter::kCounterNameTitleIndex, spec.counters[c]);
      Put32(out, def + 28, 0x20510500);  // CounterType: PERF_100NSEC_TIMER_INV
      Put32(out, def + 32, 8);           // CounterSize
      Put32(out, def + perf::counter::kCounterOffset, static_cast<std::uint32_t>(8 + c * 8));
    }

    auto appendCounterBlock = [&](std::int64_t idle) {
      const std::size_t at = out.size();
      out.resize(at + blockLength);
      Put32(out, at + perf::counterBlock::kByteLength, static_cast<std::uint32_t>(blockLength));
      for (std::size_t c = 0; c < counterCount; ++c)
        Put64(out, at + 8 + c * 8, spec.counters[c] == perf::kIdleCounterIndex ? idle : -1 - idle);
    };

    if (!spec.withInstances) {
      appendCounterBlock(spec.idle.empty() ? 0 : spec.idle.front());
    } else {
      for (std::size_t i = 0; i < spec.idle.size(); ++i) {
        const std::u16string name = i + 1 == spec.idle.size() && spec.idle.size() > 1
                                        ? std::u16string(u"_Total")
                                        : std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        const std::size_t nameBytes = (name.size() + 1) * 2;
        const std::size_t instanceLength = Align(perf::instance::kSize + nameBytes);
        const std::size_t at = out.size();
        out.resize(at + instanceLength);
        Put32(out, at + perf::instance::kByteLength, static_cast<std::uint32_t>(instanceLength));
        Put32(out, at + 12, 0xFFFFFFFF);                                         // UniqueID: PERF_NO_UNIQUE_ID
        Put32(out, at + 16, static_cast<std::uint32_t>(perf::instance::kSize));  // NameOffset
        Put32(out, at + 20, static_cast<std::uint32_t>(nameBytes));              // NameLength
        std::memcpy(out.data() + at + perf::instance::kSize, name.c_str(), nameBytes);
        appendCounterBlock(spec.idle[i]);
      }
    }
    Put32(out, start + perf::object::kTotalByteLength, static_cast<std::uint32_t>(out.size() - start));
  }
};

}  // namespace kx::test
