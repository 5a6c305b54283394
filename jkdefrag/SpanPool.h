// Short runs of items (a file's extents), each kept whole in one of a list of
// large blocks, found again by a 32-bit place. Like BlockPool, growing never
// moves or copies what is there; a run that does not fit the rest of the
// current block starts the next one, and a run larger than a block gets a
// block of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace jkdefrag {

template <typename T>
class SpanPool {
 public:
  static constexpr std::uint32_t kBlockItems = 1u << 12;

  // Room for count items, returned as the place to find them by (no room:
  // a place that must not be read).
  std::uint32_t Add(std::size_t count) {
    if (count == 0) return 0;
    if (blocks_.empty() || used_ + count > blockSize_) {
      blockSize_ = std::max<std::size_t>(count, kBlockItems);
      blocks_.push_back(std::make_unique<T[]>(blockSize_));
      used_ = 0;
    }
    const std::uint32_t place = static_cast<std::uint32_t>((blocks_.size() - 1) * kBlockItems + used_);
    used_ += count;
    // A run longer than a block fills its block: the next starts afresh.
    if (count > kBlockItems) used_ = blockSize_;
    return place;
  }
  std::uint32_t Add(std::span<const T> items) {
    const std::uint32_t place = Add(items.size());
    if (!items.empty()) std::copy(items.begin(), items.end(), At(place));
    return place;
  }
  T* At(std::uint32_t place) { return blocks_[place / kBlockItems].get() + place % kBlockItems; }
  const T* At(std::uint32_t place) const { return blocks_[place / kBlockItems].get() + place % kBlockItems; }
  // Hints the memory of place for a look-ahead without a fault on a place
  // never handed out.
  const T* Peek(std::uint32_t place) const { return place / kBlockItems < blocks_.size() ? At(place) : nullptr; }
  void Clear() {
    blocks_.clear();
    used_ = 0;
    blockSize_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t used_ = 0;       // items handed out in the last block
  std::size_t blockSize_ = 0;  // the last block's size
};

}  // namespace jkdefrag
