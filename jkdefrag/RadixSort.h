// A stable sort on unsigned whole-number keys, one byte of the key a pass
// (least significant first). The engine sorts all files or all runs of a
// volume at once; over a million records a comparison sort that reads its
// keys through each record costs a cache miss per comparison, where these
// passes stream through the array a few times.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace jkdefrag {

// Sorts items by key(item), an unsigned value; items with equal keys keep
// their order. Sorting by a second key and then by the first gives the order
// of (first, second).
template <typename T, typename Key>
void RadixSort(std::vector<T>& items, Key key) {
  constexpr int kBits = 8;
  constexpr int kDigits = 64 / kBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  if (items.size() < 2) return;
  // Every pass's counts in one read of the keys.
  std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
  for (const T& item : items) {
    const std::uint64_t k = key(item);
    for (int digit = 0; digit < kDigits; ++digit) ++counts[digit][(k >> (digit * kBits)) & (kBuckets - 1)];
  }
  std::vector<T> scratch(items.size());
  for (int digit = 0; digit < kDigits; ++digit) {
    std::array<std::size_t, kBuckets>& start = counts[digit];
    // A byte all keys share (the high ones, mostly) leaves the order as it is.
    if (std::find(start.begin(), start.end(), items.size()) != start.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& count : start) sum += std::exchange(count, sum);
    const int shift = digit * kBits;
    for (T& item : items) {
      scratch[start[(static_cast<std::uint64_t>(key(item)) >> shift) & (kBuckets - 1)]++] = std::move(item);
    }
    items.swap(scratch);
  }
}

}  // namespace jkdefrag
