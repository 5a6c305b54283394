// The FAT volume reader and a whole pass over what it accepts, under
// libFuzzer. The input is the start of a volume image; the image goes on in
// zeros up to a size that leaves room for FAT32, so small inputs reach every
// FAT type. For any input:
//   - opening either refuses (VolumeError) or accepts, and never writes;
//   - a pass over an accepted volume never fails, never writes outside the
//     FAT copies, the root directory and the data clusters;
//   - afterwards the volume opens again and every file holds the same bytes.
// A breach aborts, which libFuzzer reports as a finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Engine.h"
#include "FatVolume.h"

namespace {

using namespace jkdefrag;

// Enough for the smallest FAT32 volume (65525 clusters of 512 bytes).
constexpr std::uint64_t kImageSize = 36ull * 1024 * 1024;
constexpr std::uint64_t kBlock = 4096;

// The input, then zeros; writes go to an overlay of 4 KB blocks.
class LazyImage : public ImageFile {
 public:
  LazyImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return kImageSize; }
  void Read(std::uint64_t offset, void* out, std::size_t size) override {
    CheckImageRange(kImageSize, offset, size);
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      const std::uint64_t inBlock = offset % kBlock;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock - inBlock));
      auto it = overlay_.find(offset / kBlock);
      if (it != overlay_.end()) {
        std::memcpy(bytes, it->second.data() + inBlock, piece);
      } else {
        ReadInput(offset, bytes, piece);
      }
      bytes += piece;
      offset += piece;
      size -= piece;
    }
  }
  void Write(std::uint64_t offset, const void* in, std::size_t size) override {
    if (offset < writableFirst_ || offset > writableEnd_ || size > writableEnd_ - offset) std::abort();
    ++writes_;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    while (size > 0) {
      const std::uint64_t inBlock = offset % kBlock;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock - inBlock));
      auto it = overlay_.find(offset / kBlock);
      if (it == overlay_.end()) {
        // The block as it reads now, before it joins the overlay.
        std::vector<std::uint8_t> block(kBlock);
        ReadInput(offset - inBlock, block.data(), kBlock);
        it = overlay_.emplace(offset / kBlock, std::move(block)).first;
      }
      std::memcpy(it->second.data() + inBlock, bytes, piece);
      bytes += piece;
      offset += piece;
      size -= piece;
    }
  }
  void Flush() override {}
  void AllowWrites(std::uint64_t first, std::uint64_t end) {
    writableFirst_ = first;
    writableEnd_ = end;
  }
  int Writes() const { return writes_; }

 private:
  // The input's bytes, zeros beyond it.
  void ReadInput(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
    const std::size_t from =
        offset < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset)) : 0;
    if (from != 0) std::memcpy(out, data_ + offset, from);
    std::memset(out + from, 0, size - from);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> overlay_;
  std::uint64_t writableFirst_ = 0;
  std::uint64_t writableEnd_ = 0;  // nothing until the volume is accepted
  int writes_ = 0;
};

// The bytes of every file's clusters, in the order of the tree walk.
std::vector<std::vector<std::uint8_t>> FileContents(LazyImage& image, const FatVolume& volume) {
  const FatGeometry& g = volume.Geometry();
  std::vector<std::vector<std::uint8_t>> contents;
  for (const FatVolume::LayoutEntry& entry : volume.Layout()) {
    std::vector<std::uint8_t> content;
    if (!entry.directory) {
      for (const Extent& extent : entry.extents) {
        const std::size_t at = content.size();
        content.resize(at + static_cast<std::size_t>(extent.count) * g.clusterBytes);
        image.Read(g.dataOffset + static_cast<std::uint64_t>(extent.lcn) * g.clusterBytes, content.data() + at,
                   static_cast<std::size_t>(extent.count) * g.clusterBytes);
      }
    }
    contents.push_back(std::move(content));
  }
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LazyImage image(data, size);
  std::unique_ptr<FatVolume> volume;
  try {
    volume = std::make_unique<FatVolume>(image);
  } catch (const VolumeError&) {
    return 0;  // a clear refusal
  }
  if (image.Writes() != 0) std::abort();

  const FatGeometry& g = volume->Geometry();
  image.AllowWrites(g.fatOffset, g.dataOffset + static_cast<std::uint64_t>(g.clusterCount) * g.clusterBytes);
  const auto before = FileContents(image, *volume);

  Reporter reporter(Callbacks{}, [] { return false; });
  Engine engine(*volume, reporter);
  engine.Run("fuzz");
  if (engine.Stats().failed) std::abort();

  std::unique_ptr<FatVolume> after;
  try {
    after = std::make_unique<FatVolume>(image);
  } catch (const VolumeError&) {
    std::abort();  // the pass made a trusted volume untrustworthy
  }
  if (FileContents(image, *after) != before) std::abort();
  return 0;
}
