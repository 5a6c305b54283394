// The version the built program states everywhere: its version resource, its
// manifest, the product texts and the updater's own version must all be the
// project version CMake was given. A program that reported another version
// than the one it was published as would offer itself the same update forever.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ProductInfo.h"
#include "update/AutoUpgrader.h"

namespace kx {
namespace {

// Straight from CMake's project(VERSION), not through the generated header.
constexpr char kProjectVersion[] = KX_PROJECT_VERSION;

struct MajorMinor {
  int major = -1;
  int minor = -1;
};

MajorMinor ParseProjectVersion() {
  std::string text = kProjectVersion;
  size_t dot = text.find('.');
  if (dot == std::string::npos) return {};
  return {std::stoi(text.substr(0, dot)), std::stoi(text.substr(dot + 1))};
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring ProgramPath() { return std::wstring(L"" KX_DIST_DIR) + L"\\Kestralix.exe"; }

class BuiltProgramVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(ProgramPath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << std::string(ProgramPath().begin(), ProgramPath().end());
    block_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(ProgramPath().c_str(), 0, size, block_.data()));
  }

  std::wstring StringValue(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(block_.data(), path.c_str(), &value, &length) || length == 0) return L"<missing>";
    return static_cast<const wchar_t*>(value);
  }

  std::vector<BYTE> block_;
};

TEST_F(BuiltProgramVersion, NumericVersionIsTheProjectVersion) {
  MajorMinor expected = ParseProjectVersion();
  ASSERT_GE(expected.major, 0) << kProjectVersion;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), expected.major);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), expected.minor);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

TEST_F(BuiltProgramVersion, VersionTextsAreTheProjectVersion) {
  EXPECT_EQ(StringValue(L"FileVersion"), Wide(kProjectVersion));
  EXPECT_EQ(StringValue(L"ProductVersion"), Wide(kProjectVersion));
}

TEST(BuiltProgramManifest, AssemblyVersionIsTheProjectVersion) {
  HMODULE program =
      ::LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = ::LoadResource(program, found);
  ASSERT_NE(loaded, nullptr);
  std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(program, found));
  ::FreeLibrary(program);
  MajorMinor expected = ParseProjectVersion();
  std::string identity = "name=\"Kestralix.Free\" version=\"" + std::to_string(expected.major) + "." +
                         std::to_string(expected.minor) + ".0.0\"";
  EXPECT_NE(manifest.find(identity), std::string::npos) << manifest.substr(0, 400);
}

TEST(ProductVersion, TextsAndUpdaterUseTheProjectVersion) {
  MajorMinor expected = ParseProjectVersion();
  EXPECT_EQ(std::wstring(kProductVersion), Wide(kProjectVersion));
  EXPECT_EQ(std::wstring(kMainCaption), L"Kestralix Free " + Wide(kProjectVersion));
  EXPECT_EQ(kProductVersionNumber, expected.major * 100 + expected.minor);
  // The updater compares the published version with this one; any other value
  // would offer the running version as an update, or hide a newer one.
  EXPECT_EQ(update::AutoUpgraderOptions{}.ownVersion, kProjectVersion);
}

}  // namespace
}  // namespace kx
