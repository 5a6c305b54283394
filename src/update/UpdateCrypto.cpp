/*
 * Computes SHA-256 digests and checks ECDSA P-256 signatures through the system's CNG provider.
 * Sha256 owns an algorithm handle and a hash object; it is fed with Update and then closed with
 * Finish. Sha256Of and HashFile wrap it for a string or a file, and VerifyEcdsaP256 hashes the
 * message, imports the public key and asks CNG to verify. Sha256 throws std::runtime_error on
 * failure, while HashFile and VerifyEcdsaP256 turn every failure into nullopt or false.
 */
#include "update/UpdateCrypto.h"

#include <stdexcept>
#include <vector>

#include "platform/Paths.h"

namespace kx::update {
namespace {

// NTSTATUS success and informational codes are non-negative; warnings and errors are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

UniqueAlgorithm OpenAlgorithm(const wchar_t* name) {
  UniqueAlgorithm algorithm;
  // A failed open yields an empty handle, which callers test instead of a status code.
  if (!Succeeded(::BCryptOpenAlgorithmProvider(algorithm.put(), name, nullptr, 0))) return UniqueAlgorithm();
  return algorithm;
}

}  // namespace

Sha256::Sha256() : algorithm_(OpenAlgorithm(BCRYPT_SHA256_ALGORITHM)) {
  if (!algorithm_ || !Succeeded(::BCryptCreateHash(algorithm_.get(), hash_.put(), nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 is not available");
}

void Sha256::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    // CNG takes a ULONG length, so a larger input goes in pieces of at most 0x40000000 bytes; 5
    // GiB, for example, takes five calls.
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!Succeeded(::BCryptHashData(hash_.get(), const_cast<UCHAR*>(bytes), chunk, 0)))
      throw std::runtime_error("SHA-256 failed");
    bytes += chunk;
    size -= chunk;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (!Succeeded(::BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

Sha256Digest Sha256Of(std::string_view data) {
  Sha256 hasher;
  hasher.Update(data.data(), data.size());
  return hasher.Finish();
}

std::optional<Sha256Digest> HashFile(const std::wstring& path) {
  // Write sharing is not granted, so the open fails while another handle holds write access to the
  // file.
  UniqueFileHandle file(::CreateFileW(ToExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  try {
    Sha256 hasher;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      DWORD read = 0;
      if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        return std::nullopt;
      // A successful read of zero bytes marks the end of the file.
      if (read == 0) break;
      hasher.Update(buffer.data(), read);
    }
    return hasher.Finish();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

bool VerifyEcdsaP256(const EcdsaPublicKey& publicKey, std::string_view message, const EcdsaSignature& signature) {
  Sha256Digest digest{};
  try {
    digest = Sha256Of(message);
  } catch (const std::runtime_error&) {
    return false;
  }
  UniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm) return false;

  // BCRYPT_ECCKEY_BLOB header followed by X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + publicKey.size());
  // The 32 is the byte length of one coordinate, so the blob is the header followed by the 64
  // bytes of X and Y.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  memcpy(blob.data(), &header, sizeof header);
  memcpy(blob.data() + sizeof header, publicKey.data(), publicKey.size());
  UniqueCngKey key;
  if (!Succeeded(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), blob.data(),
                                       static_cast<ULONG>(blob.size()), 0)))
    return false;
  // CNG wants the raw r || s form, not DER.
  NTSTATUS status =
      ::BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              const_cast<UCHAR*>(signature.data()), static_cast<ULONG>(signature.size()), 0);
  // Any failing status, an invalid signature included, gives false.
  return Succeeded(status);
}

}  // namespace kx::update
