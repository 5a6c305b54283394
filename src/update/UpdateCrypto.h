// SHA-256 and ECDSA P-256 signature checks through the system's CNG.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "update/UpdateInfo.h"
#include "platform/Handles.h"

namespace kx::update {

namespace detail {
inline void CloseAlgorithm(BCRYPT_ALG_HANDLE h) { ::BCryptCloseAlgorithmProvider(h, 0); }
inline void DestroyHash(BCRYPT_HASH_HANDLE h) { ::BCryptDestroyHash(h); }
inline void DestroyKey(BCRYPT_KEY_HANDLE h) { ::BCryptDestroyKey(h); }
}  // namespace detail

using UniqueAlgorithm = UniqueHandle<kx::detail::NullTraits<BCRYPT_ALG_HANDLE, detail::CloseAlgorithm>>;
using UniqueHash = UniqueHandle<kx::detail::NullTraits<BCRYPT_HASH_HANDLE, detail::DestroyHash>>;
using UniqueCngKey = UniqueHandle<kx::detail::NullTraits<BCRYPT_KEY_HANDLE, detail::DestroyKey>>;

// Incremental SHA-256. Throws std::runtime_error when CNG refuses.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  Sha256Digest Finish();

 private:
  UniqueAlgorithm algorithm_;
  UniqueHash hash_;
};

Sha256Digest Sha256Of(std::string_view data);

// SHA-256 of a file's content; nullopt when it cannot be read.
std::optional<Sha256Digest> HashFile(const std::wstring& path);

// True only when signature is a valid ECDSA P-256 signature over
// SHA-256(message) by the holder of publicKey. Any failure is false.
bool VerifyEcdsaP256(const EcdsaPublicKey& publicKey, std::string_view message, const EcdsaSignature& signature);

}  // namespace kx::update
