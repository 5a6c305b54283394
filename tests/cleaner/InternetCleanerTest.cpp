// The Internet clean-up on the real registry and real folders of the prefix.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "CleanerTestSupport.h"
#include "cleaner/FileFinder.h"
#include "cleaner/InternetCleaner.h"
#include "TempTree.h"

// Two levels are needed so the build macro expands to its string literal before L is pasted on.
// Pasting directly would produce the token L KX_NTAMK_PROBE_DIR instead of a wide literal.
#define KX_WIDEN2(text) L##text
#define KX_WIDEN(text) KX_WIDEN2(text)

namespace kx {
namespace {

// These folders come from the build. The tests treat kProbeDir as holding a library that counts
// its calls in KX_NTAMK_CALLS. kNoExportDir is a program folder whose library must never be
// called.
const std::wstring kProbeDir = KX_WIDEN(KX_NTAMK_PROBE_DIR);
const std::wstring kNoExportDir = KX_WIDEN(KX_NTAMK_NOEXPORT_DIR);

using test::Exists;
using test::KeyCounts;
using test::KeyExists;
using test::MakeFolders;
using test::ReadBytes;
using test::Snapshot;
using test::Subkey;
using test::TempFolder;
using test::WriteBytes;

// The cleaner's key constants are turned into HKEY_CURRENT_USER-relative paths for the test
// helpers.
const std::wstring kTypedUrls = Subkey(kTypedUrlsKey);
const std::wstring kIntelliForms = Subkey(kIntelliFormsKey);

// The page as RunInternetClean sees it, recording every call; pauses cost nothing.
struct RecordingView : CleanView {
  // All items start unticked. Run ticks only the items it is given, and ticked items stay ticked
  // for the rest of the test.
  std::array<bool, kCleanItemCount> checked{};
  std::vector<std::string> calls;
  std::vector<unsigned> pauses;
  std::vector<std::wstring> errors;
  // A value of -1 means the gauge was never set.
  int gaugeMax = -1, gaugeValue = -1;
  bool buttonEnabled = true;

  // at() throws for an index outside 0 to kCleanItemCount - 1, so an out-of-range query ends the
  // test instead of reading garbage.
  bool IsItemChecked(int index) const override { return checked.at(index); }
  void SetCleanBtnEnabled(bool enabled) override {
    buttonEnabled = enabled;
    calls.push_back(enabled ? "enable" : "disable");
  }
  void SetGaugeMax(int value) override {
    gaugeMax = value;
    calls.push_back("max " + std::to_string(value));
  }
  void SetGaugeValue(int value) override {
    gaugeValue = value;
    calls.push_back("gauge " + std::to_string(value));
  }
  void ProcessMessages() override { calls.push_back("messages"); }
  // Pause records the length instead of sleeping, so a full run takes no paced time.
  void Pause(unsigned milliseconds) override {
    pauses.push_back(milliseconds);
    calls.push_back("pause");
  }
  void ReportError(const std::wstring& text) override {
    errors.push_back(text);
    calls.push_back("error");
  }
  void ShowSummary(const std::wstring& text) override {
    summary = text;
    calls.push_back("summary");
  }
  std::wstring summary;
};

// Returns an empty string when the probe never ran, because SetUp clears the variable first.
std::wstring ProbeCalls() {
  wchar_t buffer[16] = L"";
  ::GetEnvironmentVariableW(L"KX_NTAMK_CALLS", buffer, 16);
  return buffer;
}

// Browser traces in a throwaway place: Shell Folders point at test folders,
// each holding index files and other content; both keys hold values.
class InternetCleaner : public ::testing::Test {
 protected:
  // Both probe variables are cleared first, so each test starts with no recorded calls.
  void SetUp() override {
    ::SetEnvironmentVariableW(L"KX_NTAMK_CALLS", nullptr);
    ::SetEnvironmentVariableW(L"KX_NTAMK_FORMS_GONE", nullptr);
    for (const auto& folder : {Cache(), Cookies(), History()}) MakeFolders(folder);
    shellFolders_.Set(L"Cache", Cache());
    shellFolders_.Set(L"Cookies", Cookies());
    shellFolders_.Set(L"History", History());
    // The index files have sizes 1000, 510, 100 and 0 and sit at different depths. Some have
    // hidden, system or read-only attributes. A folder named index.dat and ordinary files sit
    // beside them and must survive item 1.
    WriteBytes(History() + L"\\index.dat", std::string(1000, 'h'));
    MakeFolders(History() + L"\\History.IE5\\MSHist01");
    WriteBytes(History() + L"\\History.IE5\\MSHist01\\index.dat", std::string(510, 'm'));
    WriteBytes(History() + L"\\History.IE5\\visited.txt", "v", FILE_ATTRIBUTE_READONLY);
    MakeFolders(Cache() + L"\\Content.IE5\\ABCD1234");
    WriteBytes(Cache() + L"\\Content.IE5\\ABCD1234\\index.dat", std::string(100, 'c'), FILE_ATTRIBUTE_HIDDEN);
    WriteBytes(Cache() + L"\\Content.IE5\\ABCD1234\\page[1].htm", "page");
    MakeFolders(Cache() + L"\\index.dat");
    WriteBytes(Cache() + L"\\index.dat\\inside.txt", "a folder named index.dat");
    WriteBytes(Cookies() + L"\\index.dat", "", FILE_ATTRIBUTE_SYSTEM);
    WriteBytes(Cookies() + L"\\user@site.txt", "cookie");
    // TypedURLs gets two values and one subkey, and IntelliForms one value and one subkey. This
    // gives the {1, 2} and {1, 1} counts that untouched keys show in the tests.
    test::SetString(kTypedUrls, L"url1", L"http://example.test/");
    test::SetString(kTypedUrls, L"url2", L"http://example.test/2");
    test::SetString(kTypedUrls + L"\\Sub", L"x", L"y");
    test::SetString(kIntelliForms + L"\\Storage2", L"hash", L"data");
    test::SetString(kIntelliForms, L"FormData", L"1");
    // The folder ends in a backslash. Other tests vary this value to see where the library may be
    // loaded from.
    context_.appFolder = kProbeDir + L"\\";
  }
  // Both keys are deleted with their subtrees. The Shell Folders values are restored by
  // shellFolders_ when it is destroyed.
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kTypedUrls.c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kIntelliForms.c_str());
  }
  std::wstring Cache() const { return root_ / L"Cache"; }
  std::wstring Cookies() const { return root_ / L"Cookies"; }
  std::wstring History() const { return root_ / L"History"; }
  // Ticks accumulate across calls within one test. A second Run still runs every item ticked
  // before.
  void Run(std::initializer_list<int> items) {
    for (int item : items) view_.checked[item] = true;
    RunInternetClean(view_, context_);
  }

  TempFolder root_{L"kx-clean"};
  test::ShellFoldersOverride shellFolders_;
  RecordingView view_;
  CleanContext context_;
};

// Even with nothing ticked, the run disables the button, sets the gauge maximum to 5, then does
// pause, gauge step and messages for each of the 5 steps. That makes 4 + 15 + 2 = 21 calls before
// the summary and the final enable.
TEST_F(InternetCleaner, NoItemCheckedChangesNothingAndTheGaugeStillReachesTheEnd) {
  const auto before = Snapshot(root_.Path());
  Run({});
  EXPECT_EQ(Snapshot(root_.Path()), before);
  EXPECT_EQ(KeyCounts(kTypedUrls), std::make_pair(DWORD{1}, DWORD{2}));
  EXPECT_EQ(KeyCounts(kIntelliForms), std::make_pair(DWORD{1}, DWORD{1}));
  EXPECT_EQ(ProbeCalls(), L"");
  std::vector<std::string> expected = {"disable", "max 5", "gauge 0", "messages"};
  for (int step = 1; step <= 5; ++step)
    for (std::string call : {std::string("pause"), "gauge " + std::to_string(step), std::string("messages")})
      expected.push_back(call);
  expected.push_back("summary");
  expected.push_back("enable");
  EXPECT_EQ(view_.calls, expected);
  EXPECT_EQ(view_.summary, L"Removed 0 files (0.0 MB) and 0 history and form entries.");
  ASSERT_EQ(view_.pauses.size(), 5u);
  // Every pause must fall below kCleanPauseRange.
  for (unsigned pause : view_.pauses) EXPECT_LT(pause, kCleanPauseRange);
  EXPECT_TRUE(view_.errors.empty());
}

// 40 runs give 200 pauses. The smallest must be under 500 and the largest over 2000 while staying
// below the range, which shows the lengths spread over the range rather than repeating one value.
TEST_F(InternetCleaner, PausesArePseudoRandomOverTheWholeRange) {
  std::vector<unsigned> all;
  for (int run = 0; run < 40; ++run) {
    view_.pauses.clear();
    RunInternetClean(view_, context_);
    all.insert(all.end(), view_.pauses.begin(), view_.pauses.end());
  }
  auto [low, high] = std::minmax_element(all.begin(), all.end());
  EXPECT_LT(*high, kCleanPauseRange);
  EXPECT_LT(*low, 500u);
  EXPECT_GT(*high, 2000u);
}

// The key is kept but emptied of both its values and its subkeys.
TEST_F(InternetCleaner, TypedUrlsPresentEndsPresentAndEmpty) {
  Run({0});
  EXPECT_TRUE(KeyExists(kTypedUrls));
  EXPECT_EQ(KeyCounts(kTypedUrls), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_EQ(KeyCounts(kIntelliForms), std::make_pair(DWORD{1}, DWORD{1})) << "only the ticked item runs";
}

// A key that was absent is not created, and its absence is not reported as an error.
TEST_F(InternetCleaner, TypedUrlsAbsentStaysAbsent) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kTypedUrls.c_str());
  Run({0});
  EXPECT_FALSE(KeyExists(kTypedUrls));
  EXPECT_TRUE(view_.errors.empty());
}

// A path with a leading backslash and flag 0 deletes the key with its subtree, leaving the parent.
TEST(ResetRegistryKey, WithoutTheRecreateFlagTheKeyIsGoneAndTheRootIsNeverTouched) {
  const std::wstring key = L"Software\\KestralixTest\\ResetMe";
  test::SetString(key + L"\\A\\B", L"v", L"1");
  test::SetString(key + L"\\C", L"v", L"2");
  ResetRegistryKey(HKEY_CURRENT_USER, L"\\" + key, 0);
  EXPECT_FALSE(KeyExists(key));
  EXPECT_TRUE(KeyExists(L"Software\\KestralixTest"));
  // An empty key path names no key: the root stays as it is.
  ResetRegistryKey(HKEY_CURRENT_USER, L"\\", 1);
  ResetRegistryKey(HKEY_CURRENT_USER, L"", 1);
  EXPECT_TRUE(KeyExists(L"Software\\KestralixTest"));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestralixTest");
}

// fullBlocks is size / 255 and remainder is size % 255. For example, 1000 = 3 × 255 + 235, and
// 5,000,000,000 = 19,607,843 × 255 + 35, a size beyond 32 bits.
TEST(PlanWipe, FullBlocksOf255ThenTheRemainder) {
  struct Case {
    std::uint64_t size, blocks;
    std::uint32_t remainder;
  } cases[] = {{1000, 3, 235},
               {510, 2, 0},
               {100, 0, 100},
               {0, 0, 0},
               {255, 1, 0},
               {256, 1, 1},
               {5'000'000'000ull, 19'607'843, 35}};
  for (const auto& c : cases) {
    WipePlan plan = PlanWipe(c.size);
    EXPECT_EQ(plan.fullBlocks, c.blocks) << c.size;
    EXPECT_EQ(plan.remainder, c.remainder) << c.size;
  }
}

// Each file is overwritten in place with zeros of the same length. Its attributes stay as read
// before the wipe, including hidden and system. A 0-byte file stays empty.
TEST(WipeFile, ZerosTheContentKeepingSizeNameAndAttributes) {
  TempFolder root(L"kx-wipe");
  struct Case {
    const wchar_t* name;
    size_t size;
    DWORD attributes;
  } cases[] = {{L"a.dat", 1000, FILE_ATTRIBUTE_ARCHIVE},
               {L"b.dat", 510, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
               {L"c.dat", 100, FILE_ATTRIBUTE_ARCHIVE},
               {L"d.dat", 0, FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& c : cases) {
    std::wstring path = root / c.name;
    WriteBytes(path, std::string(c.size, '\x7f'), c.attributes);
    const DWORD attributesBefore = test::Attributes(path);
    WipeFile(path);
    EXPECT_EQ(ReadBytes(path), std::string(c.size, '\0'));
    EXPECT_EQ(test::Attributes(path), attributesBefore);
  }
  // Exactly the four files remain in the folder.
  EXPECT_EQ(Snapshot(root.Path()).size(), 4u) << "no file created or renamed";
}

// The wipe goes through while another handle holds the file with read and write sharing. That
// handle, still at offset 0, then reads ten zero bytes.
TEST(WipeFile, SharesReadAndWriteWithOtherHandles) {
  TempFolder root(L"kx-wipe");
  std::wstring path = root / L"index.dat";
  WriteBytes(path, "0123456789");
  HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  WipeFile(path);
  char buffer[16] = {1};
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(other, buffer, sizeof buffer, &read, nullptr)) << "the other handle stays valid";
  EXPECT_EQ(std::string(buffer, read), std::string(10, '\0'));
  ::CloseHandle(other);
}

// The holder shares read access only, so WipeFile's open fails. The CleanupError text is "Cannot
// open file \"<path>\". " followed by the system's reason, with no trailing newline. The file
// keeps its content.
TEST(WipeFile, FileHeldWithoutWriteSharingRaisesTheOpenError) {
  TempFolder root(L"kx-wipe");
  std::wstring path = root / L"Index.dat";
  WriteBytes(path, "secret");
  HANDLE holder = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  try {
    WipeFile(path);
    ADD_FAILURE() << "no error raised";
  } catch (const CleanupError& error) {
    const std::wstring prefix = L"Cannot open file \"" + path + L"\". ";
    EXPECT_EQ(error.Text().substr(0, prefix.size()), prefix);
    EXPECT_GT(error.Text().size(), prefix.size()) << "the system's reason follows";
    EXPECT_NE(error.Text().back(), L'\n');
  }
  ::CloseHandle(holder);
  EXPECT_EQ(ReadBytes(path), "secret");
}

// Item 1 zeros every index.dat found in Cache, Cookies and History at any depth, keeping its size.
// The folder named index.dat and the other files are left as they were.
TEST_F(InternetCleaner, IndexFilesAreWipedAtEveryDepthAndKeepTheirSizes) {
  Run({1});
  EXPECT_EQ(ReadBytes(History() + L"\\index.dat"), std::string(1000, '\0'));
  EXPECT_EQ(ReadBytes(History() + L"\\History.IE5\\MSHist01\\index.dat"), std::string(510, '\0'));
  EXPECT_EQ(ReadBytes(Cache() + L"\\Content.IE5\\ABCD1234\\index.dat"), std::string(100, '\0'));
  EXPECT_EQ(ReadBytes(Cookies() + L"\\index.dat"), "");
  EXPECT_EQ(ReadBytes(Cache() + L"\\index.dat\\inside.txt"), "a folder named index.dat");
  EXPECT_EQ(ReadBytes(Cache() + L"\\Content.IE5\\ABCD1234\\page[1].htm"), "page");
  EXPECT_EQ(ReadBytes(Cookies() + L"\\user@site.txt"), "cookie");
  EXPECT_TRUE(view_.errors.empty());
}

// Names called index.dat that lead to a file elsewhere: a second hard link,
// a Unix symbolic link (not reported as a link under Wine) and a Windows
// symbolic link. The documents they lead to keep every byte; the real index
// files are still wiped.
TEST_F(InternetCleaner, IndexNamesLeadingElsewhereNeverWipeTheFileTheyLeadTo) {
  // All three targets hold the same 700-byte letter, and each must come through the run unchanged.
  TempFolder outside(L"kx-documents");
  const std::string letter(700, 'L');
  WriteBytes(outside / L"hard.txt", letter);
  WriteBytes(outside / L"unix.txt", letter);
  WriteBytes(outside / L"windows.txt", letter);
  MakeFolders(Cache() + L"\\Content.IE5\\HARD0001");
  ASSERT_TRUE(::CreateHardLinkW((Cache() + L"\\Content.IE5\\HARD0001\\index.dat").c_str(),
                                (outside / L"hard.txt").c_str(), nullptr));
  std::vector<std::wstring> unixLinks;
  // Unix symbolic links can be made only under Wine, so that case is added only there.
  if (test::RunningOnWine()) {
    MakeFolders(History() + L"\\History.IE5\\MSHist02");
    ASSERT_TRUE(test::MakeUnixSymlink(outside / L"unix.txt", History() + L"\\History.IE5\\MSHist02\\index.dat"));
    unixLinks.push_back(History() + L"\\History.IE5\\MSHist02\\index.dat");
  }
  MakeFolders(Cookies() + L"\\Low");
  // Creating the Windows link can fail without the right privilege. The run still goes ahead, and
  // a note is printed instead of a failure.
  const bool windowsLink =
      ::CreateSymbolicLinkW((Cookies() + L"\\Low\\index.dat").c_str(), (outside / L"windows.txt").c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;

  Run({1});
  // The Unix links are removed through RemoveUnixLink right after the run. Deleting them by name
  // would reach the target, as the comment in the next test says.
  for (const auto& link : unixLinks) test::RemoveUnixLink(link);

  EXPECT_EQ(ReadBytes(outside / L"hard.txt"), letter) << "through the hard link";
  EXPECT_EQ(ReadBytes(outside / L"unix.txt"), letter) << "through the Unix symbolic link";
  EXPECT_EQ(ReadBytes(outside / L"windows.txt"), letter) << "through the Windows symbolic link";
  if (!windowsLink) std::printf("note: no Windows symbolic link could be made here\n");
  // The genuine index files beside the links are still zeroed, so refusing the links did not stop
  // the wipe.
  EXPECT_EQ(ReadBytes(History() + L"\\index.dat"), std::string(1000, '\0'));
  EXPECT_EQ(ReadBytes(Cache() + L"\\Content.IE5\\ABCD1234\\index.dat"), std::string(100, '\0'));
  EXPECT_TRUE(view_.errors.empty());
}

// The file the finder checked is the file that is wiped: a name swapped for
// a link to a document between the check and the wipe reaches nothing. (Wine
// reopens a file by its first name, so there the checked file is left alone.)
TEST_F(InternetCleaner, TheWipeWorksOnTheCheckedFileEvenWhenItsNameIsSwapped) {
  // In each round the handler renames the checked index.dat to moved.dat and puts a link to the
  // document under the old name. Only then does it call FindSFileFileMatch with the finder's own
  // handle.
  TempFolder outside(L"kx-documents");
  const std::wstring document = outside / L"document.txt";
  const std::wstring index = History() + L"\\index.dat";
  const std::wstring moved = History() + L"\\moved.dat";
  enum class Swap { HardLink, UnixLink };
  for (Swap swap : {Swap::HardLink, Swap::UnixLink}) {
    SCOPED_TRACE(swap == Swap::HardLink ? "hard link" : "Unix symbolic link");
    if (swap == Swap::UnixLink && !test::RunningOnWine()) continue;
    WriteBytes(document, "the user's letter");
    WriteBytes(index, std::string(1000, 'h'));
    FileFinder finder;
    finder.FileName = L"index.dat";
    finder.Location = History();
    int calls = 0;
    finder.OnFileMatch = [&](const std::wstring& folder, const WIN32_FIND_DATAW& data, HANDLE file) {
      // Only the top-level History index.dat triggers the swap. The MSHist01 match returns without
      // a wipe, so calls must end at 1.
      if (folder + data.cFileName != index) return;
      ++calls;
      // REPLACE_EXISTING lets the second round overwrite the moved.dat left by the first.
      ASSERT_TRUE(::MoveFileExW(index.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
      if (swap == Swap::HardLink) {
        ASSERT_TRUE(::CreateHardLinkW(index.c_str(), document.c_str(), nullptr));
      } else {
        ASSERT_TRUE(test::MakeUnixSymlink(document, index));
      }
      FindSFileFileMatch(folder, data, file);
    };
    finder.Execute();
    // Under Wine deleting a Unix symbolic link by name deletes its target.
    if (swap == Swap::UnixLink)
      test::RemoveUnixLink(index);
    else
      ::DeleteFileW(index.c_str());
    // The document keeps its text, which shows the wipe never followed the new name.
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(ReadBytes(document), "the user's letter");
    if (!test::RunningOnWine()) {
      // Outside Wine, moved.dat holds zeros, which shows the wipe went through the handle of the
      // file that was checked.
      EXPECT_EQ(ReadBytes(moved), std::string(1000, '\0')) << "the checked file itself is wiped";
    }
  }
}

// Items 2 and 4 leave the Cache and History folders in place but empty. Cookies and TypedURLs,
// which belong to other items, are untouched.
TEST_F(InternetCleaner, CacheAndHistoryFoldersAreEmptiedAndKept) {
  Run({2, 4});
  EXPECT_TRUE(Exists(Cache()));
  EXPECT_TRUE(Exists(History()));
  EXPECT_TRUE(Snapshot(Cache()).empty());
  EXPECT_TRUE(Snapshot(History()).empty());
  EXPECT_EQ(ReadBytes(Cookies() + L"\\user@site.txt"), "cookie");
  EXPECT_EQ(KeyCounts(kTypedUrls), std::make_pair(DWORD{1}, DWORD{2}));
}

// Item 3 deletes the IntelliForms key, then calls the probe library, which counts one call and
// records that the key was already gone.
TEST_F(InternetCleaner, FormDataIsGoneAndTheLibraryCalledAfterwards) {
  Run({3});
  EXPECT_FALSE(KeyExists(kIntelliForms));
  EXPECT_EQ(ProbeCalls(), L"1");
  wchar_t formsGone[4] = L"";
  ::GetEnvironmentVariableW(L"KX_NTAMK_FORMS_GONE", formsGone, 4);
  EXPECT_STREQ(formsGone, L"1") << "the key was deleted before the library was called";
  // A later run loads it again and calls it again.
  RunInternetClean(view_, context_);
  // Item 3 stays ticked, so the second run calls the library again and the count reaches 2.
  EXPECT_EQ(ProbeCalls(), L"2");
  EXPECT_TRUE(view_.errors.empty());
}

// The program folder is set in turn to an empty folder, a folder whose NTAMK.dll is not a library,
// kNoExportDir, and a path without its trailing backslash. Each time the key is still deleted, no
// error is shown, and the probe is never called.
TEST_F(InternetCleaner, FormDataIsGoneWithoutAUsableLibraryAndSilently) {
  TempFolder noLibrary(L"kx-app"), badLibrary(L"kx-app");
  WriteBytes(badLibrary / L"NTAMK.dll", "MZ this is not a library");
  for (const std::wstring& folder :
       {noLibrary.Path() + L"\\", badLibrary.Path() + L"\\", kNoExportDir + L"\\", noLibrary.Path()}) {
    // The key is put back before each round so each run has something to delete.
    test::SetString(kIntelliForms + L"\\Storage2", L"hash", L"data");
    context_.appFolder = folder;
    Run({3});
    EXPECT_FALSE(KeyExists(kIntelliForms)) << std::string(folder.begin(), folder.end());
  }
  EXPECT_EQ(ProbeCalls(), L"");
  EXPECT_TRUE(view_.errors.empty());
}

// With the current directory on the probe's folder, an empty program folder, an empty real folder
// and ".\\" must all leave the probe uncalled.
TEST_F(InternetCleaner, LibraryIsLoadedFromTheProgramFolderOnly) {
  // The probe sits in the current folder; the program folder is empty or not given.
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ::SetCurrentDirectoryW(kProbeDir.c_str());
  TempFolder empty(L"kx-app");
  for (const std::wstring& folder : {std::wstring(), empty.Path() + L"\\", std::wstring(L".\\")}) {
    context_.appFolder = folder;
    Run({3});
  }
  ::SetCurrentDirectoryW(saved);
  EXPECT_EQ(ProbeCalls(), L"");
}

// With ntFamily false, item 3 keeps the key and skips the library.
TEST_F(InternetCleaner, FormDataIsKeptOutsideTheNtFamily) {
  context_.ntFamily = false;
  Run({3});
  EXPECT_EQ(KeyCounts(kIntelliForms), std::make_pair(DWORD{1}, DWORD{1}));
  EXPECT_EQ(ProbeCalls(), L"");
  // The machine really is NT-family, so the skip can only come from the context flag.
  EXPECT_TRUE(IsNtFamily());
}

// The three Shell Folders values are first set empty, then removed. The current directory holds
// index files and other files, so any fallback to it would change the snapshot.
TEST_F(InternetCleaner, EmptyOrMissingShellFoldersTouchNothing) {
  // The current folder is where an empty name would fall back to.
  TempFolder current(L"kx-current");
  WriteBytes(current / L"index.dat", std::string(300, 'i'));
  MakeFolders(current / L"sub");
  WriteBytes(current / L"sub\\index.dat", std::string(20, 's'));
  WriteBytes(current / L"file.txt", "f");
  const auto currentBefore = Snapshot(current.Path());
  const auto testFoldersBefore = Snapshot(root_.Path());
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ::SetCurrentDirectoryW(current.Path().c_str());

  for (bool remove : {false, true}) {
    for (const wchar_t* name : test::ShellFoldersOverride::kNames) {
      if (remove)
        shellFolders_.Remove(name);
      else
        shellFolders_.Set(name, L"");
    }
    view_.calls.clear();
    Run({1, 2, 4});
    EXPECT_EQ(Snapshot(current.Path()), currentBefore);
    EXPECT_EQ(Snapshot(root_.Path()), testFoldersBefore);
    EXPECT_TRUE(view_.errors.empty());
    // Even with nothing to clean, the gauge still reaches its last step of 5.
    EXPECT_EQ(view_.gaugeValue, 5);
  }
  // A missing cache value yields an empty folder name.
  EXPECT_EQ(GetDirCache(), L"");
  ::SetCurrentDirectoryW(saved);
}

// The MSHist01 index file is held with read sharing only, so wiping it fails in the middle of item
// 1.
TEST_F(InternetCleaner, LockedIndexFileShowsTheErrorAndLeavesTheButtonEnabled) {
  const std::wstring locked = History() + L"\\History.IE5\\MSHist01\\index.dat";
  HANDLE holder = ::CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Run({0, 1, 2, 3, 4});
  ::CloseHandle(holder);

  ASSERT_EQ(view_.errors.size(), 1u);
  // The message spells the name "Index.dat", while the file on disk is "index.dat".
  const std::wstring prefix = L"Cannot open file \"" + History() + L"\\History.IE5\\MSHist01\\Index.dat\". ";
  EXPECT_EQ(view_.errors[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(view_.errors[0].size(), prefix.size());
  EXPECT_TRUE(view_.buttonEnabled);
  EXPECT_EQ(view_.calls.back(), "enable");
  // The run stops at gauge 1 after a single pause. The button is still re-enabled as the very last
  // call.
  EXPECT_EQ(view_.gaugeValue, 1) << "the sequence ends inside item 1";
  EXPECT_EQ(view_.pauses.size(), 1u);
  // Item 0 ran, the files before the locked one in search order were wiped,
  // and nothing after it ran.
  EXPECT_EQ(KeyCounts(kTypedUrls), std::make_pair(DWORD{0}, DWORD{0}));
  // History's top-level index.dat is found before its subfolders, so it is zeroed. The Cache
  // index, items 2 and 3, and the page file are never reached.
  EXPECT_EQ(ReadBytes(History() + L"\\index.dat"), std::string(1000, '\0'));
  EXPECT_EQ(ReadBytes(locked), std::string(510, 'm'));
  EXPECT_EQ(ReadBytes(Cache() + L"\\Content.IE5\\ABCD1234\\index.dat"), std::string(100, 'c'));
  EXPECT_TRUE(KeyExists(kIntelliForms));
  EXPECT_EQ(ReadBytes(Cache() + L"\\Content.IE5\\ABCD1234\\page[1].htm"), "page");
}

// With all five items ticked, each one's effect shows with no error. The gauge ends at 5 and the
// button ends enabled.
TEST_F(InternetCleaner, AllItemsTogether) {
  Run({0, 1, 2, 3, 4});
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(KeyCounts(kTypedUrls), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_FALSE(KeyExists(kIntelliForms));
  EXPECT_TRUE(Snapshot(Cache()).empty());
  EXPECT_TRUE(Snapshot(History()).empty());
  EXPECT_EQ(ReadBytes(Cookies() + L"\\index.dat"), "");
  EXPECT_EQ(ReadBytes(Cookies() + L"\\user@site.txt"), "cookie");
  EXPECT_EQ(view_.gaugeValue, 5);
  EXPECT_TRUE(view_.buttonEnabled);
}

}  // namespace
}  // namespace kx
