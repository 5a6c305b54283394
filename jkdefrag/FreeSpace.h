// The free clusters of a volume as an ordered set of gaps (maximal runs of
// free clusters), kept up to date as the engine moves files. The lowest gap
// of a given size is found in logarithmic time, so the cost per file stays
// flat on volumes with many gaps.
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

  // True when every cluster of [first, first + count) is free.
  bool IsFree(std::int64_t first, std::int64_t count) const;
  // Lowest gap of at least count clusters.
  std::optional<ClusterRange> FirstFit(std::int64_t count) const;
  // The first free run of clusters inside [first, first + count), if any.
  std::optional<ClusterRange> FreePartOf(std::int64_t first, std::int64_t count) const;
  // First gap that starts at or after lcn.
  std::optional<ClusterRange> GapAtOrAfter(std::int64_t lcn) const;
  // Last gap that starts before lcn.
  std::optional<ClusterRange> GapBefore(std::int64_t lcn) const;
  std::int64_t LargestGap() const;
  std::int64_t FreeClusters() const { return freeClusters_; }
  std::size_t GapCount() const { return gaps_.size(); }
  std::vector<ClusterRange> Gaps() const;

 private:
  void AddGap(std::int64_t first, std::int64_t count);
  void RemoveGap(std::map<std::int64_t, std::int64_t>::iterator gap);
  // Recomputes the largest gap starting in the block of lcn, and the tree above it.
  void UpdateBlock(std::int64_t lcn);

  std::map<std::int64_t, std::int64_t> gaps_;  // first -> count
  std::int64_t freeClusters_ = 0;
  std::vector<ClusterRange> reserved_;
  // A max-tree over blocks of the volume: leaf b holds the largest gap that
  // starts in block b, every inner node the largest of its two children.
  std::vector<std::int64_t> largest_;
  std::size_t leaves_ = 0;
};

}  // namespace jkdefrag
