// A set of indices that hands out its smallest first: a bit per index, and
// above it a bit per word that says the word is not empty, level over level.
// It does the work of a min-heap of indices in a fraction of the memory, and
// finding or taking the smallest reads one word per level rather than
// sifting through a heap of a million entries.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace jkdefrag {

class IndexSet {
 public:
  // Room for indices below capacity; Insert makes more when it must.
  void Reset(std::size_t capacity) {
    levels_.clear();
    capacity_ = std::max<std::size_t>(capacity, 64);
    std::size_t bits = capacity_;
    do {
      const std::size_t words = (bits + 63) / 64;
      levels_.emplace_back(words, 0);
      bits = words;
    } while (bits > 1);
    size_ = 0;
  }
  bool Empty() const { return size_ == 0; }
  bool Contains(std::size_t index) const {
    return index < capacity_ && (levels_[0][index / 64] >> (index % 64) & 1) != 0;
  }
  void Insert(std::size_t index) {
    if (index >= capacity_) Grow(index + 1);
    if (Contains(index)) return;
    ++size_;
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[index / 64];
      const bool wasEmpty = word == 0;
      word |= std::uint64_t{1} << (index % 64);
      if (!wasEmpty) return;
      index /= 64;
    }
  }
  void Erase(std::size_t index) {
    if (!Contains(index)) return;
    --size_;
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[index / 64];
      word &= ~(std::uint64_t{1} << (index % 64));
      if (word != 0) return;
      index /= 64;
    }
  }
  std::optional<std::size_t> Smallest() const {
    if (size_ == 0) return std::nullopt;
    std::size_t index = 0;
    for (std::size_t level = levels_.size(); level-- > 0;) {
      index = index * 64 + static_cast<std::size_t>(std::countr_zero(levels_[level][index]));
    }
    return index;
  }

 private:
  void Grow(std::size_t least) {
    std::vector<std::size_t> held;
    held.reserve(size_);
    const std::size_t words = levels_.empty() ? 0 : levels_[0].size();
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t word = levels_[0][w]; word != 0; word &= word - 1) {
        held.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      }
    }
    Reset(std::max(least, 2 * capacity_));
    for (std::size_t index : held) Insert(index);
  }

  std::vector<std::vector<std::uint64_t>> levels_;  // levels_[0]: a bit per index
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace jkdefrag
