// An index of runs of clusters by their first cluster: which planned runs
// start or end where, for the engine's execution of its plan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Prefetch.h"

namespace jkdefrag {

// Runs of clusters by their first cluster, in short sorted arrays per block
// of the volume rather than one tree node per run; no run is longer than
// maxLength, so whatever overlaps a cluster starts at most that far before it.
class RunIndex {
 public:
  void Reset(std::int64_t totalClusters, std::int64_t maxLength);
  void Insert(std::int64_t first, std::size_t run);
  void Erase(std::int64_t first);
  bool Empty() const { return size_ == 0; }
  // The run with the greatest first cluster in [notBefore, lcn], if any.
  std::optional<std::pair<std::int64_t, std::size_t>> LastIn(std::int64_t notBefore, std::int64_t lcn) const;
  // The run that may hold lcn: the last one starting at most maxLength before it.
  std::optional<std::pair<std::int64_t, std::size_t>> LastNear(std::int64_t lcn) const {
    return LastIn(lcn - maxLength_ + 1, lcn);
  }
  // Every run whose first cluster lies in [first, end), in order.
  template <typename Visit>
  void ForEachIn(std::int64_t first, std::int64_t end, Visit visit) const;
  std::int64_t MaxLength() const { return maxLength_; }
  // Room for runs about to be inserted, perBlock[BlockOf(first)] of them a
  // block: each block's list is sized once instead of doubling as it fills.
  std::size_t BlockCount() const { return blocks_.size(); }
  static std::size_t BlockOf(std::int64_t lcn) { return static_cast<std::size_t>(lcn / kBlock); }
  void Reserve(std::span<const std::uint32_t> perBlock);
  // Hints for a look-ahead, as FreeSpace's: the entries of every block a
  // run holding lcn may start in, then the runs of lcn's own block.
  void PrefetchEntry(std::int64_t lcn) const {
    if (lcn < 0 || blocks_.empty()) return;
    const std::size_t last = std::min(static_cast<std::size_t>(lcn / kBlock), blocks_.size() - 1);
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(lcn - maxLength_ + 1, 0) / kBlock);
    const auto* from = reinterpret_cast<const char*>(&blocks_[std::min(first, last)]);
    const auto* to = reinterpret_cast<const char*>(&blocks_[last] + 1);
    for (const char* line = from; line < to; line += 64) Prefetch(line);
  }
  void PrefetchRuns(std::int64_t lcn) const {
    const std::size_t b = static_cast<std::size_t>(lcn / kBlock);
    if (lcn >= 0 && b < blocks_.size()) Prefetch(blocks_[b].data());
  }

 private:
  static constexpr std::int64_t kBlock = 256;  // clusters per block
  std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> blocks_;
  std::int64_t maxLength_ = 1;
  std::size_t size_ = 0;
};

template <typename Visit>
void RunIndex::ForEachIn(std::int64_t first, std::int64_t end, Visit visit) const {
  first = std::max<std::int64_t>(first, 0);
  end = std::min<std::int64_t>(end, static_cast<std::int64_t>(blocks_.size()) * kBlock);
  for (std::int64_t b = first / kBlock; b * kBlock < end; ++b) {
    for (const auto& entry : blocks_[static_cast<std::size_t>(b)]) {
      if (entry.first >= end) return;
      if (entry.first >= first) visit(entry.first, entry.second);
    }
  }
}

}  // namespace jkdefrag
