/*
 * Makes a fresh ECDSA P-256 key pair through CNG when constructed, throwing if any step fails, and
 * keeps the 64-byte public point for the update code's key parsing. Sign hashes the given text
 * with SHA-256, signs the digest, and appends the raw r || s signature as a hex line.
 */
#include "TestSigner.h"

#include <stdexcept>
#include <vector>

namespace kx::update::test {

// Writes two lowercase hex digits per byte, high nibble first: 0xAF becomes "af", so a 32-byte
// digest gives 64 characters.
std::string ToHex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

TestSigner::TestSigner() {
  if (::BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0 ||
      ::BCryptGenerateKeyPair(algorithm_.get(), key_.put(), 256, 0) < 0 || ::BCryptFinalizeKeyPair(key_.get(), 0) < 0)
    throw std::runtime_error("cannot make a P-256 key");
  // The public blob is the BCRYPT_ECCKEY_BLOB header followed by the X and Y coordinates, so the
  // bytes after the header are the raw point that gets copied.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  ULONG size = 0;
  if (::BCryptExportKey(key_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &size,
                        0) < 0)
    throw std::runtime_error("cannot export the public key");
  memcpy(publicKey_.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), publicKey_.size());
}

std::string TestSigner::PublicKeyHex() const { return ToHex(publicKey_.data(), publicKey_.size()); }

std::string TestSigner::Sign(const std::string& body) const {
  Sha256Digest digest = Sha256Of(body);
  // Wine reports 32 for the signature size of P-256; the signature is 64 bytes.
  UCHAR signature[64] = {};
  ULONG size = 0;
  if (::BCryptSignHash(key_.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), signature,
                       sizeof signature, &size, 0) < 0)
    throw std::runtime_error("cannot sign");
  // Only `body` is hashed, so the signature covers exactly the text in front of "signature=",
  // including its last line ending.
  return body + "signature=" + ToHex(signature, sizeof signature) + "\r\n";
}

}  // namespace kx::update::test
