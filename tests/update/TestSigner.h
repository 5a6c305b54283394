// A throwaway ECDSA P-256 key made with CNG at test time, to sign information
// files the way the release tool does (raw r || s, hex).
#pragma once

#include <string>

#include "update/UpdateCrypto.h"
#include "update/UpdateInfo.h"

namespace kx::update::test {

class TestSigner {
 public:
  TestSigner();
  const EcdsaPublicKey& publicKey() const { return publicKey_; }
  std::string PublicKeyHex() const;
  // body followed by its signature line.
  std::string Sign(const std::string& body) const;

 private:
  UniqueAlgorithm algorithm_;
  UniqueCngKey key_;
  EcdsaPublicKey publicKey_{};
};

std::string ToHex(const unsigned char* data, std::size_t size);

}  // namespace kx::update::test
