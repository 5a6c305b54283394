// A stable sort on unsigned whole-number keys, one byte of the key a pass
// (least significant first). The engine sorts all files or all runs of a
// volume at once; over a million records a comparison sort that reads its
// keys through each record costs a cache miss per comparison, where these
// passes stream through the array a few times.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace jkdefrag {

// Sorts items by key(item), an unsigned value; items with equal keys keep
// their order. Sorting by a second key and then by the first gives the order
// of (first, second). Only the bytes up to the largest key's are passed over.
template <typename T, typename Key>
void RadixSort(std::vector<T>& items, Key key) {
  constexpr int kBits = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  if (items.size() < 2) return;
  std::uint64_t maxKey = 0;
  for (const T& item : items) maxKey = std::max<std::uint64_t>(maxKey, key(item));
  const int passes = (std::bit_width(maxKey) + kBits - 1) / kBits;
  std::vector<T> scratch(items.size());
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = pass * kBits;
    std::array<std::size_t, kBuckets> start{};
    for (const T& item : items) ++start[(static_cast<std::uint64_t>(key(item)) >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (std::size_t& count : start) sum += std::exchange(count, sum);
    for (T& item : items) {
      scratch[start[(static_cast<std::uint64_t>(key(item)) >> shift) & (kBuckets - 1)]++] = std::move(item);
    }
    items.swap(scratch);
  }
}

}  // namespace jkdefrag
