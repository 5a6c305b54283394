// An array that grows a block at a time: what it holds never moves, so
// references stay valid, and growing never copies everything nor needs room
// for the old and the new array at once (a vector of a hundred megabytes
// that doubles would). Blocks are whole cache lines for records that are.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace jkdefrag {

template <typename T, std::size_t kBlockItems = 1024>
class BlockPool {
  static_assert((kBlockItems & (kBlockItems - 1)) == 0, "a power of two, so that an index splits by shifts");

 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i / kBlockItems][i % kBlockItems]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlockItems][i % kBlockItems]; }
  T& back() { return (*this)[size_ - 1]; }

  T& push_back(T item) {
    if (size_ == blocks_.size() * kBlockItems) blocks_.push_back(std::make_unique<T[]>(kBlockItems));
    T& slot = (*this)[size_++];
    slot = std::move(item);
    return slot;
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace jkdefrag
