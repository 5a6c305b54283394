// The free clusters of a volume as an ordered set of gaps (maximal runs of
// free clusters), kept up to date as the engine moves files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Volume.h"

namespace jkdefrag {

class FreeSpace {
 public:
  // Gaps of the bitmap, less the reserved ranges.
  FreeSpace(const std::vector<bool>& used, const std::vector<ClusterRange>& reserved);

  // Marks [first, first + count) used; it must lie inside one gap.
  void Allocate(std::int64_t first, std::int64_t count);
  // Marks [first, first + count) free, merging with neighbouring gaps.
  void Release(std::int64_t first, std::int64_t count);

  // Lowest gap of at least count clusters.
  std::optional<ClusterRange> FirstFit(std::int64_t count) const;
  // First gap that starts at or after lcn.
  std::optional<ClusterRange> GapAtOrAfter(std::int64_t lcn) const;
  std::int64_t LargestGap() const;
  std::int64_t FreeClusters() const { return freeClusters_; }
  std::size_t GapCount() const { return gaps_.size(); }
  std::vector<ClusterRange> Gaps() const;

 private:
  std::map<std::int64_t, std::int64_t> gaps_;  // first -> count
  std::int64_t freeClusters_ = 0;
  std::vector<ClusterRange> reserved_;
};

}  // namespace jkdefrag
