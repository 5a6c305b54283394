// The one guard of every purge: system folders, the user's profile and content
// folders, and every folder above them are never walked, however they are named;
// ordinary folders still are.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>

#include "TempTree.h"
#include "deletion/FolderPurge.h"

namespace kx {
namespace {

using test::Exists;
using test::MakeFolders;
using test::Snapshot;
using test::TempFolder;
using test::WriteBytes;

constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw))) path = raw;
  ::CoTaskMemFree(raw);
  return path;
}

std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

std::optional<std::wstring> ReadValue(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD bytes = sizeof buffer;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

void WriteValue(const wchar_t* key, const wchar_t* name, const std::optional<std::wstring>& value) {
  HKEY handle = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return;
  if (value)
    ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                     static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  else
    ::RegDeleteValueW(handle, name);
  ::RegCloseKey(handle);
}

// Points the user's Documents folder somewhere else for one test, as a user
// who moved it would, and puts it back afterwards.
class DocumentsRedirect {
 public:
  explicit DocumentsRedirect(const std::wstring& folder)
      : savedUser_(ReadValue(kUserShellFolders, L"Personal")), saved_(ReadValue(kShellFolders, L"Personal")) {
    WriteValue(kUserShellFolders, L"Personal", folder);
    WriteValue(kShellFolders, L"Personal", folder);
  }
  ~DocumentsRedirect() {
    WriteValue(kUserShellFolders, L"Personal", savedUser_);
    WriteValue(kShellFolders, L"Personal", saved_);
  }

 private:
  std::optional<std::wstring> savedUser_, saved_;
};

bool WalkRootOpens(const std::wstring& path) {
  WalkFolder root;
  return OpenWalkRoot(path, root);
}

TEST(PurgeScope, SystemAndUserFoldersAndTheFoldersAboveThemAreNeverOpenedForAWalk) {
  const std::wstring profile = KnownFolder(FOLDERID_Profile);
  ASSERT_FALSE(profile.empty());
  const std::wstring windows = KnownFolder(FOLDERID_Windows);
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"profile", profile},
      {"profile with a trailing backslash", profile + L"\\"},
      {"profile in the long-path form", L"\\\\?\\" + profile},
      {"parent of the profile", ParentOf(profile)},
      {"drive root", windows.substr(0, 3)},
      {"Windows", windows},
      {"system", KnownFolder(FOLDERID_System)},
      {"Program Files", KnownFolder(FOLDERID_ProgramFiles)},
      {"Program Files (x86)", KnownFolder(FOLDERID_ProgramFilesX86)},
      {"ProgramData", KnownFolder(FOLDERID_ProgramData)},
      {"Documents", KnownFolder(FOLDERID_Documents)},
      {"above Documents", ParentOf(KnownFolder(FOLDERID_Documents))},
      {"Desktop", KnownFolder(FOLDERID_Desktop)},
      {"Downloads", KnownFolder(FOLDERID_Downloads)},
      {"Pictures", KnownFolder(FOLDERID_Pictures)},
      {"Music", KnownFolder(FOLDERID_Music)},
      {"Videos", KnownFolder(FOLDERID_Videos)},
      {"Favorites", KnownFolder(FOLDERID_Favorites)},
  };
  int existing = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    if (!Exists(c.path)) continue;  // nothing there to lose, and nothing to open
    ++existing;
    EXPECT_FALSE(WalkRootOpens(c.path)) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_GE(existing, 10) << "most of these folders exist on any system";

  // Through the short name of a folder above the profile.
  wchar_t shortName[MAX_PATH] = {};
  DWORD n = ::GetShortPathNameW(profile.c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    EXPECT_FALSE(WalkRootOpens(shortName));
  }
}

TEST(PurgeScope, OrdinaryFoldersBelowTheProfileAreStillWalked) {
  TempFolder temp(L"kx-scope");
  EXPECT_TRUE(WalkRootOpens(temp.Path()));
  EXPECT_TRUE(WalkRootOpens(test::TempRoot()));
}

// The user's Documents moved into a test folder: purging it, or any folder
// above it, changes nothing, also when the folder is reached through a link
// or does not exist yet; a sibling folder is still emptied.
class MovedDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(Documents() + L"\\Letters");
    WriteBytes(Documents() + L"\\Letters\\to-bank.txt", "dear bank", FILE_ATTRIBUTE_READONLY);
    WriteBytes(Documents() + L"\\thesis.txt", std::string(5000, 't'));
    MakeFolders(Home() + L"\\Cache\\Content");
    WriteBytes(Home() + L"\\Cache\\Content\\page.htm", "cached");
    WriteBytes(Home() + L"\\notes.txt", "beside Documents");
  }
  void TearDown() override {
    for (const auto& link : unixLinks_) test::RemoveUnixLink(link);
  }
  std::wstring Home() const { return root_ / L"home"; }
  std::wstring Documents() const { return Home() + L"\\Documents"; }

  TempFolder root_{L"kx-moved-docs"};
  std::vector<std::wstring> unixLinks_;
};

TEST_F(MovedDocuments, TheFolderAndEveryFolderAboveItStayUnchanged) {
  DocumentsRedirect redirect(Documents());
  const auto before = Snapshot(root_.Path());
  for (const std::wstring& folder : {Documents(), Home(), root_.Path()}) {
    DeleteFolderTree(folder);
    EXPECT_EQ(Snapshot(root_.Path()), before) << "after purging " << std::string(folder.begin(), folder.end());
  }
  DeleteFolderTree(Home() + L"\\Cache");
  EXPECT_TRUE(Snapshot(Home() + L"\\Cache").empty()) << "an ordinary folder beside Documents is still purged";
  EXPECT_TRUE(Exists(Documents() + L"\\thesis.txt"));
}

TEST_F(MovedDocuments, AFolderAboveWhereDocumentsWouldBeIsRefusedBeforeItExists) {
  DocumentsRedirect redirect(Home() + L"\\Later\\Documents");
  const auto before = Snapshot(root_.Path());
  DeleteFolderTree(Home());
  EXPECT_EQ(Snapshot(root_.Path()), before);
}

TEST_F(MovedDocuments, ALinkToAFolderAboveDocumentsIsRefusedToo) {
  if (!test::RunningOnWine()) GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  DocumentsRedirect redirect(Documents());
  const std::wstring alias = root_ / L"alias";
  ASSERT_TRUE(test::MakeUnixSymlink(Home(), alias));
  unixLinks_.push_back(alias);
  const auto before = Snapshot(Home());
  DeleteFolderTree(alias);
  EXPECT_EQ(Snapshot(Home()), before);
}

}  // namespace
}  // namespace kx
