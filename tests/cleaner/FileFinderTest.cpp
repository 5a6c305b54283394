// The index-file finder on real folders: search order, name matching, and
// what it refuses to report.
#include <gtest/gtest.h>

#include <algorithm>

#include "cleaner/FileFinder.h"
#include "TempTree.h"

namespace kx {
namespace {

using test::MakeFolders;
using test::TempFolder;
using test::WriteBytes;

// Runs a FileFinder over a semicolon-separated location list. It records each match as
// "folder|name" in the order OnFileMatch fires. The expectations show the folder arrives with a
// trailing backslash.
std::vector<std::wstring> Reports(const std::wstring& location, const std::wstring& pattern = L"index.dat") {
  std::vector<std::wstring> reports;
  FileFinder finder;
  finder.FileName = pattern;
  finder.Location = location;
  finder.OnFileMatch = [&](const std::wstring& folder, const WIN32_FIND_DATAW& info, HANDLE) {
    reports.push_back(folder + L"|" + info.cFileName);
  };
  finder.Execute();
  return reports;
}

// Several rules are checked together. List entries are searched in the order given, and a trailing
// backslash on an entry changes nothing. Matching ignores case and hidden, system and read-only
// attributes. Names that only contain the pattern, such as "index.dat.bak" and "my-index.dat", are
// not matches.
TEST(FileFinder, FoldersInListOrderFilesBeforeSubfoldersDepthFirst) {
  TempFolder root(L"kx-find");
  const std::wstring history = root / L"History", cache = root / L"Cache", cookies = root / L"Cookies";
  MakeFolders(history + L"\\a\\b");
  MakeFolders(cache + L"\\x\\y");
  MakeFolders(cookies);
  WriteBytes(history + L"\\a\\b\\index.dat", "3");
  WriteBytes(history + L"\\a\\index.dat", "2");
  WriteBytes(history + L"\\index.dat", "1");
  WriteBytes(cache + L"\\x\\y\\INDEX.DAT", "deep, any case", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  WriteBytes(cookies + L"\\Index.Dat", "c", FILE_ATTRIBUTE_READONLY);
  WriteBytes(cookies + L"\\index.dat.bak", "not a match");
  WriteBytes(cookies + L"\\my-index.dat", "not a match");

  EXPECT_EQ(Reports(history + L";" + cache + L"\\;" + cookies),
            (std::vector<std::wstring>{history + L"\\|index.dat", history + L"\\a\\|index.dat",
                                       history + L"\\a\\b\\|index.dat", cache + L"\\x\\y\\|INDEX.DAT",
                                       cookies + L"\\|Index.Dat"}));
}

// Only the relative order of s1 and s1\t is pinned, since the order among siblings s1, s2 and s3
// depends on the file system.
TEST(FileFinder, SubfolderIsSearchedCompletelyBeforeItsSiblings) {
  TempFolder root(L"kx-find");
  for (const wchar_t* folder : {L"s1\\t", L"s2", L"s3\\u\\v"}) MakeFolders(root / folder);
  for (const wchar_t* file : {L"s1\\index.dat", L"s1\\t\\index.dat", L"s2\\index.dat", L"s3\\u\\v\\index.dat"})
    WriteBytes(root / file, "x");
  WriteBytes(root / L"index.dat", "top");
  auto reports = Reports(root.Path());
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0], root.Path() + L"\\|index.dat");
  auto at = [&](const std::wstring& folder) {
    return std::find(reports.begin(), reports.end(), root / folder + L"\\|index.dat") - reports.begin();
  };
  // A breadth-first search would report s2 or s3 between them. Depth-first keeps s1\t immediately
  // after s1.
  EXPECT_EQ(at(L"s1\\t"), at(L"s1") + 1) << "s1's subfolder follows s1 at once";
}

// The folder named index.dat is entered, so its inner file is found, but the folder itself is
// never passed to the handler.
TEST(FileFinder, FoldersNamedLikeThePatternAreSearchedButNeverReported) {
  TempFolder root(L"kx-find");
  MakeFolders(root / L"index.dat\\inner");
  WriteBytes(root / L"index.dat\\inner\\index.dat", "x");
  EXPECT_EQ(Reports(root.Path()), (std::vector<std::wstring>{root / L"index.dat\\inner\\|index.dat"}));
}

// The current directory is set to a folder that holds matches, so any entry resolved against it
// would show up as a report.
TEST(FileFinder, EmptyAndRelativeEntriesSearchNothing) {
  TempFolder root(L"kx-find");
  WriteBytes(root / L"index.dat", "in the current folder");
  MakeFolders(root / L"sub");
  WriteBytes(root / L"sub\\index.dat", "below it");
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ::SetCurrentDirectoryW(root.Path().c_str());
  // Each entry here must report nothing: empty, separators only, blanks, a relative name, ".", and
  // the drive-relative "C:".
  for (const wchar_t* location : {L"", L";;", L";", L"sub", L".", L" ; ", L"C:"})
    EXPECT_TRUE(Reports(location).empty()) << location;
  ::SetCurrentDirectoryW(saved);
}

// The missing folder and the entry naming a file are both skipped without stopping the search.
// Only the real folder's match remains.
TEST(FileFinder, MissingFoldersAreSkippedAndTheRestSearched) {
  TempFolder root(L"kx-find");
  WriteBytes(root / L"index.dat", "x");
  EXPECT_EQ(Reports(root / L"missing;" + root.Path() + L";" + root / L"index.dat"),
            (std::vector<std::wstring>{root.Path() + L"\\|index.dat"}));
}

// Neither the folder link nor the file link is followed. Only the file in the real subfolder is
// reported.
TEST(FileFinder, LinksAreNotFollowed) {
  if (!test::RunningOnWine()) GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  TempFolder root(L"kx-find"), outside(L"kx-outside");
  WriteBytes(outside / L"index.dat", "outside");
  MakeFolders(root / L"real");
  WriteBytes(root / L"real\\index.dat", "inside");
  ASSERT_TRUE(test::MakeUnixSymlink(outside.Path(), root / L"folder-link"));
  ASSERT_TRUE(test::MakeUnixSymlink(outside / L"index.dat", root / L"index.dat"));
  auto reports = Reports(root.Path());
  // The links are removed before the checks, so a failed expectation does not leave them in the
  // folder.
  test::RemoveUnixLink(root / L"folder-link");
  test::RemoveUnixLink(root / L"index.dat");
  EXPECT_EQ(reports, (std::vector<std::wstring>{root / L"real\\|index.dat"}));
}

// The handler throws on its first call. Execute lets the exception out and makes no further calls,
// so the second match is never reached.
TEST(FileFinder, ExceptionFromTheHandlerEndsTheSearch) {
  TempFolder root(L"kx-find");
  MakeFolders(root / L"a");
  WriteBytes(root / L"index.dat", "1");
  WriteBytes(root / L"a\\index.dat", "2");
  FileFinder finder;
  finder.FileName = L"index.dat";
  finder.Location = root.Path();
  int calls = 0;
  finder.OnFileMatch = [&](const std::wstring&, const WIN32_FIND_DATAW&, HANDLE) {
    ++calls;
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(finder.Execute(), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kx
