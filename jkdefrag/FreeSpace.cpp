/*
 * Splits the free clusters into maximal gaps, files each gap under the 256-cluster block its first
 * cluster lies in, and keeps a max-tree of each block's largest gap so searches skip blocks with
 * no fitting gap. The constructor builds both from the bitmap and the reserved ranges. Allocate
 * and Release trim, split, merge, add and remove gaps, and every change to a block ends in
 * UpdateBlock so the tree stays true. Neighbour lookups binary-search one block and otherwise walk
 * the tree to the nearest non-empty block.
 */
#include "FreeSpace.h"

#include "Prefetch.h"

#include <algorithm>
#include <stdexcept>

namespace jkdefrag {
namespace {

// Clusters per block: small enough that a block holds a few gaps to search,
// large enough that the index stays a fraction of the bitmap.
constexpr std::int64_t kBlockClusters = 256;

bool StartsBefore(const ClusterRange& gap, std::int64_t lcn) { return gap.first < lcn; }

}  // namespace

FreeSpace::FreeSpace(const std::vector<bool>& used, const std::vector<ClusterRange>& reserved) : reserved_(reserved) {
  const std::int64_t total = static_cast<std::int64_t>(used.size());
  // Rounded up, so 1000 clusters give 4 blocks; the tree gets the next power of two of leaves,
  // here 4, stored heap-style with the root at 1 and leaf b at leaves_ + b.
  const std::size_t blocks = static_cast<std::size_t>((total + kBlockClusters - 1) / kBlockClusters);
  blocks_.resize(blocks);
  leaves_ = 1;
  while (leaves_ < blocks) leaves_ *= 2;
  largest_.assign(2 * leaves_, 0);
  // Reserved ranges are marked used in a copy, clipped to the bitmap, so no gap ever contains a
  // reserved cluster.
  std::vector<bool> blocked(used);
  for (const ClusterRange& range : reserved) {
    for (std::int64_t lcn = std::max<std::int64_t>(range.first, 0); lcn < std::min(range.end(), total); ++lcn) {
      blocked[static_cast<std::size_t>(lcn)] = true;
    }
  }
  std::int64_t lcn = 0;
  while (lcn < total) {
    if (blocked[static_cast<std::size_t>(lcn)]) {
      ++lcn;
      continue;
    }
    std::int64_t start = lcn;
    while (lcn < total && !blocked[static_cast<std::size_t>(lcn)]) ++lcn;
    // A gap belongs to the block it starts in even when it runs on into later blocks; the
    // ascending scan leaves each block's list sorted by start.
    const std::size_t block = BlockOf(start);
    blocks_[block].push_back({start, lcn - start});
    ++gapCount_;
    freeClusters_ += lcn - start;
    std::int64_t& leaf = largest_[leaves_ + block];
    leaf = std::max(leaf, lcn - start);
  }
  // Bottom up, so both children are final before their parent; leaves past the last block stay 0.
  for (std::size_t node = leaves_ - 1; node > 0; --node) {
    largest_[node] = std::max(largest_[2 * node], largest_[2 * node + 1]);
  }
}

std::size_t FreeSpace::BlockOf(std::int64_t lcn) const { return static_cast<std::size_t>(lcn / kBlockClusters); }

std::optional<FreeSpace::Slot> FreeSpace::LastAtOrBefore(std::int64_t lcn) const {
  if (lcn < 0 || blocks_.empty()) return std::nullopt;
  // An lcn past the end is clamped to the last block, whose last gap, if any, is then the answer.
  std::size_t block = std::min(BlockOf(lcn), blocks_.size() - 1);
  const auto& gaps = blocks_[block];
  auto it = std::upper_bound(gaps.begin(), gaps.end(), lcn,
                             [](std::int64_t value, const ClusterRange& gap) { return value < gap.first; });
  if (it != gaps.begin()) return Slot{block, static_cast<std::size_t>(it - gaps.begin()) - 1};
  // Up the tree until a subtree to the left has a gap, then down its right edge.
  std::size_t node = leaves_ + block;
  while (node > 1 && ((node & 1) == 0 || largest_[node - 1] == 0)) node /= 2;
  // Reaching the root means every block to the left is empty; a 0 always means an empty block,
  // since no gap has a count of 0.
  if (node <= 1) return std::nullopt;
  node -= 1;
  while (node < leaves_) node = largest_[2 * node + 1] > 0 ? 2 * node + 1 : 2 * node;
  // The descent prefers a right child with a gap, so this is the nearest non-empty block to the
  // left, and its last gap is the one wanted.
  block = node - leaves_;
  return Slot{block, blocks_[block].size() - 1};
}

std::optional<FreeSpace::Slot> FreeSpace::FirstAtOrAfter(std::int64_t lcn) const {
  if (blocks_.empty()) return std::nullopt;
  lcn = std::max<std::int64_t>(lcn, 0);
  std::size_t block = BlockOf(lcn);
  if (block >= blocks_.size()) return std::nullopt;
  const auto& gaps = blocks_[block];
  auto it = std::lower_bound(gaps.begin(), gaps.end(), lcn, StartsBefore);
  // A gap that starts before lcn but covers it is not returned here; LastAtOrBefore finds that
  // one.
  if (it != gaps.end()) return Slot{block, static_cast<std::size_t>(it - gaps.begin())};
  // Up the tree until a subtree to the right has a gap, then down its left edge.
  std::size_t node = leaves_ + block;
  while (node > 1 && ((node & 1) == 1 || largest_[node + 1] == 0)) node /= 2;
  if (node <= 1) return std::nullopt;
  node += 1;
  while (node < leaves_) node = largest_[2 * node] > 0 ? 2 * node : 2 * node + 1;
  return Slot{node - leaves_, 0};
}

void FreeSpace::UpdateBlock(std::size_t block) {
  std::int64_t largest = 0;
  for (const ClusterRange& gap : blocks_[block]) largest = std::max(largest, gap.count);
  std::size_t node = leaves_ + block;
  if (largest_[node] == largest) return;
  largest_[node] = largest;
  // Up to the first node that stays as it was: the ones above it do too.
  for (node /= 2; node > 0; node /= 2) {
    const std::int64_t above = std::max(largest_[2 * node], largest_[2 * node + 1]);
    if (largest_[node] == above) break;
    largest_[node] = above;
  }
}

void FreeSpace::AddGap(std::int64_t first, std::int64_t count) {
  const std::size_t block = BlockOf(first);
  auto& gaps = blocks_[block];
  // Keeps the block sorted by start; the caller adjusts freeClusters_, as with RemoveGap.
  gaps.insert(std::lower_bound(gaps.begin(), gaps.end(), first, StartsBefore), {first, count});
  ++gapCount_;
  UpdateBlock(block);
}

void FreeSpace::RemoveGap(Slot slot) {
  auto& gaps = blocks_[slot.block];
  gaps.erase(gaps.begin() + static_cast<std::ptrdiff_t>(slot.index));
  --gapCount_;
  UpdateBlock(slot.block);
}

void FreeSpace::Allocate(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  const std::optional<Slot> slot = LastAtOrBefore(first);
  // Only the gap starting at or before first can hold first; as count is positive, this test also
  // rejects a first lying past that gap's end.
  if (!slot || first + count > At(*slot).end()) throw std::logic_error("allocation outside free space");
  // Copied before the slot changes, since the old end is still needed for the tail.
  const ClusterRange gap = At(*slot);
  if (first > gap.first) {
    // The part before stays where it is kept; only its size changes.
    blocks_[slot->block][slot->index].count = first - gap.first;
    UpdateBlock(slot->block);
  } else {
    RemoveGap(*slot);
  }
  // The tail may start in a later block, so it is added as a new gap there: gap {100, 50} with
  // Allocate(120, 10) leaves {100, 20} in place and adds {130, 20}.
  if (first + count < gap.end()) AddGap(first + count, gap.end() - first - count);
  freeClusters_ -= count;
}

void FreeSpace::Release(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  // Parts inside a reserved range stay out of the gaps.
  for (const ClusterRange& range : reserved_) {
    if (range.first < first + count && first < range.end()) {
      // Each piece is released on its own and may meet another reserved range; the clusters inside
      // this one are dropped and not counted as free.
      if (range.first > first) Release(first, range.first - first);
      if (range.end() < first + count) Release(range.end(), first + count - range.end());
      return;
    }
  }
  const std::int64_t end = first + count;
  const std::optional<Slot> before = LastAtOrBefore(first);
  const std::optional<Slot> after = FirstAtOrAfter(first);
  // Either neighbour overlapping the range means part of it is already free.
  if (before && At(*before).end() > first) throw std::logic_error("release of free clusters");
  if (after && At(*after).first < end) throw std::logic_error("release of free clusters");
  std::int64_t joined = count;
  // With gaps {10, 5} and {20, 5}, Release(15, 5) absorbs {20, 5} here and then extends {10, 5} to
  // {10, 15}.
  if (after && At(*after).first == end) {
    joined += At(*after).count;
    RemoveGap(*after);  // lies after before, so before's slot stays valid
  }
  if (before && At(*before).end() == first) {
    blocks_[before->block][before->index].count += joined;
    UpdateBlock(before->block);
  } else {
    AddGap(first, joined);
  }
  // Adds count, not joined: only the released clusters are new free space.
  freeClusters_ += count;
}

bool FreeSpace::IsFree(std::int64_t first, std::int64_t count) const {
  if (count <= 0) return true;
  const std::optional<Slot> slot = LastAtOrBefore(first);
  // Adjacent free clusters are always merged into one gap, so a fully free range lies inside the
  // single gap that starts at or before first.
  return slot && first + count <= At(*slot).end();
}

std::optional<ClusterRange> FreeSpace::FreePartOf(std::int64_t first, std::int64_t count) const {
  if (count <= 0) return std::nullopt;
  const std::int64_t end = first + count;
  // With gaps {10, 5} and {30, 10}, FreePartOf(12, 30) returns {12, 3} here; FreePartOf(16, 20)
  // falls through and returns {30, 6}.
  if (const std::optional<Slot> before = LastAtOrBefore(first); before && At(*before).end() > first) {
    return ClusterRange{first, std::min(end, At(*before).end()) - first};
  }
  const std::optional<Slot> after = FirstAtOrAfter(first);
  if (!after || At(*after).first >= end) return std::nullopt;
  return ClusterRange{At(*after).first, std::min(end, At(*after).end()) - At(*after).first};
}

std::optional<ClusterRange> FreeSpace::FirstFit(std::int64_t count) const {
  if (largest_.empty() || largest_[1] < count) return std::nullopt;
  // Down the tree to the leftmost block that has a gap large enough; every
  // gap starting in an earlier block is smaller.
  std::size_t node = 1;
  while (node < leaves_) node = largest_[2 * node] >= count ? 2 * node : 2 * node + 1;
  // The leaf reached holds a gap of at least count; gaps are in order of start, so the first that
  // fits is the lowest.
  for (const ClusterRange& gap : blocks_[node - leaves_]) {
    if (gap.count >= count) return gap;
  }
  return std::nullopt;
}

std::optional<ClusterRange> FreeSpace::GapAtOrAfter(std::int64_t lcn) const {
  const std::optional<Slot> slot = FirstAtOrAfter(lcn);
  if (!slot) return std::nullopt;
  return At(*slot);
}

std::optional<ClusterRange> FreeSpace::GapBefore(std::int64_t lcn) const {
  // lcn - 1 makes the start strictly before lcn; the gap found may still reach or pass lcn.
  const std::optional<Slot> slot = LastAtOrBefore(lcn - 1);
  if (!slot) return std::nullopt;
  return At(*slot);
}

void FreeSpace::PrefetchEntry(std::int64_t lcn) const {
  const std::size_t block = BlockOf(lcn);
  if (lcn < 0 || block >= blocks_.size()) return;
  Prefetch(&blocks_[block]);
  Prefetch(&largest_[leaves_ + block]);
}

void FreeSpace::PrefetchGaps(std::int64_t lcn) const {
  const std::size_t block = BlockOf(lcn);
  if (lcn >= 0 && block < blocks_.size()) Prefetch(blocks_[block].data());
}

std::int64_t FreeSpace::LargestGap() const { return largest_.empty() ? 0 : largest_[1]; }

std::vector<ClusterRange> FreeSpace::Gaps() const {
  std::vector<ClusterRange> out;
  out.reserve(gapCount_);
  for (const auto& gaps : blocks_) out.insert(out.end(), gaps.begin(), gaps.end());
  return out;
}

}  // namespace jkdefrag
