// The updater's settings in the registry, and the release tools' signatures
// checked by the program's own verifier.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "update/UpdateCrypto.h"
#include "update/UpdateSettings.h"
#include "platform/Handles.h"

namespace kx::update {
namespace {

class UpdateSettingsTest : public ::testing::Test {
 protected:
  // Clearing before and after each test keeps stored values from earlier runs out of the results,
  // since the tests write to the live current-user key.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // Deleting a value that is not there only returns an error code, which is ignored.
    for (const wchar_t* name : {kSchemeValue, kHostValue, kPortValue, kPublicKeyValue})
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name);
  }
  static void SetString(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  static void SetDword(const wchar_t* name, DWORD value) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
  }
};

// With every value cleared, the reader must supply all the defaults itself.
TEST_F(UpdateSettingsTest, DefaultsAreHttpsToTheProductHostWithTheBuiltInKey) {
  UpdateSettings settings = ReadUpdateSettings();
  EXPECT_EQ(settings.server.scheme, L"https");
  EXPECT_EQ(settings.server.host, kDefaultUpdateHost);
  EXPECT_EQ(settings.server.port, 443);
  ASSERT_TRUE(settings.publicKeyValid);
  EXPECT_EQ(settings.publicKey, *ParsePublicKeyHex(kBuiltInPublicKey));
}

TEST_F(UpdateSettingsTest, StoredServerIsUsed) {
  SetString(kSchemeValue, L"HTTP");
  SetString(kHostValue, L"127.0.0.1");
  UpdateSettings settings = ReadUpdateSettings();
  // The stored "HTTP" comes back lowercased, and with no stored port the reader picks 80.
  EXPECT_EQ(settings.server.UrlOf(L"/x"), L"http://127.0.0.1:80/x");
  SetDword(kPortValue, 8080);
  EXPECT_EQ(ReadUpdateSettings().server.port, 8080);
}

TEST_F(UpdateSettingsTest, MalformedServerValuesFallBack) {
  // Each host carries something the reader rejects: a path, a user part, a port, nothing, a
  // leading dash or a space.
  for (const wchar_t* host : {L"evil.example/path?", L"user@host", L"host:81", L"", L"-x", L"a b"}) {
    SetString(kHostValue, host);
    EXPECT_EQ(ReadUpdateSettings().server.host, kDefaultUpdateHost) << host;
  }
  SetString(kSchemeValue, L"ftp");
  // 70000 is above the 65535 port limit, so it and the unknown scheme both revert to the https
  // defaults.
  SetDword(kPortValue, 70000);
  UpdateSettings settings = ReadUpdateSettings();
  EXPECT_EQ(settings.server.scheme, L"https");
  EXPECT_EQ(settings.server.port, 443);
}

TEST_F(UpdateSettingsTest, StoredKeyReplacesTheBuiltInOneAndABrokenKeyTrustsNothing) {
  // 128 hex digits give a 64-byte key whose first byte reads as 0x11.
  std::wstring key = std::wstring(64, L'1') + std::wstring(64, L'2');
  SetString(kPublicKeyValue, key);
  UpdateSettings settings = ReadUpdateSettings();
  ASSERT_TRUE(settings.publicKeyValid);
  EXPECT_EQ(settings.publicKey[0], 0x11);
  // A broken key must not fall back to "no check": it verifies nothing.
  SetString(kPublicKeyValue, L"not a key");
  EXPECT_FALSE(ReadUpdateSettings().publicKeyValid);
}

std::string ReadFixture(const char* name) {
  // A missing fixture yields an empty string rather than an error, which the checks below then
  // catch.
  std::ifstream in(std::string(KX_UPDATE_FIXTURES) + "\\" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The release tools (OpenSSL, DER converted to r || s) and CNG agree.
TEST(UpdateSigningTools, SignedFileVerifiesAndAnyChangeBreaksIt) {
  std::string content = ReadFixture("autoupgrade.inf");
  std::string keyText = ReadFixture("test-only-public.hex");
  ASSERT_FALSE(content.empty());
  // Only the first line of the key file is parsed; with no newline the whole text is used.
  auto key = ParsePublicKeyHex(keyText.substr(0, keyText.find_first_of("\r\n")));
  ASSERT_TRUE(key);
  auto split = SplitSignedContent(content, nullptr);
  ASSERT_TRUE(split);
  EXPECT_TRUE(VerifyEcdsaP256(*key, split->signedPart, split->signature));

  auto info = ParseUpdateInfo(split->signedPart, nullptr);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->files.size(), 2u);
  EXPECT_EQ(info->files[1].name, "help\\index.html");
  EXPECT_EQ(info->files[0].sha256, Sha256Of(ReadFixture("release\\Kestralix.exe")));

  std::string changed(split->signedPart);
  // Flipping the low bit of a middle byte of the signed text must break the signature.
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(VerifyEcdsaP256(*key, changed, split->signature));
  EcdsaSignature otherSignature = split->signature;
  // For P-256, r and s are 32 bytes each, so byte 40 flips a bit of s.
  otherSignature[40] ^= 0x80;
  EXPECT_FALSE(VerifyEcdsaP256(*key, split->signedPart, otherSignature));
  // The fixture is signed with the test-only key, so the built-in key must reject it.
  EXPECT_FALSE(VerifyEcdsaP256(*ParsePublicKeyHex(kBuiltInPublicKey), split->signedPart, split->signature));
}

}  // namespace
}  // namespace kx::update
