// The update information file: its plain-text format, its signature line, and
// the version comparison. Platform-neutral: the Windows side fetches the bytes,
// verifies the signature over SignedPart and only then trusts what Parse gives.
//
// Format (UTF-8 text, LF or CR LF line ends, at most kMaxInfoBytes):
//
//   KXUPDATE 1
//   version=4.71
//   date=02/14/2009                  (optional, informative)
//   base=/update_4/4.71/             (URL path the files are fetched from)
//   file=<size> <sha256 hex> <name>  (one line per file, name relative to the
//                                     program folder, "/" or "\" between parts)
//   signature=<128 hex digits>       (last line: raw ECDSA P-256 r||s over every
//                                     byte before this line)
//
// Unknown "key=value" lines are ignored so that later versions can add keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::update {

inline constexpr std::size_t kMaxInfoBytes = 64 * 1024;
inline constexpr std::size_t kMaxFiles = 512;
inline constexpr std::uint64_t kMaxFileBytes = 1ull << 31;  // 2 GiB
inline constexpr std::size_t kMaxNameChars = 200;
// Folder inside the program folder where an update is staged and the replaced
// files wait until the new program has started; no update file may live there.
inline constexpr char kStagingFolderName[] = "~update";

using Sha256Digest = std::array<std::uint8_t, 32>;
using EcdsaSignature = std::array<std::uint8_t, 64>;  // r || s, big-endian
using EcdsaPublicKey = std::array<std::uint8_t, 64>;  // X || Y, big-endian

struct UpdateFileEntry {
  std::string name;  // relative path, parts joined with "\"
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  std::string urlPath;  // base + name with "/" and percent-encoding
};

struct UpdateInfo {
  std::string version;
  std::string date;
  std::string basePath;
  std::vector<UpdateFileEntry> files;
};

// The bytes the signature covers and the signature itself.
struct SignedContent {
  std::string_view signedPart;
  EcdsaSignature signature{};
};

// Splits a downloaded information file into the signed part and the signature
// of its last line. Fails (error set) when the size limit is exceeded or the
// last line is not a well-formed signature line.
std::optional<SignedContent> SplitSignedContent(std::string_view content, std::string* error);

// Parses the signed part (call after the signature has been verified).
std::optional<UpdateInfo> ParseUpdateInfo(std::string_view signedPart, std::string* error);

// A version number: digits, optionally "." and more digits ("4.70", "5", "4.8").
bool IsValidVersionNumber(std::string_view version);

// Compares two valid version numbers as decimal numbers: "4.8" > "4.70",
// "4.700" == "4.70". Returns <0, 0 or >0.
int CompareVersionNumbers(std::string_view a, std::string_view b);

// A file name from the information file that stays inside the program folder:
// relative, no empty, "." or ".." parts, printable ASCII without <>:"|?*, no
// part ending in "." or " ", no device name (CON, NUL, COM1 ...), not inside
// the staging folder. Returns it with "\" separators, or nullopt.
std::optional<std::string> NormalizeRelativeName(std::string_view name);

// Public key text: 128 hex digits (X || Y) or 130 starting with "04".
std::optional<EcdsaPublicKey> ParsePublicKeyHex(std::string_view text);

// Even-length hex text to bytes; nullopt on any other character.
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text);

}  // namespace kx::update
