#include "cleaner/BrowserCleaner.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cleaner/JsonStrings.h"
#include "cleaner/SqliteDatabase.h"
#include "platform/Paths.h"

namespace kx {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One statement and the table it needs; skipped when a browser's version
// has no such table (or column).
struct RowWork {
  const char* table;
  const char* column;  // nullptr: any
  const char* sql;
  bool counted = true;  // its rows are entries the summary counts
};

// Chromium "History".
constexpr RowWork kChromiumTyped[] = {
    {"urls", "typed_count", "UPDATE urls SET typed_count = 0 WHERE typed_count <> 0"},
    {"keyword_search_terms", nullptr, "DELETE FROM keyword_search_terms"},
};
constexpr RowWork kChromiumVisitedLinks[] = {
    {"visited_links", nullptr, "DELETE FROM visited_links"},
};
constexpr RowWork kChromiumHistory[] = {
    {"visits", nullptr, "DELETE FROM visits"},
    {"visit_source", nullptr, "DELETE FROM visit_source"},
    {"visited_links", nullptr, "DELETE FROM visited_links"},
    {"keyword_search_terms", nullptr, "DELETE FROM keyword_search_terms"},
    {"segment_usage", nullptr, "DELETE FROM segment_usage"},
    {"segments", nullptr, "DELETE FROM segments"},
    {"content_annotations", nullptr, "DELETE FROM content_annotations"},
    {"context_annotations", nullptr, "DELETE FROM context_annotations"},
    {"clusters_and_visits", nullptr, "DELETE FROM clusters_and_visits"},
    {"cluster_keywords", nullptr, "DELETE FROM cluster_keywords"},
    {"cluster_visit_duplicates", nullptr, "DELETE FROM cluster_visit_duplicates"},
    {"clusters", nullptr, "DELETE FROM clusters"},
    {"urls", nullptr, "DELETE FROM urls"},
    {"downloads_url_chains", nullptr, "DELETE FROM downloads_url_chains"},
    {"downloads_slices", nullptr, "DELETE FROM downloads_slices"},
    {"downloads", nullptr, "DELETE FROM downloads"},
};
// Chromium "Top Sites": the new-tab page's tiles of the most visited pages,
// which Chromium empties when its whole history is cleared.
constexpr RowWork kChromiumTopSites[] = {
    {"top_sites", nullptr, "DELETE FROM top_sites"},
};
// Chromium "Favicons": the icons of pages no longer in the history, as
// Chromium's own clearing leaves only those of bookmarked pages
// (temp.kx_kept). The icons themselves go with their last page.
constexpr RowWork kChromiumFavicons[] = {
    {"icon_mapping", nullptr, "DELETE FROM icon_mapping WHERE page_url NOT IN (SELECT url FROM temp.kx_kept)"},
    {"favicon_bitmaps", nullptr, "DELETE FROM favicon_bitmaps WHERE icon_id NOT IN (SELECT icon_id FROM icon_mapping)",
     false},
    {"favicons", nullptr, "DELETE FROM favicons WHERE id NOT IN (SELECT icon_id FROM icon_mapping)", false},
};
// Chromium "Shortcuts": what the address bar learnt from typed text.
constexpr RowWork kChromiumShortcuts[] = {
    {"omni_box_shortcuts", nullptr, "DELETE FROM omni_box_shortcuts"},
};
// Chromium "Network Action Predictor": what the address bar and the page
// loader learnt from the pages visited (typed text to address, hosts and
// their redirects), which Chromium's own clearing of the history empties.
constexpr RowWork kChromiumPredictors[] = {
    {"network_action_predictor", nullptr, "DELETE FROM network_action_predictor"},
    {"resource_prefetch_predictor_host_redirect", nullptr, "DELETE FROM resource_prefetch_predictor_host_redirect"},
    {"resource_prefetch_predictor_origin", nullptr, "DELETE FROM resource_prefetch_predictor_origin"},
    {"lcp_critical_path_predictor", nullptr, "DELETE FROM lcp_critical_path_predictor"},
    {"lcp_critical_path_predictor_initiator_origin", nullptr,
     "DELETE FROM lcp_critical_path_predictor_initiator_origin"},
};
// Chromium "Web Data": the autocomplete table only. Cards, addresses, keywords
// (search engines) and logins live in other tables of the same file.
constexpr RowWork kChromiumForms[] = {
    {"autofill", nullptr, "DELETE FROM autofill"},
};

// Firefox "places.sqlite" holds bookmarks too: places a bookmark or keyword
// refers to stay, with their address and title.
#define KX_KEPT_PLACES                                                                                                \
  "(SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL UNION SELECT place_id FROM moz_keywords WHERE place_id IS NOT " \
  "NULL)"
constexpr RowWork kFirefoxTyped[] = {
    {"moz_places", "typed", "UPDATE moz_places SET typed = 0 WHERE typed <> 0"},
    {"moz_inputhistory", nullptr, "DELETE FROM moz_inputhistory"},
};
constexpr RowWork kFirefoxHistory[] = {
    {"moz_historyvisits", nullptr, "DELETE FROM moz_historyvisits"},
    {"moz_inputhistory", nullptr, "DELETE FROM moz_inputhistory WHERE place_id NOT IN " KX_KEPT_PLACES},
    {"moz_places_metadata_search_queries", nullptr, "DELETE FROM moz_places_metadata_search_queries"},
    {"moz_places_metadata", nullptr, "DELETE FROM moz_places_metadata"},
    {"moz_annos", nullptr, "DELETE FROM moz_annos WHERE place_id NOT IN " KX_KEPT_PLACES},
    {"moz_places", nullptr, "DELETE FROM moz_places WHERE id NOT IN " KX_KEPT_PLACES},
    {"moz_places", "last_visit_date",
     "UPDATE moz_places SET visit_count = 0, last_visit_date = NULL "
     "WHERE visit_count <> 0 OR last_visit_date IS NOT NULL"},
    {"moz_origins", nullptr, "DELETE FROM moz_origins WHERE id NOT IN (SELECT origin_id FROM moz_places)"},
    // The kept pages' frecency is worked out again by Firefox on its next
    // run, as after its own clearing: it marks every place with a positive
    // frecency for recalculation.
    {"moz_places", "recalc_frecency", "UPDATE moz_places SET recalc_frecency = 1 WHERE frecency > 0", false},
    {"moz_places", "recalc_alt_frecency", "UPDATE moz_places SET recalc_alt_frecency = 1 WHERE frecency > 0", false},
};
// Firefox "favicons.sqlite": the icons of pages no longer in places.sqlite
// (temp.kx_kept), then icons no page uses, as Firefox's own clearing does.
constexpr RowWork kFirefoxFavicons[] = {
    {"moz_pages_w_icons", nullptr,
     "DELETE FROM moz_pages_w_icons WHERE page_url NOT IN (SELECT url FROM temp.kx_kept)"},
    {"moz_icons_to_pages", nullptr,
     "DELETE FROM moz_icons_to_pages WHERE page_id NOT IN (SELECT id FROM moz_pages_w_icons)", false},
    {"moz_icons", nullptr, "DELETE FROM moz_icons WHERE id NOT IN (SELECT icon_id FROM moz_icons_to_pages)", false},
};
#undef KX_KEPT_PLACES
// Firefox "formhistory.sqlite": nothing else is kept in it.
constexpr RowWork kFirefoxForms[] = {
    {"moz_history_to_sources", nullptr, "DELETE FROM moz_history_to_sources"},
    {"moz_sources", nullptr, "DELETE FROM moz_sources"},
    {"moz_formhistory", nullptr, "DELETE FROM moz_formhistory"},
};

// A bookmarks file larger than this is not read (Chromium's are kilobytes).
constexpr std::uint64_t kMaxBookmarksFile = 64ull << 20;

// The database's side files SQLite reads, writes or deletes beside it.
constexpr const wchar_t* kSideFileSuffixes[] = {L"-journal", L"-wal", L"-shm"};

// An ordinary file of the walked folder: not a link, not reaching elsewhere,
// no second name anywhere.
bool IsOrdinaryFile(const WalkEntry& entry) {
  return entry.kind == EntryKind::Plain && !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && entry.links == 1;
}

// Empties each named cache folder of `parent` when it is an ordinary folder
// there (a link in its place is left alone).
PurgeTally PurgeCaches(const WalkFolder& parent, std::initializer_list<const wchar_t*> names,
                       const std::atomic<bool>* stop) {
  PurgeTally removed;
  for (const wchar_t* name : names) {
    if (stop && stop->load()) break;
    WalkEntry entry =
        OpenWalkEntry(parent, name, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    removed += PurgeWalkedFolder(std::move(entry).AsFolder(), stop);
  }
  return removed;
}

// Opens `path` for walking when it lies below the folder `root` and every
// folder on the way down from there is an ordinary folder.
bool OpenFolderBelow(const std::wstring& root, const std::wstring& path, WalkFolder& folder) {
  if (!IsFullPath(root) || !IsFullPath(path)) return false;
  const std::wstring top = AddTrailingBackslash(FullPathOf(root));
  std::wstring full = FullPathOf(path);
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  if (top.size() < 2 || full.size() <= top.size() ||
      ::CompareStringOrdinal(full.c_str(), static_cast<int>(top.size()), top.c_str(), static_cast<int>(top.size()),
                             TRUE) != CSTR_EQUAL)
    return false;
  WalkFolder walked;
  if (!OpenWalkRoot(top, walked)) return false;
  size_t start = top.size();
  while (start < full.size()) {
    size_t end = full.find(L'\\', start);
    if (end == std::wstring::npos) end = full.size();
    WalkEntry entry = OpenWalkEntry(walked, full.substr(start, end - start), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    walked = std::move(entry).AsFolder();
    start = end + 1;
  }
  folder = std::move(walked);
  return true;
}

class ProfileCleaner {
 public:
  ProfileCleaner(const Browser& browser, const BrowserProfile& profile, BrowserOutcome& outcome,
                 const std::atomic<bool>* stop)
      : browser_(browser), profile_(profile), outcome_(outcome), stop_(stop) {}

  void Run(int item) {
    WalkFolder folder;
    if (!OpenPlainFolder(profile_.folder, folder)) return;
    const bool chromium = browser_.kind == BrowserKind::Chromium;
    switch (item) {
      case 0:
        if (chromium) {
          Rows(folder, L"History", kChromiumTyped);
          Rows(folder, L"Shortcuts", kChromiumShortcuts);
        } else {
          Rows(folder, L"places.sqlite", kFirefoxTyped);
        }
        break;
      case 1:
        // Firefox keeps no visited-links file: its history is the only record.
        if (chromium) {
          RemoveWalkedFile(folder, L"Visited Links", outcome_.files);
          Rows(folder, L"History", kChromiumVisitedLinks);
        }
        break;
      case 2:
        if (chromium) {
          Purge({L"Cache", L"Code Cache", L"GPUCache", L"DawnGraphiteCache", L"DawnWebGPUCache"});
        } else {
          Purge({L"cache2", L"startupCache"});
        }
        break;
      case 3:
        if (chromium) {
          Rows(folder, L"Web Data", kChromiumForms);
        } else {
          Rows(folder, L"formhistory.sqlite", kFirefoxForms);
        }
        break;
      case 4:
        if (chromium) {
          ChromiumHistory(folder);
        } else {
          FirefoxHistory(folder);
        }
        break;
    }
  }

 private:
  bool Stopped() const { return stop_ && stop_->load(); }

  // Once per database and reason, however many boxes met it.
  void Problem(const std::wstring& what, const std::wstring& why) {
    std::wstring line = browser_.name + L" (" + profile_.name + L"), " + what + L": " + why;
    if (std::find(outcome_.problems.begin(), outcome_.problems.end(), line) == outcome_.problems.end())
      outcome_.problems.push_back(std::move(line));
  }

  // The profile's caches, in its cache folder: that folder itself when it
  // must lie within a given folder (Firefox's local profiles), walked there
  // from that folder.
  void Purge(std::initializer_list<const wchar_t*> names) {
    WalkFolder parent;
    const bool opened = profile_.cacheRoot.empty() ? OpenPlainFolder(profile_.cacheFolder, parent)
                                                   : OpenFolderBelow(profile_.cacheRoot, profile_.cacheFolder, parent);
    if (opened) outcome_.files += PurgeCaches(parent, names, stop_);
  }

  // The side files the database has now, each checked as the database is
  // (name -> size of those that exist); a reason to leave the database
  // alone when one fails, else empty.
  std::wstring CheckSideFiles(const WalkFolder& folder, const std::wstring& fileName,
                              std::map<std::wstring, std::uint64_t>& existing) {
    for (const wchar_t* suffix : kSideFileSuffixes) {
      const std::wstring name = fileName + suffix;
      WalkEntry side = OpenWalkEntry(folder, name, FILE_READ_DATA, kShareAll);
      if (side.kind == EntryKind::Unopened) {
        if (HasWalkEntry(folder, name)) return L"in use by another program, left as it is";
        continue;
      }
      if (!IsOrdinaryFile(side)) return name + L" is not an ordinary file of the profile; left as it is";
      // SQLite plays back a journal whose first byte is not zero.
      if (std::wstring(suffix) == L"-journal" && side.size > 0) {
        unsigned char first = 0;
        DWORD read = 0;
        if (!::ReadFile(side.handle.get(), &first, 1, &read, nullptr) || (read == 1 && first != 0))
          return kUncleanJournalText;
      }
      existing[name] = side.size;
    }
    return {};
  }

  // Deletes rows of the database `fileName` of `folder` in one checked
  // transaction. `kept` (when given) fills temp.kx_kept(url) first, for the
  // statements to keep those pages; `after` (when given) receives the first
  // column of `afterQuery` once the rows are gone. True when committed. One
  // function for every table of steps (a span, not an array reference
  // template): the body is long and would otherwise be compiled once per length.
  bool Rows(const WalkFolder& folder, const wchar_t* fileName, std::span<const RowWork> work,
            const std::vector<std::string>* kept = nullptr, const char* afterQuery = nullptr,
            std::vector<std::string>* after = nullptr) {
    if (Stopped()) return false;
    // Only the database file itself: not a link, no second name elsewhere.
    WalkEntry entry = OpenWalkEntry(folder, fileName, 0, kShareAll);
    if (entry.kind == EntryKind::Unopened) return false;  // none in this profile
    if (!IsOrdinaryFile(entry)) {
      Problem(fileName, L"not an ordinary file, left as it is");
      return false;
    }
    entry.handle.reset();
    // The same for its side files before SQLite may open any of them; SQLite
    // itself is then held to them as it opens them (ConfinedSqliteVfs).
    std::map<std::wstring, std::uint64_t> existing;
    if (std::wstring why = CheckSideFiles(folder, fileName, existing); !why.empty()) {
      Problem(fileName, why);
      return false;
    }
    std::uint64_t changed = 0;
    {
      SqliteDatabase db(folder, fileName, existing, &outcome_.files);
      switch (db.Check(true)) {
        case SqliteDatabase::Health::Ok:
          break;
        case SqliteDatabase::Health::InUse:
          Problem(fileName, L"in use by another program, left as it is");
          return false;
        case SqliteDatabase::Health::Refused:
          Problem(fileName, db.Error());
          return false;
        case SqliteDatabase::Health::Damaged:
          Problem(fileName, L"the database is damaged, left as it is");
          return false;
      }
      // Deleted rows are overwritten in the file, not only unlinked.
      db.Execute("PRAGMA secure_delete = ON");
      if (!db.Execute("BEGIN IMMEDIATE")) {
        Problem(fileName, L"in use by another program, left as it is");
        return false;
      }
      bool ok = !kept || (db.Execute("CREATE TEMP TABLE kx_kept(url TEXT PRIMARY KEY)") &&
                          db.ExecuteForEach("INSERT OR IGNORE INTO temp.kx_kept VALUES (?1)", *kept));
      for (const RowWork& step : work) {
        if (!ok) break;
        if (!db.HasTable(step.table) || (step.column && !db.HasColumn(step.table, step.column))) continue;
        if (!db.Execute(step.sql)) {
          ok = false;
          break;
        }
        if (step.counted) changed += static_cast<std::uint64_t>(db.Changes());
      }
      if (ok && after) ok = db.QueryColumn(afterQuery, *after);
      // Checked before it counts: a database that would not check out is
      // put back as it was.
      if (ok && db.Check() != SqliteDatabase::Health::Ok) ok = false;
      if (!ok) {
        std::wstring why = db.Error().empty() ? L"the check after the change failed" : db.Error();
        db.Execute("ROLLBACK");
        Problem(fileName, why + L"; nothing was changed");
        if (after) after->clear();
        return false;
      }
      if (!db.Execute("COMMIT")) {
        Problem(fileName, db.Error());
        db.Execute("ROLLBACK");
        if (after) after->clear();
        return false;
      }
    }
    // Opened afresh, as the browser will open it.
    SqliteDatabase reopened(folder, fileName);
    if (reopened.Check(true) != SqliteDatabase::Health::Ok) Problem(fileName, L"does not open cleanly after the clean");
    outcome_.entries += changed;
    return true;
  }

  // Chromium's history: its databases, the new-tab page's tiles, the icons
  // of pages that are gone, the recently closed tabs and the sessions before
  // the last one, as Chromium's own clearing of the whole history removes
  // them. The last session (its open tabs) stays, for the browser to restore.
  void ChromiumHistory(const WalkFolder& folder) {
    Rows(folder, L"History", kChromiumHistory);
    // The address bar's suggestions of erased pages.
    Rows(folder, L"Shortcuts", kChromiumShortcuts);
    Rows(folder, L"Network Action Predictor", kChromiumPredictors);
    Rows(folder, L"Top Sites", kChromiumTopSites);
    // The icons of bookmarked pages stay; without a readable bookmarks file
    // none are removed.
    if (std::optional<std::vector<std::string>> bookmarked = ChromiumBookmarkedUrls(folder))
      Rows(folder, L"Favicons", kChromiumFavicons, &*bookmarked);
    // "Tabs_*": the recently closed tabs and windows; older "Session_*":
    // sessions before the last one.
    RemoveSessionFiles(folder, L"Sessions", {L"Tabs_*", L"Session_*"}, L"Session_*");
  }

  // Firefox's history in places.sqlite, then the icons of the pages that
  // left it (when places.sqlite could not be cleaned its icons stay too),
  // and the copies of sessions before the last one. The last session
  // (sessionstore.jsonlz4, or sessionstore-backups\recovery.jsonlz4 after a
  // crash) stays, for the browser to restore its open tabs.
  void FirefoxHistory(const WalkFolder& folder) {
    std::vector<std::string> remaining;
    if (Rows(folder, L"places.sqlite", kFirefoxHistory, nullptr, "SELECT url FROM moz_places", &remaining))
      Rows(folder, L"favicons.sqlite", kFirefoxFavicons, &remaining);
    RemoveSessionFiles(folder, L"sessionstore-backups", {L"previous.jsonlz4", L"upgrade.jsonlz4-*", L"recovery.baklz4"},
                       nullptr);
  }

  // The addresses in the profile's "Bookmarks" file; nullopt when it exists
  // but cannot be read as an ordinary file of the profile.
  std::optional<std::vector<std::string>> ChromiumBookmarkedUrls(const WalkFolder& folder) {
    WalkEntry entry = OpenWalkEntry(folder, L"Bookmarks", FILE_READ_DATA, kShareAll);
    if (entry.kind == EntryKind::Unopened)
      return HasWalkEntry(folder, L"Bookmarks") ? std::nullopt : std::optional(std::vector<std::string>{});
    if (!IsOrdinaryFile(entry) || entry.size > kMaxBookmarksFile) return std::nullopt;
    std::string text(static_cast<size_t>(entry.size), '\0');
    DWORD read = 0;
    if (!text.empty() &&
        (!::ReadFile(entry.handle.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
         read != text.size()))
      return std::nullopt;
    return JsonStringsNamed(text, "url");
  }

  // The files of `subfolder` matching each pattern, except the one whose name
  // sorts last among those of `keepNewestOf` (a pattern, or nullptr).
  void RemoveSessionFiles(const WalkFolder& folder, const wchar_t* subfolder,
                          std::initializer_list<const wchar_t*> patterns, const wchar_t* keepNewestOf) {
    if (Stopped()) return;
    WalkEntry entry =
        OpenWalkEntry(folder, subfolder, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    WalkFolder sessions = std::move(entry).AsFolder();
    std::vector<std::wstring> names;
    for (const wchar_t* pattern : patterns) {
      std::vector<std::wstring> matched;
      FolderListing listing(sessions, pattern);
      WIN32_FIND_DATAW data;
      while (listing.Next(data))
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) matched.emplace_back(data.cFileName);
      // Chromium names them by the time they were started, all of one length.
      if (keepNewestOf && std::wstring(pattern) == keepNewestOf && !matched.empty())
        matched.erase(std::max_element(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
          return a.size() != b.size() ? a.size() < b.size() : a < b;
        }));
      names.insert(names.end(), matched.begin(), matched.end());
    }
    for (const std::wstring& name : names) RemoveWalkedFile(sessions, name, outcome_.files);
  }

  const Browser& browser_;
  const BrowserProfile& profile_;
  BrowserOutcome& outcome_;
  const std::atomic<bool>* stop_;
};

}  // namespace

void CleanBrowserItem(const Browser& browser, int item, BrowserOutcome& outcome, const std::atomic<bool>* stop) {
  for (const BrowserProfile& profile : browser.profiles) {
    if (stop && stop->load()) return;
    ProfileCleaner(browser, profile, outcome, stop).Run(item);
  }
  // The caches the browser shares among its profiles.
  WalkFolder shared;
  if (item == 2 && !(stop && stop->load()) && OpenPlainFolder(browser.sharedCacheFolder, shared))
    outcome.files += PurgeCaches(shared, {L"GPUPersistentCache"}, stop);
}

std::wstring RunningBrowserText(const Browser& browser) {
  std::wstring text = browser.name + L" was not cleaned because it is running.";
  if (browser.runsInBackground)
    text +=
        L" Edge may keep running in the background after its windows close: end it from its icon in the "
        L"notification area, or turn off its start-up boost.";
  else
    text += L" Close it and clean again.";
  return text;
}

}  // namespace kx
