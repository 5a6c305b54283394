// The clean-up on real profiles of today's browsers in the prefix: what each
// box removes from Chromium-family and Firefox profiles, that passwords,
// cookies, bookmarks, cards, addresses, settings and extensions stay byte for
// byte or row for row, that the databases open cleanly afterwards, that a
// running browser is left alone, and that a profile that is a link is not
// followed.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "BrowserProfileFixture.h"
#include "CleanerTestSupport.h"
#include "cleaner/InternetCleaner.h"
#include "cleaner/ProfilesIni.h"
#include "TempTree.h"

namespace kx {
namespace {

using namespace test::browsers;
using test::TempFolder;
using Strings = std::vector<std::string>;

struct SummaryView : CleanView {
  std::array<bool, kCleanItemCount> checked{};
  std::wstring summary;
  std::vector<std::wstring> errors;
  bool IsItemChecked(int index) const override { return checked.at(static_cast<size_t>(index)); }
  void SetCleanBtnEnabled(bool) override {}
  void SetGaugeMax(int) override {}
  void SetGaugeValue(int) override {}
  void ProcessMessages() override {}
  void Pause(unsigned) override {}
  void ReportError(const std::wstring& text) override { errors.push_back(text); }
  void ShowSummary(const std::wstring& text) override { summary = text; }
};

const wchar_t kUnicodeName[] = L"J\u00fcrgen \u041f\u0440\u043e\u0444\u0438\u043b\u044c";
const wchar_t kUnicodeFolder[] = L"zz91.J\u00fcrgen-\u041f\u0440\u043e\u0444\u0438\u043b\u044c";

class BrowserClean : public ::testing::Test {
 public:
  void SetUp() override {
    // The old browser's folders point at empty test folders.
    for (const wchar_t* name : test::ShellFoldersOverride::kNames) {
      test::MakeFolders(root_ / name);
      shellFolders_.Set(name, root_ / name);
    }
    MakeChromiumProfile(ChromeProfile(L"Default"), ChromeProfile(L"Default"));
    MakeChromiumProfile(ChromeProfile(L"Profile 3"), ChromeProfile(L"Profile 3"));
    MakeChromiumProfile(EdgeProfile(), EdgeProfile());
    WriteProfilesIni(Firefox(), {{L"default-release", L"Profiles/ab12.default-release"},
                                 {kUnicodeName, std::wstring(L"Profiles/") + kUnicodeFolder}});
    for (const std::wstring& folder : {std::wstring(L"ab12.default-release"), std::wstring(kUnicodeFolder)})
      MakeFirefoxProfile(FirefoxProfile(folder), FirefoxLocal(folder));
    context_.browserRoots = BrowserRoots{Local(), Roaming()};
  }

  std::wstring Local() const { return root_ / L"Local"; }
  std::wstring Roaming() const { return root_ / L"Roaming"; }
  std::wstring ChromeData() const { return Local() + L"\\Google\\Chrome\\User Data"; }
  std::wstring ChromeProfile(const std::wstring& name) const { return ChromeData() + L"\\" + name; }
  std::wstring EdgeProfile() const { return Local() + L"\\Microsoft\\Edge\\User Data\\Default"; }
  std::wstring Firefox() const { return Roaming() + L"\\Mozilla\\Firefox"; }
  std::wstring FirefoxProfile(const std::wstring& folder) const { return Firefox() + L"\\Profiles\\" + folder; }
  std::wstring FirefoxLocal(const std::wstring& folder) const {
    return Local() + L"\\Mozilla\\Firefox\\Profiles\\" + folder;
  }
  std::vector<std::wstring> ChromiumProfiles() const {
    return {ChromeProfile(L"Default"), ChromeProfile(L"Profile 3"), EdgeProfile()};
  }
  std::vector<std::wstring> FirefoxProfiles() const {
    return {FirefoxProfile(L"ab12.default-release"), FirefoxProfile(kUnicodeFolder)};
  }

  // The files that are never touched, whatever is ticked: their bytes.
  std::map<std::wstring, std::string> KeptFiles() const {
    std::map<std::wstring, std::string> kept;
    for (const std::wstring& p : ChromiumProfiles())
      for (const wchar_t* name : {L"Login Data", L"Network\\Cookies", L"Bookmarks", L"Preferences",
                                  L"Extensions\\abcdef\\1.0\\manifest.json"})
        kept[p + L"\\" + name] = test::ReadBytes(p + L"\\" + name);
    for (const std::wstring& p : FirefoxProfiles())
      for (const wchar_t* name :
           {L"key4.db", L"cookies.sqlite", L"logins.json", L"prefs.js", L"extensions\\addon@example.xpi"})
        kept[p + L"\\" + name] = test::ReadBytes(p + L"\\" + name);
    return kept;
  }
  // The rows that are never touched in the databases shared with what goes.
  std::map<std::wstring, Strings> KeptRows() const {
    std::map<std::wstring, Strings> kept;
    for (const std::wstring& p : ChromiumProfiles())
      for (const char* table : {"credit_cards", "addresses", "keywords"})
        kept[p + L" " + Widen(table)] = Rows(p + L"\\Web Data", std::string("SELECT * FROM ") + table);
    for (const std::wstring& p : FirefoxProfiles()) {
      kept[p + L" bookmarks"] = Rows(p + L"\\places.sqlite", "SELECT * FROM moz_bookmarks");
      kept[p + L" bookmarked places"] = Rows(
          p + L"\\places.sqlite", "SELECT id, url, title FROM moz_places WHERE id IN (SELECT fk FROM moz_bookmarks)");
    }
    return kept;
  }
  static std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

  void Run(std::initializer_list<int> items) {
    for (int item : items) view_.checked[static_cast<size_t>(item)] = true;
    RunInternetClean(view_, context_);
  }
  void ExpectEveryDatabaseOpensCleanly() {
    for (const std::wstring& p : ChromiumProfiles())
      for (const wchar_t* db : {L"History", L"Shortcuts", L"Web Data", L"Login Data"})
        EXPECT_TRUE(Intact(p + L"\\" + db)) << test::browsers::Utf8(p + L"\\" + db);
    for (const std::wstring& p : FirefoxProfiles())
      for (const wchar_t* db : {L"places.sqlite", L"formhistory.sqlite", L"key4.db"})
        EXPECT_TRUE(Intact(p + L"\\" + db)) << test::browsers::Utf8(p + L"\\" + db);
  }

  TempFolder root_{L"kx-browsers"};
  test::ShellFoldersOverride shellFolders_;
  SummaryView view_;
  CleanContext context_;
};

// Each box alone on three Chromium profiles (two browsers) and two Firefox
// profiles, one with a unicode name: its own traces go, everything else stays.
TEST_F(BrowserClean, EachBoxRemovesItsTracesAndKeepsEverythingElse) {
  struct Case {
    int item;
    std::function<void(BrowserClean&)> check;
    const wchar_t* summary;
  };
  const Case cases[] = {
      {0,
       [](BrowserClean& t) {
         for (const std::wstring& p : t.ChromiumProfiles()) {
           EXPECT_EQ(Rows(p + L"\\History", "SELECT id, typed_count FROM urls"), (Strings{"1|0", "2|0"}));
           EXPECT_EQ(Count(p + L"\\History", "keyword_search_terms"), 0u);
           EXPECT_EQ(Count(p + L"\\Shortcuts", "omni_box_shortcuts"), 0u);
           EXPECT_EQ(Count(p + L"\\History", "visits"), 3u) << "history stays";
         }
         for (const std::wstring& p : t.FirefoxProfiles()) {
           EXPECT_EQ(Rows(p + L"\\places.sqlite", "SELECT id, typed, visit_count FROM moz_places"),
                     (Strings{"1|0|5", "2|0|1", "3|0|2"}));
           EXPECT_EQ(Count(p + L"\\places.sqlite", "moz_inputhistory"), 0u);
           EXPECT_EQ(Count(p + L"\\places.sqlite", "moz_historyvisits"), 3u);
         }
       },
       // Per Chromium profile: one typed count, one search term, one shortcut;
       // per Firefox profile: two typed flags and one typed input.
       L"Removed 0 files (0.0 MB) and 15 history and form entries."},
      {1,
       [](BrowserClean& t) {
         for (const std::wstring& p : t.ChromiumProfiles()) {
           EXPECT_FALSE(test::Exists(p + L"\\Visited Links"));
           EXPECT_EQ(Count(p + L"\\History", "visited_links"), 0u);
           EXPECT_EQ(Count(p + L"\\History", "urls"), 2u);
         }
       },
       L"Removed 3 files (0.1 MB) and 3 history and form entries."},
      {2,
       [](BrowserClean& t) {
         for (const std::wstring& p : t.ChromiumProfiles())
           for (const wchar_t* cache : {L"Cache", L"Code Cache", L"GPUCache"}) {
             EXPECT_TRUE(test::Exists(p + L"\\" + cache)) << "the cache folder itself stays";
             EXPECT_EQ(Tree(p + L"\\" + cache).size(), 0u);
           }
         for (const wchar_t* folder : {L"ab12.default-release", kUnicodeFolder})
           for (const wchar_t* cache : {L"cache2", L"startupCache"})
             EXPECT_EQ(Tree(t.FirefoxLocal(folder) + L"\\" + cache).size(), 0u);
         EXPECT_EQ(Count(t.ChromeProfile(L"Default") + L"\\History", "urls"), 2u);
       },
       // 3 x 6 + 2 x 4 files of 0.125 MB.
       L"Removed 26 files (3.3 MB) and 0 history and form entries."},
      {3,
       [](BrowserClean& t) {
         for (const std::wstring& p : t.ChromiumProfiles()) EXPECT_EQ(Count(p + L"\\Web Data", "autofill"), 0u);
         for (const std::wstring& p : t.FirefoxProfiles())
           EXPECT_EQ(Count(p + L"\\formhistory.sqlite", "moz_formhistory"), 0u);
       },
       L"Removed 0 files (0.0 MB) and 10 history and form entries."},
      {4,
       [](BrowserClean& t) {
         for (const std::wstring& p : t.ChromiumProfiles())
           for (const char* table : {"urls", "visits", "keyword_search_terms", "downloads", "downloads_url_chains"})
             EXPECT_EQ(Count(p + L"\\History", table), 0u) << table;
         for (const std::wstring& p : t.FirefoxProfiles()) {
           EXPECT_EQ(Count(p + L"\\places.sqlite", "moz_historyvisits"), 0u);
           // The bookmarked page stays, without its visits.
           EXPECT_EQ(
               Rows(p + L"\\places.sqlite", "SELECT id, url, title, visit_count, last_visit_date FROM moz_places"),
               (Strings{"3|https://wiki.example/Page|Wiki page|0|NULL"}));
           EXPECT_EQ(Count(p + L"\\places.sqlite", "moz_annos"), 0u) << "the download's record";
           EXPECT_EQ(Rows(p + L"\\places.sqlite", "SELECT host FROM moz_origins"), (Strings{"wiki.example"}));
           EXPECT_EQ(Count(p + L"\\places.sqlite", "moz_inputhistory"), 0u);
         }
       },
       // Chromium: 2 urls, 3 visits, 1 term, 1 download, 1 chain, 1 visited
       // link; Firefox: 3 visits, 1 input, 1 annotation, 2 places, 1 reset, 2 origins.
       L"Removed 0 files (0.0 MB) and 47 history and form entries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("box " + std::to_string(c.item));
    TearDown();
    test::RemoveTree(root_.Path());
    test::MakeFolders(root_.Path());
    SetUp();
    const auto keptFiles = KeptFiles();
    const auto keptRows = KeptRows();
    view_ = SummaryView{};
    Run({c.item});
    c.check(*this);
    EXPECT_EQ(KeptFiles(), keptFiles);
    EXPECT_EQ(KeptRows(), keptRows);
    ExpectEveryDatabaseOpensCleanly();
    EXPECT_EQ(view_.summary, c.summary);
    EXPECT_TRUE(view_.errors.empty());
  }
}

// Chromium's lock shared for reading (as Chromium holds it), Firefox's not
// shared at all: those browsers' folders stay exactly as they were, the page
// says so in plain words, and the browser that is not running is cleaned.
TEST_F(BrowserClean, RunningBrowsersAreSkippedWithTheirReasonAndLeftUntouched) {
  const std::wstring edgeData = Local() + L"\\Microsoft\\Edge\\User Data";
  PutFile(edgeData + L"\\lockfile", "");
  PutFile(FirefoxProfile(kUnicodeFolder) + L"\\parent.lock", "");
  UniqueFileHandle edgeLock(::CreateFileW((edgeData + L"\\lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  UniqueFileHandle firefoxLock(::CreateFileW((FirefoxProfile(kUnicodeFolder) + L"\\parent.lock").c_str(),
                                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(edgeLock && firefoxLock);
  const auto edgeBefore = Tree(edgeData);
  const auto firefoxBefore = Tree(Firefox());
  const auto firefoxLocalBefore = Tree(Local() + L"\\Mozilla");
  Run({0, 1, 2, 3, 4});
  EXPECT_EQ(Tree(edgeData), edgeBefore);
  EXPECT_EQ(Tree(Firefox()), firefoxBefore);
  EXPECT_EQ(Tree(Local() + L"\\Mozilla"), firefoxLocalBefore) << "a running Firefox's caches stay too";
  EXPECT_NE(view_.summary.find(L"Microsoft Edge was not cleaned because it is running. Edge may keep running in the "
                               L"background"),
            std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_NE(view_.summary.find(L"Mozilla Firefox was not cleaned because it is running. Close it and clean again."),
            std::wstring::npos);
  EXPECT_EQ(view_.summary.find(L"Google Chrome was not"), std::wstring::npos);
  EXPECT_EQ(Count(ChromeProfile(L"Default") + L"\\History", "urls"), 0u) << "Chrome is not running: cleaned";
  // Released, as a browser that has ended: the next clean takes it.
  edgeLock.reset();
  firefoxLock.reset();
  view_ = SummaryView{};
  Run({4});
  EXPECT_EQ(Count(EdgeProfile() + L"\\History", "urls"), 0u);
  EXPECT_EQ(Count(FirefoxProfile(kUnicodeFolder) + L"\\places.sqlite", "moz_historyvisits"), 0u);
}

// A profile folder, a cache folder and a database that are Unix symbolic
// links (seen by Windows programs as ordinary entries) lead outside: nothing
// there changes.
TEST_F(BrowserClean, ProfilesCachesAndDatabasesThatAreLinksAreNotFollowed) {
  if (!test::RunningOnWine()) GTEST_SKIP() << "Unix symbolic links exist only under Wine";
  TempFolder outside(L"kx-outside");
  MakeChromiumProfile(outside / L"profile", outside / L"profile");
  MakeChromiumProfile(outside / L"other", outside / L"other");
  const auto before = Tree(outside.Path());
  ASSERT_TRUE(test::MakeUnixSymlink(outside / L"profile", ChromeProfile(L"Profile 7")));
  test::RemoveTree(ChromeProfile(L"Default") + L"\\GPUCache");
  ASSERT_TRUE(test::MakeUnixSymlink(outside / L"other\\GPUCache", ChromeProfile(L"Default") + L"\\GPUCache"));
  ::DeleteFileW((ChromeProfile(L"Profile 3") + L"\\Web Data").c_str());
  ASSERT_TRUE(test::MakeUnixSymlink(outside / L"other\\Web Data", ChromeProfile(L"Profile 3") + L"\\Web Data"));
  Run({0, 1, 2, 3, 4});
  EXPECT_EQ(Tree(outside.Path()), before);
  EXPECT_EQ(Count(ChromeProfile(L"Default") + L"\\History", "urls"), 0u) << "the real profile is cleaned";
  EXPECT_EQ(Count(ChromeProfile(L"Default") + L"\\Web Data", "autofill"), 0u);
  test::RemoveUnixLink(ChromeProfile(L"Profile 7"));
  test::RemoveUnixLink(ChromeProfile(L"Default") + L"\\GPUCache");
  test::RemoveUnixLink(ChromeProfile(L"Profile 3") + L"\\Web Data");
}

}  // namespace
}  // namespace kx
