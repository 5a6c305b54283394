// What the engine's phases share besides the engine class: tuning constants
// and small questions about a file's extents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "Volume.h"

namespace jkdefrag::engine_detail {

// Moves are split into pieces of about this size so that a stop request is
// honoured quickly even while a large file is on its way.
constexpr std::int64_t kChunkBytes = 8 * 1024 * 1024;
// NTFS checkpoints every few seconds; clusters still not free after this
// many waits for one were taken by somebody else.
constexpr int kMostCheckpointWaits = 30;
// Rounds of closing gaps and placing the files still fragmented, at most.
constexpr int kPlanRounds = 8;
// How many records ahead a walk in another order than the records' asks for them.
constexpr std::size_t kLookAhead = 8;

// True when clusters [vcn, vcn + count) of the file lie at [lcn, lcn + count).
inline bool LiesAt(const std::vector<Extent>& extents, std::int64_t vcn, std::int64_t count, std::int64_t lcn) {
  for (const Extent& extent : extents) {
    if (count == 0) break;
    if (vcn >= extent.vcn + extent.count) continue;
    if (vcn < extent.vcn || extent.lcn == kVirtualLcn || extent.lcn + (vcn - extent.vcn) != lcn) return false;
    const std::int64_t here = std::min(count, extent.vcn + extent.count - vcn);
    vcn += here;
    lcn += here;
    count -= here;
  }
  return count == 0;
}

// Where cluster vcn of the file lies: kVirtualLcn when it is virtual or past the file's end.
inline std::int64_t LcnAt(std::span<const Extent> extents, std::int64_t vcn) {
  for (const Extent& extent : extents) {
    if (vcn >= extent.vcn && vcn < extent.vcn + extent.count) {
      return extent.lcn == kVirtualLcn ? kVirtualLcn : extent.lcn + (vcn - extent.vcn);
    }
  }
  return kVirtualLcn;
}

inline std::int64_t FirstLcnOf(std::span<const Extent> extents) {
  for (const Extent& extent : extents) {
    if (extent.lcn != kVirtualLcn && extent.count > 0) return extent.lcn;
  }
  return std::numeric_limits<std::int64_t>::max();
}

}  // namespace jkdefrag::engine_detail
