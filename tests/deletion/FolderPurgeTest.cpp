// The folder purge on real folders: what goes, what stays, the current folder
// afterwards, and that nothing outside the given folder is touched.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <vector>

#include "TempTree.h"
#include "deletion/FolderPurge.h"

namespace kx {
namespace {

using test::Exists;
using test::MakeFolders;
using test::ReadBytes;
using test::Snapshot;
using test::TempFolder;
using test::WriteBytes;

// Each test gets a target folder to purge and a sibling "outside" folder with
// content that must never change; the current folder is restored afterwards.
class FolderPurge : public ::testing::Test {
 protected:
  // SetUp saves the current folder before anything else, because the purge is expected to move it
  // and TearDown puts it back. The outside files are read-only and hidden, so any attribute change
  // would show in the snapshot too. The current folder is then set to the temporary root, so a
  // test can see the purge move it onto the target.
  void SetUp() override {
    savedCurrent_ = test::CurrentFolder();
    MakeFolders(Target());
    MakeFolders(Outside() + L"\\deep");
    WriteBytes(Outside() + L"\\keep.txt", "outside", FILE_ATTRIBUTE_READONLY);
    WriteBytes(Outside() + L"\\deep\\keep2.bin", std::string(3000, 'x'), FILE_ATTRIBUTE_HIDDEN);
    outsideBefore_ = Snapshot(Outside());
    ::SetCurrentDirectoryW(test::TempRoot().c_str());
  }
  // The links that UnixLink recorded are removed by name first. Then the current folder is
  // restored. Last, the outside folder must equal the snapshot taken in SetUp, or the one a test
  // took again after adding to it.
  void TearDown() override {
    for (const auto& link : unixLinks_) test::RemoveUnixLink(link);
    ::SetCurrentDirectoryW(savedCurrent_.c_str());
    EXPECT_EQ(Snapshot(Outside()), outsideBefore_) << "something outside the purged folder changed";
  }
  // Target and Outside are siblings under root_, so the only way into Outside from the target is a
  // link a test makes on purpose.
  std::wstring Target() const { return root_ / L"target"; }
  std::wstring Outside() const { return root_ / L"outside"; }
  // The relative part may hold further backslashes, as in "one\\two\\2.txt"; no separator is added
  // at its end.
  std::wstring In(const std::wstring& relative) const { return Target() + L"\\" + relative; }
  // A link is recorded only when it was made, so TearDown never tries to remove a link that does
  // not exist.
  bool UnixLink(const std::wstring& target, const std::wstring& link) {
    if (!test::MakeUnixSymlink(target, link)) return false;
    unixLinks_.push_back(link);
    return true;
  }

  TempFolder root_{L"kx-purge"};
  std::wstring savedCurrent_;
  // Filled in SetUp, and filled again by tests that add outside content before purging.
  std::map<std::wstring, std::string> outsideBefore_;
  std::vector<std::wstring> unixLinks_;
};

// Turns a snapshot into readable text for failure messages: one line per path in UTF-8, with at
// most 40 characters of content.
std::string Listing(const std::wstring& root) {
  std::string text;
  for (const auto& [path, content] : Snapshot(root)) {
    // With a length of -1 the first call reports the size including the terminating null, so the
    // string gets n - 1 characters; a failed call (n of 0) leaves it empty.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n - 1 : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), n, nullptr, nullptr);
    // The second call writes n bytes, and its null lands in the slot std::string keeps after its
    // last character.
    text += utf8 + " = " + content.substr(0, 40) + "\n";
  }
  return text;
}

// An ordinal comparison that ignores case (TRUE), so "C:\\Temp" and "c:\\temp" match. It does not
// normalise trailing backslashes or short names.
bool SamePathText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Covers read-only, hidden and system files, a read-only hidden folder in the middle of a chain,
// and an empty folder. Everything inside goes, the target itself stays, and it becomes the current
// folder.
TEST_F(FolderPurge, DeletesFilesOfEveryAttributeAndNestedFoldersButKeepsTheFolder) {
  WriteBytes(In(L"plain.txt"), "a");
  WriteBytes(In(L"readonly.txt"), "b", FILE_ATTRIBUTE_READONLY);
  WriteBytes(In(L"hidden.txt"), "c", FILE_ATTRIBUTE_HIDDEN);
  WriteBytes(In(L"system.txt"), "d", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  MakeFolders(In(L"one\\two\\three"));
  WriteBytes(In(L"one\\1.txt"), "1");
  WriteBytes(In(L"one\\two\\2.txt"), "2", FILE_ATTRIBUTE_READONLY);
  WriteBytes(In(L"one\\two\\three\\3.txt"), "3", FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(In(L"one\\two").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  MakeFolders(In(L"empty"));

  DeleteFolderTree(Target());

  EXPECT_TRUE(Snapshot(Target()).empty());
  EXPECT_TRUE(Exists(Target()));
  EXPECT_TRUE(SamePathText(test::CurrentFolder(), Target())) << "the purged folder is the current folder";
}

// Entries whose names begin with a full stop survive with everything under them. A folder that
// still holds such an entry ("normal") stays, while its other files go.
TEST_F(FolderPurge, NamesBeginningWithAFullStopStayWithTheirContents) {
  WriteBytes(In(L".hidden-settings"), "keep");
  MakeFolders(In(L".config\\sub"));
  WriteBytes(In(L".config\\sub\\file.txt"), "keep too");
  MakeFolders(In(L"normal\\.dotted"));
  WriteBytes(In(L"normal\\.dotted\\x.txt"), "kept, so normal stays");
  WriteBytes(In(L"normal\\gone.txt"), "gone");
  WriteBytes(In(L"gone.txt"), "gone");

  DeleteFolderTree(Target() + L"\\");  // with a trailing backslash

  EXPECT_EQ(ReadBytes(In(L".hidden-settings")), "keep");
  EXPECT_EQ(ReadBytes(In(L".config\\sub\\file.txt")), "keep too");
  EXPECT_EQ(ReadBytes(In(L"normal\\.dotted\\x.txt")), "kept, so normal stays");
  EXPECT_FALSE(Exists(In(L"normal\\gone.txt")));
  EXPECT_FALSE(Exists(In(L"gone.txt")));
  EXPECT_TRUE(SamePathText(test::CurrentFolder(), Target()));
}

// Nothing to delete: the call must still leave the folder in place and make it current.
TEST_F(FolderPurge, EmptyFolderStaysAndBecomesTheCurrentFolder) {
  DeleteFolderTree(Target());
  EXPECT_TRUE(Exists(Target()));
  EXPECT_TRUE(SamePathText(test::CurrentFolder(), Target()));
}

// busy.txt is opened with read sharing only, with no delete sharing, so it cannot be deleted. The
// walk must go on past it: its neighbour in the same folder and a later file at the top both go.
TEST_F(FolderPurge, FileInUseStaysAndTheRestIsPurged) {
  MakeFolders(In(L"sub"));
  WriteBytes(In(L"sub\\busy.txt"), "in use");
  WriteBytes(In(L"sub\\free.txt"), "free");
  WriteBytes(In(L"after.txt"), "after");
  HANDLE busy =
      ::CreateFileW(In(L"sub\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  DeleteFolderTree(Target());
  ::CloseHandle(busy);

  EXPECT_EQ(ReadBytes(In(L"sub\\busy.txt")), "in use");
  EXPECT_FALSE(Exists(In(L"sub\\free.txt")));
  EXPECT_FALSE(Exists(In(L"after.txt")));
}

// A folder whose removal fails must not be left with its marks changed on the way.
TEST_F(FolderPurge, WhatCannotBeDeletedKeepsItsAttributes) {
  constexpr DWORD kMarked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  MakeFolders(In(L"marked"));
  WriteBytes(In(L"marked\\busy.txt"), "in use");
  ::SetFileAttributesW(In(L"marked").c_str(), kMarked);
  // Wine keeps no read-only mark on a folder; hidden and system it keeps.
  const DWORD marked = ::GetFileAttributesW(In(L"marked").c_str()) & kMarked;
  // Without at least the hidden mark there would be nothing to check.
  ASSERT_NE(marked & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Held by another program: the file stays, so its folder's removal fails.
  HANDLE busy =
      ::CreateFileW(In(L"marked\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  DeleteFolderTree(Target());
  ::CloseHandle(busy);
  // The folder that still holds a file stays, marked as it was.
  ASSERT_TRUE(Exists(In(L"marked\\busy.txt")));
  EXPECT_EQ(::GetFileAttributesW(In(L"marked").c_str()) & kMarked, marked);
}

// FILE_SHARE_DELETE lets the purge delete the file while the handle is still open.
TEST_F(FolderPurge, FileOpenWithDeleteSharingGoesAndSoDoesItsFolder) {
  MakeFolders(In(L"sub"));
  WriteBytes(In(L"sub\\shared.txt"), "held, but shared for deletion");
  HANDLE held =
      ::CreateFileW(In(L"sub\\shared.txt").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DeleteFolderTree(Target());
  ::CloseHandle(held);
  EXPECT_FALSE(Exists(In(L"sub\\shared.txt")));
  // Where the file system has POSIX deletion the folder goes at once; with
  // the classic form it stays until the holder lets go. Either way it is not
  // left behind with content.
  EXPECT_TRUE(!Exists(In(L"sub")) || Snapshot(In(L"sub")).empty());
}

// A folder the purge cannot open keeps everything under it, and the siblings around it are still
// purged.
TEST_F(FolderPurge, FolderThatCannotBeEnteredStaysWithItsContents) {
  MakeFolders(In(L"locked\\inner"));
  WriteBytes(In(L"locked\\inner\\x.txt"), "x");
  WriteBytes(In(L"locked\\y.txt"), "y");
  MakeFolders(In(L"open"));
  WriteBytes(In(L"open\\z.txt"), "z");
  WriteBytes(In(L"top.txt"), "t");
  // Held without any sharing: nobody else can open it.
  HANDLE lock = ::CreateFileW(In(L"locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  DeleteFolderTree(Target());
  ::CloseHandle(lock);

  EXPECT_EQ(ReadBytes(In(L"locked\\inner\\x.txt")), "x");
  EXPECT_EQ(ReadBytes(In(L"locked\\y.txt")), "y");
  EXPECT_FALSE(Exists(In(L"open")));
  EXPECT_FALSE(Exists(In(L"top.txt")));
}

// With the target as the current folder, "." and "sub" would resolve into it. None of these names
// may purge anything: a missing folder, a file, the empty string, ".", "sub", ".\\" and a single
// space. The current folder must stay put after each one.
TEST_F(FolderPurge, MissingFolderFileAndRelativeNamesDoNothing) {
  ::SetCurrentDirectoryW(Target().c_str());
  WriteBytes(In(L"keep.txt"), "k");
  MakeFolders(In(L"sub"));
  WriteBytes(In(L"sub\\keep.txt"), "k");
  const auto before = Snapshot(Target());
  for (const std::wstring& folder : {root_ / L"missing", In(L"keep.txt"), std::wstring(), std::wstring(L"."),
                                     std::wstring(L"sub"), std::wstring(L".\\"), std::wstring(L" ")}) {
    DeleteFolderTree(folder);
    EXPECT_EQ(Snapshot(Target()), before) << std::string(folder.begin(), folder.end());
    EXPECT_TRUE(SamePathText(test::CurrentFolder(), Target())) << "current folder unchanged";
  }
}

// A drive letter of our own over `folder`: DefineDosDevice on Windows, a link
// in the prefix's drive folder under Wine (which resolves drives there).
class TestDrive {
 public:
  explicit TestDrive(const std::wstring& folder) {
    for (wchar_t letter = L'Q'; letter <= L'Y' && drive_.empty(); ++letter) {
      std::wstring candidate{letter, L':'};
      if (::GetDriveTypeW((candidate + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
      if (test::RunningOnWine()) {
        std::string cDrive = test::UnixPathOf(L"C:\\");  // ".../dosdevices/c:/"
        auto slash = cDrive.rfind('/', cDrive.size() - 2);
        if (slash == std::string::npos) return;
        wineLink_ = cDrive.substr(0, slash + 1) + static_cast<char>(::towlower(letter)) + ":";
        if (test::RunHost("/bin/ln", {"-s", test::UnixPathOf(folder), wineLink_})) drive_ = candidate;
      } else if (::DefineDosDeviceW(0, candidate.c_str(), folder.c_str())) {
        drive_ = candidate;
      }
    }
  }
  // Undoes only what was made: nothing when no drive was defined, the link when one was made under
  // Wine, otherwise the DOS device definition.
  ~TestDrive() {
    if (drive_.empty()) return;
    if (!wineLink_.empty())
      test::RunHost("/bin/rm", {"-f", wineLink_});
    else
      ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
  }
  const std::wstring& Drive() const { return drive_; }

 private:
  std::wstring drive_;
  std::string wineLink_;
};

TEST_F(FolderPurge, DriveRootsAreLeftAlone) {
  // Over a throwaway folder, so a failing guard could only empty that folder.
  TestDrive testDrive(Target());
  const std::wstring drive = testDrive.Drive();
  // GTEST_SKIP returns from the test body, so the loops below always have a real drive.
  if (drive.empty()) GTEST_SKIP() << "no free drive letter could be defined";
  WriteBytes(In(L"root-file.txt"), "r");
  MakeFolders(In(L"root-folder"));
  WriteBytes(In(L"root-folder\\f.txt"), "f");
  const auto before = Snapshot(Target());
  // A new mapping can take a moment to show the folder, so this polls up to 100 times, 10 ms
  // apart, about one second in all.
  for (int wait = 0; wait < 100 && ReadBytes(drive + L"\\root-file.txt") != "r"; ++wait) ::Sleep(10);
  ASSERT_EQ(ReadBytes(drive + L"\\root-file.txt"), "r") << "the drive shows the folder";
  const std::wstring current = test::CurrentFolder();

  // Six spellings of the same root: with a backslash, the bare letter, the long-path form, a
  // forward slash, "\\." and a ".." that climbs back out of root-folder. The purge must leave the
  // target unchanged for every one of them.
  std::vector<std::wstring> roots = {drive + L"\\", drive,          L"\\\\?\\" + drive + L"\\",
                                     drive + L"/",  drive + L"\\.", drive + L"\\root-folder\\.."};
  for (const auto& root : roots) {
    DeleteFolderTree(root);
    EXPECT_EQ(Snapshot(Target()), before) << std::string(root.begin(), root.end());
  }
  // An exact comparison: a refused root must not even move the current folder.
  EXPECT_EQ(test::CurrentFolder(), current);
}

TEST_F(FolderPurge, LongPathsAndNamesInAnyScriptArePurged) {
  std::wstring deep = Target();
  // Each level adds 56 characters, so six levels add 336, well past MAX_PATH (260) before the
  // target's own length is counted.
  for (int level = 0; level < 6; ++level) deep += L"\\" + std::wstring(55, static_cast<wchar_t>(L'a' + level));
  ASSERT_GT(deep.size(), 300u);
  MakeFolders(deep);
  // Cyrillic and CJK file names (the CJK one read-only) deep in the long path, and a Greek folder
  // holding an accented file name.
  WriteBytes(deep + L"\\\u0444\u0430\u0439\u043b.txt", "cyrillic");
  WriteBytes(deep + L"\\\u6587\u4ef6.dat", "cjk", FILE_ATTRIBUTE_READONLY);
  MakeFolders(In(L"\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"));
  WriteBytes(In(L"\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u00e9t\u00e9.txt"), "greek");

  DeleteFolderTree(Target());
  // On failure, Listing shows what was left behind.
  EXPECT_TRUE(Snapshot(Target()).empty()) << Listing(Target());

  // The folder given may itself be longer than MAX_PATH.
  MakeFolders(deep + L"\\x");
  WriteBytes(deep + L"\\x\\y.txt", "y");
  WriteBytes(deep + L"\\z.txt", "z");
  // The folder given is now itself past MAX_PATH; it must stay and be emptied.
  DeleteFolderTree(deep);
  EXPECT_TRUE(Exists(deep));
  EXPECT_TRUE(Snapshot(deep).empty());
}

// A Unix symbolic link under Wine: the file system follows it without
// reporting a link for files, and deleting through it by name deletes the
// target. Neither the link nor its target may be followed.
TEST_F(FolderPurge, UnixSymbolicLinksAreNeverFollowed) {
  // Outside Wine the test is skipped.
  if (!test::RunningOnWine()) GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  MakeFolders(Outside() + L"\\empty");
  WriteBytes(Outside() + L"\\writable.txt", "writable outside");
  // Outside gets new content here, so the snapshot TearDown checks against is taken again.
  outsideBefore_ = Snapshot(Outside());
  MakeFolders(In(L"sub"));
  ASSERT_TRUE(UnixLink(Outside(), In(L"folder-link")));
  ASSERT_TRUE(UnixLink(Outside() + L"\\empty", In(L"sub\\empty-folder-link")));
  ASSERT_TRUE(UnixLink(Outside() + L"\\keep.txt", In(L"file-link.txt")));
  // The writable target is the case where deleting through the link by name would succeed, so only
  // a purge that never follows the link keeps it.
  ASSERT_TRUE(UnixLink(Outside() + L"\\writable.txt", In(L"sub\\writable-link.txt")));
  WriteBytes(In(L"sub\\real.txt"), "real");
  WriteBytes(In(L"real.txt"), "real");

  DeleteFolderTree(Target());

  EXPECT_FALSE(Exists(In(L"real.txt")));
  EXPECT_FALSE(Exists(In(L"sub\\real.txt")));
  EXPECT_TRUE(Exists(Outside() + L"\\empty"));
  EXPECT_EQ(ReadBytes(Outside() + L"\\writable.txt"), "writable outside");
  // TearDown compares every byte and attribute outside.
}

// Unlike links met inside the tree, the folder given to the purge may itself be a link, and what
// it leads to is emptied.
TEST_F(FolderPurge, FolderGivenThroughALinkIsPurgedWhereItLeads) {
  if (!test::RunningOnWine()) GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  WriteBytes(In(L"a.txt"), "a");
  MakeFolders(In(L"b"));
  std::wstring link = root_ / L"target-link";
  ASSERT_TRUE(UnixLink(Target(), link));
  DeleteFolderTree(link);
  EXPECT_TRUE(Snapshot(Target()).empty());
}

// The mount-point layout of a reparse data buffer: tag, data length and a reserved word form an
// 8-byte header, followed by four WORD offsets and lengths. The substitute name, its null and the
// print name follow in PathBuffer.
struct MountPointBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  WCHAR PathBuffer[1024];
};

// A junction (which needs no privilege) from `link` to `target`; false where
// the file system cannot make one (Wine).
bool MakeJunction(const std::wstring& target, const std::wstring& link) {
  // A junction is an empty folder given a mount-point reparse point. It is opened for writing with
  // OPEN_REPARSE_POINT so the point is set on the folder itself.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  MountPointBuffer buffer{};
  buffer.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.SubstituteNameLength = bytes;
  // The print name is empty: it starts just after the substitute's null and has length 0.
  buffer.PrintNameOffset = bytes + sizeof(wchar_t);
  std::copy(substitute.begin(), substitute.end(), buffer.PathBuffer);
  buffer.ReparseDataLength = static_cast<WORD>(8 + bytes + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &buffer, buffer.ReparseDataLength + 8, nullptr, 0,
                              &returned, nullptr);
  ::CloseHandle(handle);
  // If the point could not be set, the empty folder made above is removed again.
  if (!ok) ::RemoveDirectoryW(link.c_str());
  // Success also requires the folder to report itself as a reparse point afterwards.
  return ok && (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(FolderPurge, JunctionsAndSymbolicLinksAreRemovedAsLinks) {
  MakeFolders(In(L"sub"));
  if (!MakeJunction(Outside(), In(L"sub\\junction")))
    GTEST_SKIP() << "this file system cannot make junctions (Wine); the link is not entered either way";
  ::SetFileAttributesW(In(L"sub\\junction").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  // The unprivileged flag can still fail, for instance when the system does not allow it. That
  // part of the test then only runs when the link was actually made.
  bool fileLink = ::CreateSymbolicLinkW(In(L"file-link.txt").c_str(), (Outside() + L"\\keep.txt").c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                  Exists(In(L"file-link.txt"));
  DeleteFolderTree(Target());
  // The junction is removed as a link, which leaves sub empty, so sub goes too. TearDown confirms
  // that the junction's target, Outside, is unchanged.
  EXPECT_FALSE(Exists(In(L"sub\\junction")));
  EXPECT_FALSE(Exists(In(L"sub")));
  if (fileLink) {
    EXPECT_FALSE(Exists(In(L"file-link.txt")));
  }
}

}  // namespace
}  // namespace kx
