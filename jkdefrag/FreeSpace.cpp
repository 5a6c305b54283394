#include "FreeSpace.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace jkdefrag {

FreeSpace::FreeSpace(const std::vector<bool>& used, const std::vector<ClusterRange>& reserved) : reserved_(reserved) {
  const std::int64_t total = static_cast<std::int64_t>(used.size());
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
    gaps_.emplace(start, lcn - start);
    freeClusters_ += lcn - start;
  }
}

void FreeSpace::Allocate(std::int64_t first, std::int64_t count) {
  if (count <= 0) return;
  auto it = gaps_.upper_bound(first);
  if (it == gaps_.begin()) throw std::logic_error("allocation outside free space");
  --it;
  const std::int64_t gapFirst = it->first;
  const std::int64_t gapEnd = it->first + it->second;
  if (first + count > gapEnd) throw std::logic_error("allocation outside free space");
  gaps_.erase(it);
  if (first > gapFirst) gaps_.emplace(gapFirst, first - gapFirst);
  if (first + count < gapEnd) gaps_.emplace(first + count, gapEnd - first - count);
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
      gaps_.erase(prev);
    }
  }
  if (next != gaps_.end() && next->first == end) {
    end = next->first + next->second;
    gaps_.erase(next);
  }
  gaps_.emplace(start, end - start);
  freeClusters_ += count;
}

std::optional<ClusterRange> FreeSpace::FirstFit(std::int64_t count) const {
  for (const auto& [first, size] : gaps_) {
    if (size >= count) return ClusterRange{first, size};
  }
  return std::nullopt;
}

std::optional<ClusterRange> FreeSpace::GapAtOrAfter(std::int64_t lcn) const {
  auto it = gaps_.lower_bound(lcn);
  if (it == gaps_.end()) return std::nullopt;
  return ClusterRange{it->first, it->second};
}

std::int64_t FreeSpace::LargestGap() const {
  std::int64_t largest = 0;
  for (const auto& gap : gaps_) largest = std::max(largest, gap.second);
  return largest;
}

std::vector<ClusterRange> FreeSpace::Gaps() const {
  std::vector<ClusterRange> out;
  out.reserve(gaps_.size());
  for (const auto& [first, size] : gaps_) out.push_back({first, size});
  return out;
}

}  // namespace jkdefrag
