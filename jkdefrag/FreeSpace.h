// The free clusters of a volume as an ordered set of gaps (maximal runs of
// free clusters), kept up to date as the engine moves files. The lowest gap
// of a given size is found in logarithmic time, so the cost per file stays
// flat on volumes with many gaps.
#pragma once

#include <cstdint>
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
  // The first free run of clusters inside [first, first + count), if any.
  std::optional<ClusterRange> FreePartOf(std::int64_t first, std::int64_t count) const;
  // Lowest gap of at least count clusters.
  std::optional<ClusterRange> FirstFit(std::int64_t count) const;
  // First gap that starts at or after lcn.
  std::optional<ClusterRange> GapAtOrAfter(std::int64_t lcn) const;
  // Last gap that starts before lcn.
  std::optional<ClusterRange> GapBefore(std::int64_t lcn) const;
  std::int64_t LargestGap() const;
  std::int64_t FreeClusters() const { return freeClusters_; }
  std::size_t GapCount() const { return gapCount_; }
  std::vector<ClusterRange> Gaps() const;
  // Hints for a look-ahead: the entry that holds lcn's gaps, then the gaps
  // themselves (which needs the entry, so it comes a step later).
  void PrefetchEntry(std::int64_t lcn) const;
  void PrefetchGaps(std::int64_t lcn) const;

 private:
  // Where a gap is kept: its block, and its place among the block's gaps.
  struct Slot {
    std::size_t block = 0;
    std::size_t index = 0;
  };
  std::size_t BlockOf(std::int64_t lcn) const;
  const ClusterRange& At(Slot slot) const { return blocks_[slot.block][slot.index]; }
  // The last gap that starts at or before lcn; the first that starts at or after it.
  std::optional<Slot> LastAtOrBefore(std::int64_t lcn) const;
  std::optional<Slot> FirstAtOrAfter(std::int64_t lcn) const;
  void AddGap(std::int64_t first, std::int64_t count);
  void RemoveGap(Slot slot);
  // Recomputes the largest gap of the block, and the tree above it.
  void UpdateBlock(std::size_t block);

  // The gaps by the block of kBlockClusters they start in, each block's in
  // order: a flat index instead of one tree node per gap, so that looking a
  // gap up touches one short array however many gaps the volume has.
  std::vector<std::vector<ClusterRange>> blocks_;
  std::size_t gapCount_ = 0;
  std::int64_t freeClusters_ = 0;
  std::vector<ClusterRange> reserved_;
  // A max-tree over the blocks: leaf b holds the largest gap that starts in
  // block b (0: none), every inner node the largest of its two children.
  std::vector<std::int64_t> largest_;
  std::size_t leaves_ = 0;
};

}  // namespace jkdefrag
