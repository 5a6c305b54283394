// The paths of a volume's files, kept only for the rare text that names one.
// Listed one after the other they share long beginnings (the same folders),
// so each is stored as the length it shares with the one before and the rest
// of it; every kRestartEvery-th path is stored whole, so that reading one
// back decodes at most that many.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BlockPool.h"

namespace jkdefrag {

class PathList {
 public:
  static constexpr std::size_t kRestartEvery = 16;

  void Clear() {
    bytes_.clear();
    restarts_.clear();
    last_.clear();
    count_ = 0;
  }
  std::size_t Size() const { return count_; }

  void Add(std::string_view path) {
    std::size_t shared = 0;
    if (count_ % kRestartEvery == 0) {
      restarts_.push_back(bytes_.size());
    } else {
      const std::size_t most = std::min(path.size(), last_.size());
      while (shared < most && path[shared] == last_[shared]) ++shared;
    }
    PutNumber(shared);
    PutNumber(path.size() - shared);
    for (char c : path.substr(shared)) bytes_.push_back(c);
    last_.assign(path);
    ++count_;
  }

  std::string Get(std::size_t index) const {
    std::string path;
    std::size_t at = restarts_[index / kRestartEvery];
    for (std::size_t i = index - index % kRestartEvery; i <= index; ++i) {
      const std::size_t shared = GetNumber(at);
      const std::size_t rest = GetNumber(at);
      path.resize(shared);
      for (std::size_t k = 0; k < rest; ++k) path.push_back(bytes_[at++]);
    }
    return path;
  }

 private:
  // Seven bits a byte, the high bit set on all but the last.
  void PutNumber(std::size_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
  }
  std::size_t GetNumber(std::size_t& at) const {
    std::size_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(bytes_[at++]);
      value |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }

  BlockPool<char, 1u << 14> bytes_;
  std::vector<std::size_t> restarts_;  // where each kRestartEvery-th path starts in bytes_
  std::string last_;
  std::size_t count_ = 0;
};

}  // namespace jkdefrag
