// Byte access to a volume image: a file on disk (per platform) or a buffer in
// memory (tests, fuzzing). Every access lies inside the image; nothing ever
// makes it grow.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace jkdefrag {

class ImageFile {
 public:
  virtual ~ImageFile() = default;
  virtual std::uint64_t Size() const = 0;
  // Both throw VolumeError on failure, a short transfer or a range outside
  // the image.
  virtual void Read(std::uint64_t offset, void* data, std::size_t size) = 0;
  virtual void Write(std::uint64_t offset, const void* data, std::size_t size) = 0;
  // Returns once everything written so far is on the medium.
  virtual void Flush() = 0;
};

// Throws VolumeError unless [offset, offset + size) lies inside an image of
// imageSize bytes.
void CheckImageRange(std::uint64_t imageSize, std::uint64_t offset, std::size_t size);

class MemoryImageFile : public ImageFile {
 public:
  explicit MemoryImageFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void Read(std::uint64_t offset, void* data, std::size_t size) override;
  void Write(std::uint64_t offset, const void* data, std::size_t size) override;
  void Flush() override {}
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace jkdefrag
