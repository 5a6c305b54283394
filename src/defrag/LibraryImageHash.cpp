#include "defrag/LibraryImageHash.h"

#include <cstdint>

namespace kx {

namespace {

std::optional<std::uint32_t> Read(std::string_view image, std::size_t at, int bytes) {
  if (at > image.size() || image.size() - at < static_cast<std::size_t>(bytes)) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t{static_cast<unsigned char>(image[at + i])} << (8 * i);
  return value;
}

}  // namespace

std::optional<std::vector<ByteRange>> SignatureIndependentRanges(std::string_view image) {
  // Offsets from Microsoft's "PE Format" page: the DOS header's e_lfanew at
  // 0x3C, "PE\0\0", the 20-byte file header, then the optional header with
  // its CheckSum at 64 and the data directories at 96 (PE32) or 112 (PE32+);
  // entry 4 is the certificate table, whose address is a file offset.
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  const std::size_t pe = *Read(image, 0x3C, 4);
  if (Read(image, pe, 4) != std::optional<std::uint32_t>(0x00004550)) return std::nullopt;
  const auto optionalSize = Read(image, pe + 20, 2);
  const std::size_t optional = pe + 24;
  const auto magic = Read(image, optional, 2);
  if (!optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) return std::nullopt;
  const std::size_t directories = optional + (*magic == 0x10B ? 96 : 112);
  const std::size_t checksum = optional + 64;
  const std::size_t certificateEntry = directories + 4 * 8;
  const auto directoryCount = Read(image, directories - 4, 4);
  if (!directoryCount || *directoryCount < 5 || certificateEntry + 8 > optional + *optionalSize ||
      certificateEntry + 8 > image.size())
    return std::nullopt;
  const std::size_t tableOffset = *Read(image, certificateEntry, 4);
  const std::size_t tableSize = *Read(image, certificateEntry + 4, 4);
  std::size_t hashedEnd = image.size();
  if (tableSize != 0) {
    if (tableOffset < certificateEntry + 8 || tableOffset > image.size() || image.size() - tableOffset != tableSize)
      return std::nullopt;
    hashedEnd = tableOffset;
  }
  return std::vector<ByteRange>{{0, checksum},
                                {checksum + 4, certificateEntry - checksum - 4},
                                {certificateEntry + 8, hashedEnd - certificateEntry - 8}};
}

}  // namespace kx
