#include "cleaner/BrowserCleaner.h"

#include <initializer_list>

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
// Chromium "Shortcuts": what the address bar learnt from typed text.
constexpr RowWork kChromiumShortcuts[] = {
    {"omni_box_shortcuts", nullptr, "DELETE FROM omni_box_shortcuts"},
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
};
#undef KX_KEPT_PLACES
// Firefox "formhistory.sqlite": nothing else is kept in it.
constexpr RowWork kFirefoxForms[] = {
    {"moz_history_to_sources", nullptr, "DELETE FROM moz_history_to_sources"},
    {"moz_sources", nullptr, "DELETE FROM moz_sources"},
    {"moz_formhistory", nullptr, "DELETE FROM moz_formhistory"},
};

// SQLite names files as the system does; the "\\?\" form is only for our walk.
std::wstring PlainPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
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
          Purge(profile_.cacheFolder, {L"Cache", L"Code Cache", L"GPUCache"});
        } else {
          Purge(profile_.cacheFolder, {L"cache2", L"startupCache"});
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
          Rows(folder, L"History", kChromiumHistory);
        } else {
          Rows(folder, L"places.sqlite", kFirefoxHistory);
        }
        break;
    }
  }

 private:
  bool Stopped() const { return stop_ && stop_->load(); }

  void Problem(const std::wstring& what, const std::wstring& why) {
    outcome_.problems.push_back(browser_.name + L" (" + profile_.name + L"), " + what + L": " + why);
  }

  // Empties each named cache folder of the cache folder when it is an
  // ordinary folder there (a link in its place is left alone).
  void Purge(const std::wstring& cacheFolder, std::initializer_list<const wchar_t*> names) {
    WalkFolder parent;
    if (!OpenPlainFolder(cacheFolder, parent)) return;
    for (const wchar_t* name : names) {
      if (Stopped()) return;
      WalkEntry entry =
          OpenWalkEntry(parent, name, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      outcome_.files += PurgeWalkedFolder(std::move(entry).AsFolder(), stop_);
    }
  }

  template <size_t N>
  void Rows(const WalkFolder& folder, const wchar_t* fileName, const RowWork (&work)[N]) {
    if (Stopped()) return;
    // Only the database file itself: not a link, no second name elsewhere.
    WalkEntry entry = OpenWalkEntry(folder, fileName, 0, kShareAll);
    if (entry.kind == EntryKind::Unopened) return;  // none in this profile
    if (entry.kind != EntryKind::Plain || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || entry.links != 1) {
      Problem(fileName, L"not an ordinary file, left as it is");
      return;
    }
    const std::wstring path = PlainPath(entry.path);
    entry.handle.reset();
    std::uint64_t changed = 0;
    {
      SqliteDatabase db(path);
      if (!db.Open() || !db.IntegrityOk(true)) {
        Problem(fileName, db.Open() ? L"the database is damaged, left as it is" : db.Error());
        return;
      }
      // Deleted rows are overwritten in the file, not only unlinked.
      db.Execute("PRAGMA secure_delete = ON");
      if (!db.Execute("BEGIN IMMEDIATE")) {
        Problem(fileName, L"in use by another program, left as it is");
        return;
      }
      bool ok = true;
      for (const RowWork& step : work) {
        if (!db.HasTable(step.table) || (step.column && !db.HasColumn(step.table, step.column))) continue;
        if (!db.Execute(step.sql)) {
          ok = false;
          break;
        }
        changed += static_cast<std::uint64_t>(db.Changes());
      }
      // Checked before it counts: a database that would not check out is
      // put back as it was.
      if (ok && !db.IntegrityOk()) ok = false;
      if (!ok) {
        std::wstring why = db.Error().empty() ? L"the check after the change failed" : db.Error();
        db.Execute("ROLLBACK");
        Problem(fileName, why + L"; nothing was changed");
        return;
      }
      if (!db.Execute("COMMIT")) {
        Problem(fileName, db.Error());
        db.Execute("ROLLBACK");
        return;
      }
    }
    // Opened afresh, as the browser will open it.
    SqliteDatabase reopened(path);
    if (!reopened.Open() || !reopened.IntegrityOk(true)) Problem(fileName, L"does not open cleanly after the clean");
    outcome_.entries += changed;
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
