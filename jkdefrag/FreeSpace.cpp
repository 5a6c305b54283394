#include "FreeSpace.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace jkdefrag {
namespace {

// Clusters per leaf of the tree: small enough that scanning the gaps of one
// block is cheap, large enough that the tree stays a fraction of the bitmap.
constexpr std::int64_t kBlockClusters = 256;

}  // namespace

FreeSpace::FreeSpace(const std::vector<bool>& used, const std::vector<ClusterRange>& reserved) : reserved_(reserved) {
  const std::int64_t total = static_cast<std::int64_t>(used.size());
  const std::size_t blocks = static_cast<std::size_t>((total + kBlockClusters - 1) / kBlockClusters);
  leaves_ = 1;
  while (leaves_ < blocks) leaves_ *= 2;
  largest_.assign(2 * leaves_, 0);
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
    gaps_.emplace_hint(gaps_.end(), start, lcn - start);
    freeClusters_ += lcn - start;
    std::int64_t& leaf = largest_[leaves_ + static_cast<std::size_t>(start / kBlockClusters)];
    leaf = std::max(leaf, lcn - start);
  }
  for (std::size_t node = leaves_ - 1; node > 0; --node) {
    largest_[node] = std::max(largest_[2 * node], largest_[2 * node + 1]);
  }
}

void FreeSpace::AddGap(std::int64_t first, std::int64_t count) {
  gaps_.emplace(first, count);
  UpdateBlock(first);
}

void FreeSpace::RemoveGap(std::map<std::int64_t, std::int64_t>::iterator gap) {
  const std::int64_t first = gap->first;
  gaps_.erase(gap);
  UpdateBlock(first);
}

void FreeSpace::UpdateBlock(std::int64_t lcn) {
  const std::int64_t block = lcn / kBlockClusters;
  std::int64_t largest = 0;
  for (auto it = gaps_.lower_bound(block * kBlockClusters);
       it != gaps_.end() && it->first < (block + 1) * kBlockClusters; ++it) {
    largest = std::max(largest, it->second);
  }
  std::size_t node = leaves_ + static_cast<std::size_t>(block);
  largest_[node] = largest;
  for (node /= 2; node > 0; node /= 2) largest_[node] = std::max(largest_[2 * node], largest_[2 * node + 1]);
}

void FreeSpace::Allocate(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  auto it = gaps_.upper_bound(first);
  if (it == gaps_.begin()) throw std::logic_error("allocation outside free space");
  --it;
  const std::int64_t gapFirst = it->first;
  const std::int64_t gapEnd = it->first + it->second;
  if (first + count > gapEnd) throw std::logic_error("allocation outside free space");
  RemoveGap(it);
  if (first > gapFirst) AddGap(gapFirst, first - gapFirst);
  if (first + count < gapEnd) AddGap(first + count, gapEnd - first - count);
  freeClusters_ -= count;
}

void FreeSpace::Release(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  // Parts inside a reserved range stay out of the gaps.
  for (const ClusterRange& range : reserved_) {
    if (range.first < first + count && first < range.end()) {
      if (range.first > first) Release(first, range.first - first);
      if (range.end() < first + count) Release(range.end(), first + count - range.end());
      return;
    }
  }
  std::int64_t start = first;
  std::int64_t end = first + count;
  auto next = gaps_.lower_bound(first);
  if (next != gaps_.end() && next->first < end) throw std::logic_error("release of free clusters");
  if (next != gaps_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > start) throw std::logic_error("release of free clusters");
    if (prev->first + prev->second == start) {
      start = prev->first;
      RemoveGap(prev);
    }
  }
  if (next != gaps_.end() && next->first == end) {
    end = next->first + next->second;
    RemoveGap(next);
  }
  AddGap(start, end - start);
  freeClusters_ += count;
}

bool FreeSpace::IsFree(std::int64_t first, std::int64_t count) const {
  if (count <= 0) return true;
  auto it = gaps_.upper_bound(first);
  if (it == gaps_.begin()) return false;
  --it;
  return first + count <= it->first + it->second;
}

std::optional<ClusterRange> FreeSpace::FreePartOf(std::int64_t first, std::int64_t count) const {
  if (count <= 0) return std::nullopt;
  const std::int64_t end = first + count;
  auto it = gaps_.upper_bound(first);
  if (it != gaps_.begin()) {
    auto before = std::prev(it);
    const std::int64_t beforeEnd = before->first + before->second;
    if (beforeEnd > first) return ClusterRange{first, std::min(end, beforeEnd) - first};
  }
  if (it == gaps_.end() || it->first >= end) return std::nullopt;
  return ClusterRange{it->first, std::min(end, it->first + it->second) - it->first};
}

std::optional<ClusterRange> FreeSpace::FirstFit(std::int64_t count) const {
  if (largest_.empty() || largest_[1] < count) return std::nullopt;
  // Down the tree to the leftmost block that has a gap large enough; every
  // gap starting in an earlier block is smaller.
  std::size_t node = 1;
  while (node < leaves_) node = largest_[2 * node] >= count ? 2 * node : 2 * node + 1;
  const std::int64_t block = static_cast<std::int64_t>(node - leaves_);
  for (auto it = gaps_.lower_bound(block * kBlockClusters); it != gaps_.end(); ++it) {
    if (it->second >= count) return ClusterRange{it->first, it->second};
  }
  return std::nullopt;
}

std::optional<ClusterRange> FreeSpace::GapAtOrAfter(std::int64_t lcn) const {
  auto it = gaps_.lower_bound(lcn);
  if (it == gaps_.end()) return std::nullopt;
  return ClusterRange{it->first, it->second};
}

std::optional<ClusterRange> FreeSpace::GapBefore(std::int64_t lcn) const {
  auto it = gaps_.lower_bound(lcn);
  if (it == gaps_.begin()) return std::nullopt;
  --it;
  return ClusterRange{it->first, it->second};
}

std::int64_t FreeSpace::LargestGap() const { return largest_.empty() ? 0 : largest_[1]; }

std::vector<ClusterRange> FreeSpace::Gaps() const {
  std::vector<ClusterRange> out;
  out.reserve(gaps_.size());
  for (const auto& [first, size] : gaps_) out.push_back({first, size});
  return out;
}

}  // namespace jkdefrag
