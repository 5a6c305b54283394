// The clean-up on real profiles of today's browsers in the prefix: what each
// box removes from Chromium-family and Firefox profiles, that passwords,
// cookies, bookmarks, cards, addresses, settings and extensions stay byte for
// byte or row for row, that the databases open cleanly afterwards, that a
// running browser is left alone, and that a profile that is a link is not
// followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "BrowserProfileFixture.h"
#include "CleanerTestSupport.h"
#include "cleaner/InternetCleaner.h"
#include "cleaner/JsonStrings.h"
#include "cleaner/ProfilesIni.h"
#include "TempTree.h"
#include "cleaner/SqliteDatabase.h"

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
       // per Firefox profile: two typed flags and one typed input. The files:
       // the empty write-ahead file reading places.sqlite for KeptRows left in
       // each Firefox profile, gone with the clean.
       L"Removed 2 files (0.0 MB) and 15 history and form entries."},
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
         for (const std::wstring& p : t.ChromiumProfiles()) {
           for (const char* table : {"urls", "visits", "keyword_search_terms", "downloads", "downloads_url_chains"})
             EXPECT_EQ(Count(p + L"\\History", table), 0u) << table;
           EXPECT_EQ(Count(p + L"\\Shortcuts", "omni_box_shortcuts"), 0u) << "the address bar's suggestions";
         }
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
       // link, 1 shortcut; Firefox: 3 visits, 1 input, 1 annotation, 2
       // places, 1 reset, 2 origins; the two empty write-ahead files as for box 0.
       L"Removed 2 files (0.0 MB) and 50 history and form entries."},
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
// "Erase Internet History Logs" also clears what the browser shows of the
// erased sites, as the browsers' own clearing of the whole history does:
// Chromium's new-tab tiles ("Top Sites"), the icons of pages that are gone
// (a bookmarked page keeps its icon) and the recently closed tabs, with the
// last session's open tabs kept; Firefox's icons of pages no longer in
// places.sqlite, and the kept pages' frecency marked to be worked out again.
TEST_F(BrowserClean, HistoryAlsoClearsWhatTheBrowserShowsOfTheErasedSites) {
  const std::wstring chrome = ChromeProfile(L"Default");
  ASSERT_EQ(Sql(chrome + L"\\Top Sites",
                "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta VALUES('version','5');"
                "CREATE TABLE top_sites(url TEXT NOT NULL PRIMARY KEY, url_rank INTEGER NOT NULL, title TEXT);"
                "INSERT INTO top_sites VALUES('https://news.example/',0,'News'),('https://shop.example/a',1,'Shop');"),
            "");
  ASSERT_EQ(Sql(chrome + L"\\Favicons",
                "CREATE TABLE favicons(id INTEGER PRIMARY KEY, url TEXT, icon_type INTEGER);"
                "CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY, icon_id INTEGER, image_data BLOB);"
                "CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
                "INSERT INTO favicons VALUES(1,'https://news.example/i.png',1),(2,'https://shop.example/i.png',1);"
                "INSERT INTO favicon_bitmaps VALUES(1,1,x'01'),(2,2,x'02');"
                "INSERT INTO icon_mapping VALUES(1,'https://news.example/',1),(2,'https://shop.example/a',2);"),
            "");
  ASSERT_EQ(Sql(chrome + L"\\Network Action Predictor",
                "CREATE TABLE network_action_predictor(id TEXT PRIMARY KEY, user_text TEXT, url TEXT);"
                "CREATE TABLE resource_prefetch_predictor_origin(key TEXT PRIMARY KEY, proto BLOB);"
                "INSERT INTO network_action_predictor VALUES('1','sho','https://shop.example/a');"
                "INSERT INTO resource_prefetch_predictor_origin VALUES('shop.example',x'01');"),
            "");
  PutFile(chrome + L"\\Sessions\\Session_13399999999999999", "an older session");
  PutFile(chrome + L"\\Sessions\\Session_13400000000000000", "open tabs");
  PutFile(chrome + L"\\Sessions\\Tabs_13400000000000000", "closed tabs");
  const std::wstring firefox = FirefoxProfile(L"ab12.default-release");
  for (const wchar_t* name :
       {L"sessionstore.jsonlz4", L"sessionstore-backups\\recovery.jsonlz4", L"sessionstore-backups\\recovery.baklz4",
        L"sessionstore-backups\\previous.jsonlz4", L"sessionstore-backups\\upgrade.jsonlz4-20260101000000"})
    PutFile(firefox + L"\\" + name, "session");
  ASSERT_EQ(Sql(firefox + L"\\places.sqlite",
                "ALTER TABLE moz_places ADD COLUMN frecency INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE moz_places ADD COLUMN recalc_frecency INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE moz_places ADD COLUMN recalc_alt_frecency INTEGER NOT NULL DEFAULT 0;"
                "UPDATE moz_places SET frecency = 2000 * id;"),
            "");
  ASSERT_EQ(Sql(firefox + L"\\favicons.sqlite",
                "PRAGMA journal_mode=WAL;"
                "CREATE TABLE moz_icons(id INTEGER PRIMARY KEY, icon_url TEXT, root INTEGER, data BLOB);"
                "CREATE TABLE moz_pages_w_icons(id INTEGER PRIMARY KEY, page_url TEXT NOT NULL);"
                "CREATE TABLE moz_icons_to_pages(page_id INTEGER, icon_id INTEGER, PRIMARY KEY(page_id, icon_id));"
                "INSERT INTO moz_icons VALUES(1,'https://news.example/i.png',0,x'01'),"
                " (2,'https://wiki.example/i.png',0,x'02'),(3,'https://shop.example/favicon.ico',1,x'03');"
                "INSERT INTO moz_pages_w_icons VALUES(1,'https://news.example/'),(2,'https://wiki.example/Page'),"
                " (3,'https://shop.example/a');"
                "INSERT INTO moz_icons_to_pages VALUES(1,1),(2,2),(3,3);"),
            "");
  const auto keptFiles = KeptFiles();
  const auto keptRows = KeptRows();

  Run({4});
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(view_.summary.find(L"Not cleaned"), std::wstring::npos) << test::browsers::Utf8(view_.summary);
  EXPECT_EQ(Rows(chrome + L"\\Top Sites", "SELECT url FROM top_sites"), Strings{});
  for (const char* table : {"network_action_predictor", "resource_prefetch_predictor_origin"})
    EXPECT_EQ(Count(chrome + L"\\Network Action Predictor", table), 0u) << table;
  EXPECT_EQ(Rows(chrome + L"\\Top Sites", "SELECT value FROM meta"), Strings{"5"}) << "kept, not made anew";
  // The bookmarked page keeps its icon; the other page's icon goes with it.
  EXPECT_EQ(Rows(chrome + L"\\Favicons", "SELECT page_url, icon_id FROM icon_mapping"),
            Strings{"https://news.example/|1"});
  EXPECT_EQ(Rows(chrome + L"\\Favicons", "SELECT id FROM favicons"), Strings{"1"});
  EXPECT_EQ(Rows(chrome + L"\\Favicons", "SELECT icon_id FROM favicon_bitmaps"), Strings{"1"});
  auto gone = [](const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; };
  EXPECT_TRUE(gone(chrome + L"\\Sessions\\Tabs_13400000000000000"));
  EXPECT_TRUE(gone(chrome + L"\\Sessions\\Session_13399999999999999"));
  EXPECT_EQ(test::ReadBytes(chrome + L"\\Sessions\\Session_13400000000000000"), "open tabs");
  // Firefox: the last session stays, as left cleanly or by a crash; copies of older ones go.
  EXPECT_EQ(test::ReadBytes(firefox + L"\\sessionstore.jsonlz4"), "session");
  EXPECT_EQ(test::ReadBytes(firefox + L"\\sessionstore-backups\\recovery.jsonlz4"), "session");
  for (const wchar_t* name : {L"recovery.baklz4", L"previous.jsonlz4", L"upgrade.jsonlz4-20260101000000"})
    EXPECT_TRUE(gone(firefox + L"\\sessionstore-backups\\" + name)) << test::browsers::Utf8(name);
  // The bookmarked wiki page stays, with its icon; the others lose theirs,
  // the site's own icon included.
  EXPECT_EQ(Rows(firefox + L"\\favicons.sqlite", "SELECT page_url FROM moz_pages_w_icons"),
            Strings{"https://wiki.example/Page"});
  EXPECT_EQ(Rows(firefox + L"\\favicons.sqlite", "SELECT id FROM moz_icons"), Strings{"2"});
  EXPECT_EQ(Rows(firefox + L"\\favicons.sqlite", "SELECT page_id, icon_id FROM moz_icons_to_pages"), Strings{"2|2"});
  EXPECT_EQ(Rows(firefox + L"\\places.sqlite",
                 "SELECT url, visit_count, frecency, recalc_frecency, recalc_alt_frecency FROM moz_places"),
            Strings{"https://wiki.example/Page|0|6000|1|1"});
  EXPECT_TRUE(Intact(chrome + L"\\Top Sites"));
  EXPECT_TRUE(Intact(chrome + L"\\Favicons"));
  EXPECT_TRUE(Intact(firefox + L"\\favicons.sqlite"));
  EXPECT_EQ(KeptFiles(), keptFiles);
  EXPECT_EQ(KeptRows(), keptRows);
}

// When places.sqlite cannot be cleaned, Firefox's icons stay with it: the
// icons of pages still in the history are not taken from them.
TEST_F(BrowserClean, FirefoxIconsStayWhenItsHistoryCouldNotBeCleaned) {
  const std::wstring firefox = FirefoxProfile(L"ab12.default-release");
  ASSERT_EQ(Sql(firefox + L"\\favicons.sqlite",
                "CREATE TABLE moz_pages_w_icons(id INTEGER PRIMARY KEY, page_url TEXT NOT NULL);"
                "INSERT INTO moz_pages_w_icons VALUES(1,'https://news.example/');"),
            "");
  PlantHotJournal(firefox + L"\\places.sqlite", firefox + L"\\places.sqlite-mj01");
  const std::string icons = test::ReadBytes(firefox + L"\\favicons.sqlite");
  Run({4});
  EXPECT_NE(view_.summary.find(L"places.sqlite: " + std::wstring(kUncleanJournalText)), std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_EQ(test::ReadBytes(firefox + L"\\favicons.sqlite"), icons);
}

// The addresses of a bookmarks file, read without building the document.
TEST(JsonStrings, ListsTheValuesOfOneMemberNameAtAnyDepth) {
  const std::string json =
      "{\"roots\": {\"bookmark_bar\": {\"children\": [ {\"name\": \"url\", \"type\": \"url\",\n"
      "  \"url\" : \"https://a.example/?q=\\\"x\\\"\\u00e9\\ud83d\\ude00\\/\"},"
      " {\"url\": 5, \"children\": [{\"url\": \"https://b.example/\"}]}]}}, \"url\": \"https://c.exa";
  EXPECT_EQ(JsonStringsNamed(json, "url"),
            (Strings{"https://a.example/?q=\"x\"\xc3\xa9\xf0\x9f\x98\x80/", "https://b.example/"}));
  EXPECT_EQ(JsonStringsNamed("", "url"), Strings{});
  EXPECT_EQ(JsonStringsNamed("{\"url\": \"bad \\q escape\"}", "url"), Strings{});
}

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

// A side file SQLite would open or create beside a database, put there as a
// second name of a document outside the profile (or, under Wine, as a Unix
// symbolic link to it): the document keeps every byte, the name stays in the
// profile, the database is left as it was, and the summary says why.
TEST_F(BrowserClean, SideFilesThatAreLinksLeaveTheirDatabaseAlone) {
  TempFolder outside(L"kx-outside");
  struct Case {
    const char* name;
    std::wstring database;
    const wchar_t* suffix;
    bool symlink;
    bool emptyDocument;
  };
  const std::wstring chrome = ChromeProfile(L"Default"), firefox = FirefoxProfile(L"ab12.default-release");
  const Case cases[] = {
      {"Firefox -shm", firefox + L"\\places.sqlite", L"-shm", false, false},
      {"Firefox -wal", firefox + L"\\places.sqlite", L"-wal", false, false},
      {"Chrome -journal", chrome + L"\\History", L"-journal", false, false},
      {"Chrome -journal, empty document", chrome + L"\\History", L"-journal", false, true},
      {"Chrome -wal as a symbolic link", chrome + L"\\History", L"-wal", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.symlink && !test::RunningOnWine()) continue;
    const std::wstring document = outside / L"report.doc";
    const std::string content = c.emptyDocument ? std::string() : "Quarterly report\r\n" + std::string(70000, 'r');
    PutFile(document, content);
    const std::wstring link = c.database + c.suffix;
    ::DeleteFileW(link.c_str());
    if (c.symlink)
      ASSERT_TRUE(test::MakeUnixSymlink(document, link));
    else
      ASSERT_TRUE(::CreateHardLinkW(link.c_str(), document.c_str(), nullptr));
    // Compared as bytes: reading a write-ahead database through SQLite here
    // would itself open its "-shm" file.
    const std::string database = test::ReadBytes(c.database);
    view_ = SummaryView{};
    Run({4});
    EXPECT_EQ(test::ReadBytes(document), content);
    EXPECT_TRUE(test::Exists(link)) << "the name stays in the profile";
    EXPECT_EQ(test::ReadBytes(c.database), database) << "the database is left as it was";
    const std::wstring fileName = c.database.substr(c.database.find_last_of(L'\\') + 1);
    EXPECT_NE(view_.summary.find(L", " + fileName + L": " + fileName + c.suffix +
                                 L" is not an ordinary file of the profile; left as it is"),
              std::wstring::npos)
        << test::browsers::Utf8(view_.summary);
    if (c.symlink)
      test::RemoveUnixLink(link);
    else
      ::DeleteFileW(link.c_str());
    ::DeleteFileW(document.c_str());
  }
}

// A hot journal left in a profile naming a file of the user's as its
// super-journal: the journal is not played back, the file stays, the database
// and the journal are left as they were, and the summary says what to do.
TEST_F(BrowserClean, AJournalLeftInTheProfileIsNeverPlayedBack) {
  TempFolder documents(L"kx-documents");
  const std::wstring todo = documents / L"todo.txt";
  // SQLite reads the file as a list of journal names; it deletes it once none
  // of them is a journal that still names it (text without line breaks).
  PutFile(todo, "buy milk");
  const std::wstring history = ChromeProfile(L"Default") + L"\\History";
  PlantHotJournal(history, todo);
  const std::string journal = test::ReadBytes(history + L"-journal");
  const std::string database = test::ReadBytes(history);
  Run({0, 1, 4});
  EXPECT_EQ(test::ReadBytes(todo), "buy milk");
  EXPECT_EQ(test::ReadBytes(history + L"-journal"), journal);
  EXPECT_EQ(test::ReadBytes(history), database);
  EXPECT_NE(view_.summary.find(L"Not cleaned: Google Chrome (Default), History: in use or not closed cleanly; open "
                               L"the browser once and clean again"),
            std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_EQ(Count(ChromeProfile(L"Profile 3") + L"\\History", "visits"), 0u) << "the other profile is cleaned";
}

// The same two files put in place after the clean looked (as a program racing
// it would): the connection itself refuses them as SQLite opens them, so a
// document behind a journal's name and a file a journal names both stay.
TEST_F(BrowserClean, TheConnectionRefusesSideFilesThatAppearAfterTheCheck) {
  TempFolder outside(L"kx-outside");
  const std::wstring document = outside / L"video.mp4", todo = outside / L"todo.txt";
  const std::string content = "\x00\x00\x00\x18" + std::string("ftypmp42") + std::string(50000, 'v');
  PutFile(document, content);
  PutFile(todo, "buy milk");
  const std::wstring history = ChromeProfile(L"Default") + L"\\History";
  const std::wstring webData = ChromeProfile(L"Default") + L"\\Web Data";
  ASSERT_TRUE(::CreateHardLinkW((history + L"-journal").c_str(), document.c_str(), nullptr));
  PlantHotJournal(webData, todo);
  const std::string historyBytes = test::ReadBytes(history), webDataBytes = test::ReadBytes(webData);
  WalkFolder folder;
  ASSERT_TRUE(OpenPlainFolder(ChromeProfile(L"Default"), folder));
  struct Case {
    const wchar_t* file;
    const char* deletion;
    const wchar_t* refusal;
  } cases[] = {
      {L"History", "DELETE FROM urls", L"History-journal is not an ordinary file of the profile; left as it is"},
      {L"Web Data", "DELETE FROM autofill", kUncleanJournalText}};
  for (const Case& c : cases) {
    SqliteDatabase db(folder, c.file);
    EXPECT_EQ(db.Check(true), SqliteDatabase::Health::Refused);
    EXPECT_EQ(db.Error(), c.refusal);
    EXPECT_FALSE(db.Execute(c.deletion));
  }
  EXPECT_EQ(test::ReadBytes(document), content);
  EXPECT_EQ(test::ReadBytes(todo), "buy milk");
  EXPECT_EQ(test::ReadBytes(history), historyBytes);
  EXPECT_EQ(test::ReadBytes(webData), webDataBytes);
}

// What a browser's database holds beside its rows never runs: a trigger that
// empties the cards when form entries go, a view, a deeply nested expression
// (which once overflowed the stack). The first is cleaned and keeps its cards;
// the one whose schema SQLite cannot read is left as damaged.
TEST_F(BrowserClean, WhatTheDatabaseHoldsBesideItsRowsNeverRuns) {
  const std::wstring webData = ChromeProfile(L"Default") + L"\\Web Data";
  ASSERT_EQ(Sql(webData,
                "CREATE TRIGGER forget_cards AFTER DELETE ON autofill BEGIN DELETE FROM credit_cards; "
                "DELETE FROM addresses; END;"
                "CREATE VIEW autofill_view AS SELECT * FROM autofill;"),
            "");
  // Written into the schema table as text, as a hostile file would hold it.
  std::string deep = "1";
  for (int i = 0; i < 200000; ++i) deep += "+1";
  const std::wstring deepData = ChromeProfile(L"Profile 3") + L"\\Web Data";
  ASSERT_EQ(Sql(deepData,
                "PRAGMA writable_schema = ON;"
                "INSERT INTO sqlite_master VALUES('view', 'deep', 'deep', 0, 'CREATE VIEW deep AS SELECT " +
                    deep + "');"),
            "");
  const auto cards = Rows(webData, "SELECT * FROM credit_cards");
  ASSERT_EQ(cards.size(), 1u);
  Run({3});
  EXPECT_EQ(Count(webData, "autofill"), 0u);
  EXPECT_EQ(Rows(webData, "SELECT * FROM credit_cards"), cards);
  EXPECT_EQ(Count(webData, "addresses"), 1u);
  EXPECT_NE(view_.summary.find(L"Not cleaned: Google Chrome (Profile 3), Web Data: the database is damaged, left as "
                               L"it is"),
            std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_EQ(Count(EdgeProfile() + L"\\Web Data", "autofill"), 0u) << "the other browsers are cleaned";
}

// A database another program holds locked is in use, one whose pages are
// broken is damaged: each is left as it is with its own reason.
TEST_F(BrowserClean, ADatabaseInUseIsNotCalledDamaged) {
  const std::wstring locked = ChromeProfile(L"Default") + L"\\History";
  const std::wstring broken = ChromeProfile(L"Profile 3") + L"\\History";
  // The first table's root page (page 2) given a page type no b-tree has.
  {
    std::string bytes = test::ReadBytes(broken);
    ASSERT_GT(bytes.size(), 8192u);
    bytes[4096] = '\x07';
    PutFile(broken, bytes);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Utf8(locked).c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM urls;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  Run({4});
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_NE(view_.summary.find(L"Not cleaned: Google Chrome (Default), History: in use by another program, left as it "
                               L"is"),
            std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_NE(view_.summary.find(L"Not cleaned: Google Chrome (Profile 3), History: the database is damaged, left as "
                               L"it is"),
            std::wstring::npos)
      << test::browsers::Utf8(view_.summary);
  EXPECT_EQ(Count(locked, "visits"), 3u);
  EXPECT_EQ(Count(EdgeProfile() + L"\\History", "visits"), 0u);
}

// A write-ahead file Firefox left after a crash holds the latest visits: the
// clean reads them (the browser's own recovery), removes them with the rest,
// and counts the file SQLite removes when it is done.
TEST_F(BrowserClean, AWriteAheadFileTheBrowserLeftIsReadAndCounted) {
  const std::wstring places = FirefoxProfile(L"ab12.default-release") + L"\\places.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Utf8(places).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO moz_places VALUES(4,'https://late.example/','Late',1,0,990,1);"
                           "INSERT INTO moz_historyvisits VALUES(4,4,990);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string wal = test::ReadBytes(places + L"-wal");
  ASSERT_FALSE(wal.empty()) << "the visit is still only in the write-ahead file";
  Run({4});
  EXPECT_FALSE(test::Exists(places + L"-wal"));
  EXPECT_EQ(Count(places, "moz_historyvisits"), 0u);
  EXPECT_EQ(Rows(places, "SELECT count(*) FROM moz_places WHERE url = 'https://late.example/'"), Strings{"0"});
  const std::uint64_t tenths = (wal.size() * 10 + 524288) / 1048576;
  const std::wstring megabytes = std::to_wstring(std::max<std::uint64_t>(tenths, 1) / 10) + L"." +
                                 std::to_wstring(std::max<std::uint64_t>(tenths, 1) % 10);
  EXPECT_EQ(view_.summary.substr(0, view_.summary.find(L" and ")), L"Removed 1 file (" + megabytes + L" MB)")
      << test::browsers::Utf8(view_.summary);
}

// Every GPU cache of a Chromium browser is a cache: the profile's Dawn caches
// and the user-data folder's persistent GPU cache are emptied with the rest.
TEST_F(BrowserClean, GpuCachesAreEmptiedWithTheOtherCaches) {
  const std::wstring folders[] = {ChromeProfile(L"Default") + L"\\DawnGraphiteCache",
                                  ChromeProfile(L"Default") + L"\\DawnWebGPUCache",
                                  ChromeData() + L"\\GPUPersistentCache"};
  for (const std::wstring& folder : folders) PutFile(folder + L"\\data_0", std::string(kCacheFileBytes, 'g'));
  Run({2});
  for (const std::wstring& folder : folders) {
    EXPECT_TRUE(test::Exists(folder)) << "the cache folder itself stays";
    EXPECT_EQ(Tree(folder).size(), 0u) << test::browsers::Utf8(folder);
  }
  // The fixture's 26 cache files and these three.
  EXPECT_EQ(view_.summary, L"Removed 29 files (3.6 MB) and 0 history and form entries.");
}

// A Firefox profile kept outside the local Firefox folder, by a full path or
// by one that climbs out of it: its "cache2" is a folder of the user's, left
// as it is; its databases are still cleaned.
TEST_F(BrowserClean, FirefoxCachesAreOnlyEmptiedInFirefoxsOwnLocalFolder) {
  TempFolder documents(L"kx-documents");
  const std::wstring site = documents / L"Work\\Site";
  MakeFirefoxProfile(site, site);
  // "Profiles/../../../Elsewhere" below the roaming and the local Firefox folder.
  MakeFirefoxProfile(Roaming() + L"\\Elsewhere", Local() + L"\\Elsewhere");
  PutFile(Firefox() + L"\\profiles.ini",
          "[Profile0]\nName=work\nIsRelative=0\nPath=" + Utf8(site) +
              "\n\n[Profile1]\nName=climbing\nIsRelative=1\nPath=Profiles/../../../Elsewhere\n\n"
              "[Profile2]\nName=default-release\nIsRelative=1\nPath=Profiles/ab12.default-release\n\n");
  const auto siteCache = Tree(site + L"\\cache2"), elsewhere = Tree(Local() + L"\\Elsewhere");
  ASSERT_FALSE(siteCache.empty());
  ASSERT_FALSE(elsewhere.empty());
  Run({2, 4});
  EXPECT_EQ(Tree(site + L"\\cache2"), siteCache);
  EXPECT_EQ(Tree(Local() + L"\\Elsewhere"), elsewhere);
  EXPECT_EQ(Tree(FirefoxLocal(L"ab12.default-release") + L"\\cache2").size(), 0u) << "Firefox's own is emptied";
  EXPECT_EQ(Count(site + L"\\places.sqlite", "moz_historyvisits"), 0u) << "the profile's history goes";
}

// Every part not cleaned is listed, however many there are.
TEST(CleanSummary, ListsEveryPartNotCleaned) {
  BrowserOutcome chrome{L"Google Chrome", {}, 0, {}, {}};
  for (int i = 1; i <= 7; ++i) chrome.problems.push_back(L"part " + std::to_wstring(i));
  const std::wstring text = CleanSummaryText({}, 0, {chrome});
  for (int i = 1; i <= 7; ++i)
    EXPECT_NE(text.find(L"\r\nNot cleaned: part " + std::to_wstring(i)), std::wstring::npos) << i;
  EXPECT_EQ(text.find(L"more not cleaned"), std::wstring::npos);
}

}  // namespace
}  // namespace kx
