/*
 * Keeps, for each 256-cluster block, a vector of (first cluster, run) sorted by first cluster.
 * Reset must come first: Insert and Erase pick the block with at(), so they throw out of range for
 * a cluster past the volume. Inserting an existing first cluster replaces its run without growing
 * the count.
 */
#include "RunIndex.h"

namespace jkdefrag {

void RunIndex::Reset(std::int64_t totalClusters, std::int64_t maxLength) {
  // 1000 clusters give 1000 / 256 + 1 = 4 blocks, covering clusters 0 to 1023.
  blocks_.assign(static_cast<std::size_t>(totalClusters / RunIndex::kBlock + 1), {});
  // At least 1, so LastNear(lcn) still searches [lcn, lcn].
  maxLength_ = std::max<std::int64_t>(maxLength, 1);
  size_ = 0;
}

void RunIndex::Reserve(std::span<const std::uint32_t> perBlock) {
  // A shorter perBlock leaves the remaining blocks as they are.
  for (std::size_t b = 0; b < blocks_.size() && b < perBlock.size(); ++b) {
    if (perBlock[b] > 0) blocks_[b].reserve(blocks_[b].size() + perBlock[b]);
  }
}

void RunIndex::Insert(std::int64_t first, std::size_t run) {
  auto& block = blocks_.at(static_cast<std::size_t>(first / RunIndex::kBlock));
  auto it = std::lower_bound(block.begin(), block.end(), first,
                             [](const auto& entry, std::int64_t lcn) { return entry.first < lcn; });
  if (it != block.end() && it->first == first) {
    it->second = run;
    return;
  }
  block.insert(it, {first, run});
  ++size_;
}

void RunIndex::Erase(std::int64_t first) {
  auto& block = blocks_.at(static_cast<std::size_t>(first / RunIndex::kBlock));
  auto it = std::lower_bound(block.begin(), block.end(), first,
                             [](const auto& entry, std::int64_t lcn) { return entry.first < lcn; });
  if (it == block.end() || it->first != first) return;
  block.erase(it);
  --size_;
}

std::optional<std::pair<std::int64_t, std::size_t>> RunIndex::LastIn(std::int64_t notBefore, std::int64_t lcn) const {
  notBefore = std::max<std::int64_t>(notBefore, 0);
  if (lcn < notBefore || blocks_.empty()) return std::nullopt;
  // Past the last block, lcn becomes the last cluster any block covers.
  lcn = std::min<std::int64_t>(lcn, static_cast<std::int64_t>(blocks_.size()) * RunIndex::kBlock - 1);
  // Walks back from lcn's block: notBefore 300 and lcn 700 look at block 2, then block 1.
  for (std::int64_t b = lcn / RunIndex::kBlock; b >= notBefore / RunIndex::kBlock; --b) {
    const auto& block = blocks_[static_cast<std::size_t>(b)];
    auto it = std::upper_bound(block.begin(), block.end(), lcn,
                               [](std::int64_t value, const auto& entry) { return value < entry.first; });
    if (it == block.begin()) continue;
    --it;
    // Earlier entries and blocks start lower still, so nothing in range remains.
    if (it->first < notBefore) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

}  // namespace jkdefrag
