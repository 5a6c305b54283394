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

// ShellFolderRedirect writes the same value under both keys, so a reader of either one sees the
// redirected folder.
constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist. A failed lookup yields
// an empty string, and CoTaskMemFree accepts the null left by a failure.
std::wstring KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw))) path = raw;
  ::CoTaskMemFree(raw);
  return path;
}

// Everything before the last backslash, so "C:\\Users\\x" gives "C:\\Users". A path with no
// backslash comes back whole.
std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The folder of this test program, which the guard protects as the program's own.
std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return ParentOf(path);
}

// Reads the raw text with RRF_NOEXPAND, so environment variables stay unexpanded. Returns nullopt
// when the value is missing or cannot be read.
std::optional<std::wstring> ReadValue(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD bytes = sizeof buffer;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

// Creates the key if needed and writes REG_SZ, counting the terminating null in (size + 1) * 2
// bytes. nullopt deletes the value, so a value that was absent before the redirect is absent again
// afterwards. A key that cannot be opened is silently skipped.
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

// Points one of the user's shell folders ("Personal" for Documents, "Local
// AppData", "AppData") somewhere else for one test, as a user who moved it
// would, and puts it back afterwards.
class ShellFolderRedirect {
 public:
  // Both old values are read before either is overwritten, so the destructor can restore them
  // exactly, or delete them if they did not exist.
  ShellFolderRedirect(const wchar_t* value, const std::wstring& folder)
      : value_(value), savedUser_(ReadValue(kUserShellFolders, value)), saved_(ReadValue(kShellFolders, value)) {
    WriteValue(kUserShellFolders, value_, folder);
    WriteValue(kShellFolders, value_, folder);
  }
  ~ShellFolderRedirect() {
    WriteValue(kUserShellFolders, value_, savedUser_);
    WriteValue(kShellFolders, value_, saved_);
  }

 private:
  const wchar_t* value_;
  std::optional<std::wstring> savedUser_, saved_;
};

struct DocumentsRedirect : ShellFolderRedirect {
  explicit DocumentsRedirect(const std::wstring& folder) : ShellFolderRedirect(L"Personal", folder) {}
};

// Asks only whether the guard would let a walk start at path; nothing is deleted.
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
      {"AppData\\Local", KnownFolder(FOLDERID_LocalAppData)},
      {"AppData\\Roaming", KnownFolder(FOLDERID_RoamingAppData)},
      {"AppData", ParentOf(KnownFolder(FOLDERID_LocalAppData))},
      {"Saved Games", KnownFolder(FOLDERID_SavedGames)},
      {"Contacts", KnownFolder(FOLDERID_Contacts)},
      {"Links", KnownFolder(FOLDERID_Links)},
      {"the program's own folder", OwnFolder()},
      {"the folder above the program's", ParentOf(OwnFolder())},
  };
  int existing = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every known-folder lookup must give a path, even when the folder is not there.
    ASSERT_FALSE(c.path.empty());
    if (!Exists(c.path)) continue;  // nothing there to lose, and nothing to open
    ++existing;
    EXPECT_FALSE(WalkRootOpens(c.path)) << std::string(c.path.begin(), c.path.end());
  }
  // 26 cases are listed; fewer than 16 present would mean the loop checked too little.
  EXPECT_GE(existing, 16) << "most of these folders exist on any system";

  // Through the short name of a folder above the profile.
  wchar_t shortName[MAX_PATH] = {};
  // The 8.3 form of the profile path. A return of 0 means failure, and MAX_PATH or more means the
  // buffer was too small; either way the check is skipped.
  DWORD n = ::GetShortPathNameW(profile.c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    EXPECT_FALSE(WalkRootOpens(shortName));
  }
}

// The counterpart of the test above: the guard must not refuse everything, so a fresh temporary
// folder and the temporary root still open.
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
  // Documents holds a read-only letter and a 5000-byte file. Beside it is a Cache folder that may
  // be purged, and a file directly in Home.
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

// Documents itself, Home above it and the root above that are purged in turn; after each one the
// whole tree must match the snapshot. The sibling Cache is then purged, while Documents keeps its
// file.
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

// The redirect points to a folder that does not exist yet; Home would be above it, so Home is
// still refused.
TEST_F(MovedDocuments, AFolderAboveWhereDocumentsWouldBeIsRefusedBeforeItExists) {
  DocumentsRedirect redirect(Home() + L"\\Later\\Documents");
  const auto before = Snapshot(root_.Path());
  DeleteFolderTree(Home());
  EXPECT_EQ(Snapshot(root_.Path()), before);
}

// The refusal text names the folder that was refused, and no files are counted. A purge that does
// run leaves the refusal empty.
TEST_F(MovedDocuments, ARefusalSaysWhichFolderIsNoTemporaryOne) {
  DocumentsRedirect redirect(Documents());
  const auto before = Snapshot(root_.Path());
  const PurgeTally refused = DeleteFolderTree(Home());
  EXPECT_EQ(refused.files, 0u);
  EXPECT_EQ(refused.refusal, L"Nothing was deleted: " + Home() + L" is not a temporary folder.");
  EXPECT_EQ(Snapshot(root_.Path()), before);
  EXPECT_EQ(DeleteFolderTree(Home() + L"\\Cache").refusal, L"") << "a purge that ran has nothing to explain";
}

// An unreachable share for Documents blocks even a purge of an unrelated folder, with its own
// message.
TEST_F(MovedDocuments, DocumentsThatCannotBeCheckedStopEveryPurgeAndSaySo) {
  // Redirected to a share that is not there, as an offline server leaves it.
  DocumentsRedirect redirect(L"\\\\kx-offline-server\\share\\Documents");
  const auto before = Snapshot(root_.Path());
  const PurgeTally refused = DeleteFolderTree(Home() + L"\\Cache");
  EXPECT_EQ(refused.refusal, L"Nothing was deleted: the Documents folder could not be checked.");
  EXPECT_EQ(Snapshot(root_.Path()), before);
}

// The user's program data moved into a test folder: neither AppData\Local nor
// AppData\Roaming nor the folder holding them is emptied, whatever names them;
// a temporary folder inside AppData\Local still is.
TEST_F(MovedDocuments, ProgramDataAndTheFolderAboveItAreNotTemporaryFolders) {
  const std::wstring appData = Home() + L"\\AppData";
  MakeFolders(appData + L"\\Local\\Temp");
  MakeFolders(appData + L"\\Roaming\\Mail");
  WriteBytes(appData + L"\\Local\\Browser-Login Data", "saved logins");
  WriteBytes(appData + L"\\Local\\Temp\\scratch.tmp", "scratch");
  WriteBytes(appData + L"\\Roaming\\Mail\\inbox.mbx", "mail store");
  ShellFolderRedirect local(L"Local AppData", appData + L"\\Local");
  ShellFolderRedirect roaming(L"AppData", appData + L"\\Roaming");
  ASSERT_EQ(KnownFolder(FOLDERID_LocalAppData), appData + L"\\Local");
  const auto before = Snapshot(root_.Path());
  for (const std::wstring& folder : {appData + L"\\Local", appData + L"\\Roaming", appData}) {
    SCOPED_TRACE(std::string(folder.begin(), folder.end()));
    // Each of the three folders is refused with a message naming it, and nothing under root_
    // changes.
    EXPECT_EQ(DeleteFolderTree(folder).refusal, L"Nothing was deleted: " + folder + L" is not a temporary folder.");
    EXPECT_EQ(Snapshot(root_.Path()), before);
  }
  // Temp inside Local is still purged; exactly one file, scratch.tmp, is counted. Local's own file
  // stays.
  EXPECT_EQ(DeleteFolderTree(appData + L"\\Local\\Temp").files, 1u);
  EXPECT_EQ(test::ReadBytes(appData + L"\\Local\\Browser-Login Data"), "saved logins");
}

// A link whose target is Home, the folder above Documents: purging through the link must leave
// Home's tree unchanged.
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
