// Which bytes of a program file the check of the defragmentation library
// hashes: the whole PE file except what Authenticode signing changes (the
// header's checksum, the certificate table's directory entry and the table
// itself at the end of the file), so a signed library hashes like the
// unsigned one it was built as. tools/pe-image-hash.py computes the same at
// build time. Platform-neutral so it is tested on every build.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct ByteRange {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The hashed parts of image, in file order; nothing when image is no PE file
// or its certificate table is not the last thing in the file (data after it
// would be hashed by nobody).
std::optional<std::vector<ByteRange>> SignatureIndependentRanges(std::string_view image);

using LibraryDigest = std::array<unsigned char, 32>;

// The status label's reason when JkDefrag.dll is not the library the program
// was built with.
inline constexpr char kReasonUntrustedLibrary[] =
    "the defragmentation library is not the one this program was built with";

}  // namespace kx
