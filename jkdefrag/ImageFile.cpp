/*
 * Checks that an access lies inside the image, and serves the in-memory image by copying to and
 * from its buffer.
 */
#include "ImageFile.h"

#include <cstring>

#include "Volume.h"

namespace jkdefrag {

void CheckImageRange(std::uint64_t imageSize, std::uint64_t offset, std::size_t size) {
  // Tests offset first, then the room left, so offset + size is never computed and cannot wrap.
  if (offset > imageSize || size > imageSize - offset) {
    throw VolumeError("access beyond the end of the image");
  }
}

void MemoryImageFile::Read(std::uint64_t offset, void* data, std::size_t size) {
  CheckImageRange(bytes_.size(), offset, size);
  if (size != 0) std::memcpy(data, bytes_.data() + offset, size);
}

void MemoryImageFile::Write(std::uint64_t offset, const void* data, std::size_t size) {
  CheckImageRange(bytes_.size(), offset, size);
  if (size != 0) std::memcpy(bytes_.data() + offset, data, size);
}

}  // namespace jkdefrag
