// The bytes the check of JkDefrag.dll hashes: signing a library (a new
// checksum, the certificate table's entry, the table appended) leaves them as
// they were, any other change does not, and what is no PE file, or hides data
// behind its certificate table, is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "defrag/LibraryImageHash.h"

namespace kx {
namespace {

// Offsets follow the PE layout. The PE header sits where the dword at 0x3C points. The optional
// header starts after the 4-byte signature and 20-byte file header. CheckSum is 64 bytes into it.
// For PE32+, the data directories begin 112 bytes in, with 8 bytes each, and index 4 is the
// certificate table.
constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kChecksum = kOptional + 64;
constexpr std::size_t kCertificateEntry = kOptional + 112 + 4 * 8;

// Writes the low `bytes` bytes of `value` little-endian, as PE fields are stored.
void Put(std::string& image, std::size_t at, std::uint32_t value, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A PE32+ file's headers as a linker writes them, then a "section".
std::string Unsigned() {
  std::string image(0x400, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put(image, 0x3C, kPe);
  image.replace(kPe, 4, std::string("PE\0\0", 4));
  // 240 is the 112 fixed bytes of a PE32+ optional header plus 16 directories of 8 bytes each.
  Put(image, kPe + 20, 240, 2);     // SizeOfOptionalHeader
  Put(image, kOptional, 0x20B, 2);  // PE32+
  Put(image, kOptional + 108, 16);  // NumberOfRvaAndSizes
  // Fills the section with a varying byte pattern, so a flipped bit there changes the hashed
  // bytes.
  for (std::size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  return image;
}

// The certificate entry's offset is the unsigned file's size (0x400 for Unsigned()), so the table
// of `tableSize` bytes sits exactly at the end of the file.
std::string Signed(std::string image, std::size_t tableSize = 0x120) {
  Put(image, kChecksum, 0x12345);
  Put(image, kCertificateEntry, static_cast<std::uint32_t>(image.size()));
  Put(image, kCertificateEntry + 4, static_cast<std::uint32_t>(tableSize));
  image.append(tableSize, '\x5A');
  return image;
}

std::string Hashed(const std::string& image) {
  std::string bytes;
  const auto ranges = SignatureIndependentRanges(image);
  for (const ByteRange& range : ranges.value()) bytes.append(image, range.offset, range.length);
  return bytes;
}

TEST(LibraryImageHash, SigningLeavesTheHashedBytesAsBuilt) {
  const std::string built = Unsigned();
  ASSERT_TRUE(SignatureIndependentRanges(built));
  // Only the 4 checksum bytes and the 8-byte certificate entry are left out: 0x400 - 12 = 1012
  // bytes.
  EXPECT_EQ(Hashed(built).size(), built.size() - 4 - 8);
  EXPECT_EQ(Hashed(Signed(built)), Hashed(built));
  // Signed again with another certificate.
  std::string resigned = built;
  resigned = Signed(resigned, 0x300);
  EXPECT_EQ(Hashed(resigned), Hashed(built));
}

TEST(LibraryImageHash, AnyOtherChangeIsSeen) {
  const std::string built = Unsigned();
  // Positions right beside the excluded fields check that the windows are exactly 4 and 8 bytes
  // wide. 0x3FF is the last section byte before the appended table.
  for (std::size_t at : {std::size_t{2}, kPe + 8, kChecksum - 1, kChecksum + 4, kCertificateEntry - 1,
                         kCertificateEntry + 8, std::size_t{0x3FF}}) {
    std::string changed = Signed(built);
    changed[at] = static_cast<char>(changed[at] ^ 1);
    ASSERT_TRUE(SignatureIndependentRanges(changed)) << at;
    EXPECT_NE(Hashed(changed), Hashed(built)) << at;
  }
}

TEST(LibraryImageHash, WhatIsNoSignedOrUnsignedPeFileIsRefused) {
  const std::string built = Unsigned();
  std::string notMz = built;
  notMz[0] = 'X';
  std::string noSignature = built;
  noSignature[kPe] = 'X';
  std::string badMagic = built;
  Put(badMagic, kOptional, 0x30B, 2);
  std::string fewDirectories = built;
  Put(fewDirectories, kOptional + 108, 4);
  std::string headerOutside = built;
  // The PE header offset points far beyond the end of the 0x400-byte image.
  Put(headerOutside, 0x3C, 0xFFFFFFF0u);
  std::string dataAfterTable = Signed(built) + "hidden";
  std::string tableInsideHeaders = built;
  Put(tableInsideHeaders, kCertificateEntry, 0x10);
  // The table starts at 0x10 and runs to exactly the end of the file (0x10 + 0x3F0 = 0x400), so
  // only its overlap with the headers can be the reason for refusal.
  Put(tableInsideHeaders, kCertificateEntry + 4, static_cast<std::uint32_t>(built.size() - 0x10));
  const struct {
    const char* name;
    std::string image;
  } cases[] = {{"empty", ""},
               {"not MZ", notMz},
               {"no PE signature", noSignature},
               {"unknown optional header", badMagic},
               {"no certificate entry", fewDirectories},
               {"PE header outside the file", headerOutside},
               {"truncated", built.substr(0, kCertificateEntry + 4)},
               {"data after the certificate table", dataAfterTable},
               {"table over the headers", tableInsideHeaders}};
  for (const auto& c : cases) EXPECT_FALSE(SignatureIndependentRanges(c.image)) << c.name;
}

}  // namespace
}  // namespace kx
