// Real browser profiles for the clean-up tests, made inside the test prefix:
// folders laid out as Chromium-family browsers and Firefox lay them out, and
// real SQLite databases (made through the library the program compiles in)
// holding what must go beside what must stay.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx::test::browsers {

// Converts to UTF-8 in two passes. The first call measures the text including its terminating
// null, so the string is sized one less: for L"ab", n is 3 and the result holds 2 bytes. An empty
// input gives n of 1, an empty string, and no second call.
inline std::string Utf8(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Creates each folder on the path one level at a time and ignores failures such as a folder
// already existing. The scan starts at index 3 to step past a drive root like "C:\", so for
// "C:\a\b" it creates "C:\a" and then "C:\a\b".
inline void MakeFolderTree(const std::wstring& path) {
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == L'\\') ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

// Replaces any existing file after making its parent folders. Open and write failures are ignored,
// so a caller learns of them only by checking the file afterwards.
inline void PutFile(const std::wstring& path, const std::string& bytes) {
  MakeFolderTree(path.substr(0, path.find_last_of(L'\\')));
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (h != INVALID_HANDLE_VALUE) {
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
  }
}

// Runs statements on a database, creating it; returns SQLite's error text or "".
inline std::string Sql(const std::wstring& path, const std::string& statements) {
  // Parent folders are made first so SQLite can create the database file inside a fresh test
  // prefix.
  MakeFolderTree(path.substr(0, path.find_last_of(L'\\')));
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(Utf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // Even when the open fails, SQLite usually returns a handle that carries the reason, so its
    // message is preferred; the fallback text covers a null handle.
    error = db ? sqlite3_errmsg(db) : "open failed";
  } else {
    char* message = nullptr;
    // Made quickly: the fixtures need no crash safety.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    // sqlite3_exec runs the semicolon-separated statements in order and stops at the first
    // failure. Statements before it stay applied, because each one commits on its own unless the
    // text opens a transaction.
    if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK) error = message ? message : "?";
    sqlite3_free(message);
  }
  // The handle is closed on every path, including after a failed open; sqlite3_close accepts a
  // null pointer.
  sqlite3_close(db);
  return error;
}

// Every row a query returns, its columns joined by "|"; {"<error: ...>"} on failure.
inline std::vector<std::string> Rows(const std::wstring& path, const std::string& query) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // The database is opened read-only so a mistyped path fails instead of creating an empty
  // database.
  if (sqlite3_open_v2(Utf8(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<error: cannot open>"};
  }
  sqlite3_stmt* statement = nullptr;
  // A query that does not compile yields one marker row carrying SQLite's message, and callers
  // recognise it by its leading '<'.
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
  } else {
    // Stepping ends on the first result that is not a row, so an error partway through returns the
    // rows read so far with no marker.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        if (c) row += '|';
        // A NULL column comes back as a null pointer and is written as the text NULL. Other values
        // use SQLite's text form, so a row of 1, 'News' and NULL reads "1|News|NULL".
        row.append(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
  }
  // Finalizing the null statement left by a failed prepare is harmless.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// The table name is pasted into the SQL exactly as given, and a reply row of "3" gives 3.
inline size_t Count(const std::wstring& path, const std::string& table) {
  auto rows = Rows(path, "SELECT count(*) FROM " + table);
  // The count is returned only for exactly one row not starting with '<'. An error marker or any
  // other shape gives size_t(-1) instead.
  return rows.size() == 1 && rows[0][0] != '<' ? std::stoul(rows[0]) : static_cast<size_t>(-1);
}

// integrity_check answers with the single row "ok" only for a sound file. A damaged file lists its
// problems, and a file that cannot be opened gives the error marker; both give false.
inline bool Intact(const std::wstring& path) {
  auto rows = Rows(path, "PRAGMA integrity_check");
  return rows == std::vector<std::string>{"ok"};
}

// Cache files the fixtures make: sizes chosen so the megabytes are exact.
constexpr size_t kCacheFileBytes = 131072;  // 0.125 MB

// A Chromium profile folder: databases with history, typed addresses, form
// entries, and beside them cards, addresses, passwords, cookies, bookmarks,
// settings and an extension. Cache folders under `cacheFolder` hold
// `cacheFiles` files in all.
inline void MakeChromiumProfile(const std::wstring& folder, const std::wstring& cacheFolder, int cacheFiles = 6) {
  // Visits 1 and 2 point at url 1 and visit 3 at url 2, while keyword_search_terms and
  // visited_links also refer to url 1 by id. The history rows are therefore linked by ids across
  // tables, not stored in one.
  Sql(folder + L"\\History",
      "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER, typed_count INTEGER);"
      "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER);"
      "CREATE TABLE keyword_search_terms(keyword_id INTEGER, url_id INTEGER, term TEXT);"
      "CREATE TABLE downloads(id INTEGER PRIMARY KEY, target_path TEXT);"
      "CREATE TABLE downloads_url_chains(id INTEGER, chain_index INTEGER, url TEXT);"
      "CREATE TABLE visited_links(id INTEGER PRIMARY KEY, link_url_id INTEGER);"
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO meta VALUES('version','67');"
      "INSERT INTO urls VALUES(1,'https://news.example/','News',3,2),(2,'https://shop.example/a','Shop',1,0);"
      "INSERT INTO visits VALUES(1,1,100),(2,1,200),(3,2,300);"
      "INSERT INTO keyword_search_terms VALUES(2,1,'typed words');"
      "INSERT INTO downloads VALUES(1,'C:\\Users\\me\\Downloads\\a.zip');"
      "INSERT INTO downloads_url_chains VALUES(1,0,'https://files.example/a.zip');"
      "INSERT INTO visited_links VALUES(1,1);");
  Sql(folder + L"\\Shortcuts",
      "CREATE TABLE omni_box_shortcuts(id TEXT PRIMARY KEY, text TEXT, url TEXT);"
      "INSERT INTO omni_box_shortcuts VALUES('a','new','https://news.example/');");
  // Web Data holds form entries (autofill) in the same file as cards, addresses and search
  // keywords, so clearing forms means emptying one table while the others keep their rows.
  Sql(folder + L"\\Web Data",
      "CREATE TABLE autofill(name TEXT, value TEXT, count INTEGER);"
      "CREATE TABLE credit_cards(guid TEXT PRIMARY KEY, name_on_card TEXT, card_number_encrypted BLOB);"
      "CREATE TABLE addresses(guid TEXT PRIMARY KEY, street TEXT);"
      "CREATE TABLE keywords(id INTEGER PRIMARY KEY, short_name TEXT, keyword TEXT);"
      "INSERT INTO autofill VALUES('email','me@example.org',4),('city','Springfield',1);"
      "INSERT INTO credit_cards VALUES('c1','A Person',x'00112233');"
      "INSERT INTO addresses VALUES('a1','1 Main Street');"
      "INSERT INTO keywords VALUES(1,'Search','search.example');");
  // Login Data, the cookie database under Network, and the plain files after them give Tree and
  // Count something to compare before and after a clean.
  Sql(folder + L"\\Login Data",
      "CREATE TABLE logins(origin_url TEXT, username_value TEXT, password_value BLOB);"
      "INSERT INTO logins VALUES('https://bank.example/','me',x'DEADBEEF');");
  Sql(folder + L"\\Network\\Cookies",
      "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT);"
      "INSERT INTO cookies VALUES('.example','session','abc');");
  PutFile(folder + L"\\Bookmarks",
          "{\"roots\":{\"bookmark_bar\":{\"children\":[{\"url\":\"https://news.example/\"}]}}}");
  PutFile(folder + L"\\Preferences", "{\"homepage\":\"https://start.example/\"}");
  PutFile(folder + L"\\Extensions\\abcdef\\1.0\\manifest.json", "{\"name\":\"An extension\"}");
  // Visited Links is a plain 2048-byte file here, not a database.
  PutFile(folder + L"\\Visited Links", std::string(2048, 'v'));
  // Cache files are dealt round-robin over the three folders at 131072 bytes (128 KiB) each, so
  // eight files make exactly 1 MB. With the default of 6, f_0 and f_3 go to Cache\Cache_Data, f_1
  // and f_4 to Code Cache\js, and f_2 and f_5 to GPUCache, 0.75 MB in all.
  const wchar_t* caches[] = {L"Cache\\Cache_Data", L"Code Cache\\js", L"GPUCache"};
  for (int i = 0; i < cacheFiles; ++i)
    PutFile(cacheFolder + L"\\" + caches[i % 3] + L"\\f_" + std::to_wstring(i), std::string(kCacheFileBytes, 'c'));
}

// A Firefox profile: places.sqlite with history, typed addresses and
// bookmarks in one file, form history, and passwords, keys, cookies and
// settings beside them; its caches in the local folder.
inline void MakeFirefoxProfile(const std::wstring& folder, const std::wstring& localFolder, int cacheFiles = 4) {
  Sql(folder + L"\\places.sqlite",
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE moz_origins(id INTEGER PRIMARY KEY, prefix TEXT, host TEXT);"
      "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER DEFAULT 0,"
      " typed INTEGER DEFAULT 0, last_visit_date INTEGER, origin_id INTEGER);"
      "CREATE TABLE moz_historyvisits(id INTEGER PRIMARY KEY, place_id INTEGER, visit_date INTEGER);"
      "CREATE TABLE moz_inputhistory(place_id INTEGER, input TEXT, use_count INTEGER);"
      "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, title TEXT);"
      "CREATE TABLE moz_keywords(id INTEGER PRIMARY KEY, keyword TEXT, place_id INTEGER);"
      "CREATE TABLE moz_annos(id INTEGER PRIMARY KEY, place_id INTEGER, content TEXT);"
      "INSERT INTO moz_origins VALUES(1,'https://','news.example'),(2,'https://','shop.example'),"
      " (3,'https://','wiki.example');"
      "INSERT INTO moz_places VALUES(1,'https://news.example/','News',5,1,900,1),"
      " (2,'https://shop.example/a','Shop',1,1,800,2),(3,'https://wiki.example/Page','Wiki page',2,0,700,3);"
      "INSERT INTO moz_historyvisits VALUES(1,1,900),(2,2,800),(3,3,700);"
      "INSERT INTO moz_inputhistory VALUES(2,'sho',1);"
      "INSERT INTO moz_bookmarks VALUES(1,2,NULL,0,'root'),(2,1,3,1,'My wiki page');"
      "INSERT INTO moz_annos VALUES(1,2,'file:///C:/Users/me/Downloads/a.zip');");
  // Form history lives in its own file here, holding an email entry and a search-field entry.
  Sql(folder + L"\\formhistory.sqlite",
      "CREATE TABLE moz_formhistory(id INTEGER PRIMARY KEY, fieldname TEXT, value TEXT);"
      "INSERT INTO moz_formhistory VALUES(1,'email','me@example.org'),(2,'q','typed words');");
  // key4.db and cookies.sqlite are small but real databases, so Intact and Count work on them like
  // the others.
  Sql(folder + L"\\key4.db",
      "CREATE TABLE metadata(id TEXT, item1 BLOB); INSERT INTO metadata VALUES('password',x'01');");
  Sql(folder + L"\\cookies.sqlite",
      "CREATE TABLE moz_cookies(host TEXT, name TEXT); INSERT INTO moz_cookies VALUES('.example','s');");
  PutFile(folder + L"\\logins.json", "{\"logins\":[{\"hostname\":\"https://bank.example\"}]}");
  PutFile(folder + L"\\prefs.js", "user_pref(\"browser.startup.homepage\", \"https://start.example/\");\n");
  PutFile(folder + L"\\extensions\\addon@example.xpi", std::string(300, 'x'));
  // Files alternate between cache2\entries and startupCache under localFolder, not the profile.
  // With the default of 4, e0 and e2 land in the first and e1 and e3 in the second: 4 × 131072
  // bytes = 0.5 MB.
  const wchar_t* caches[] = {L"cache2\\entries", L"startupCache"};
  for (int i = 0; i < cacheFiles; ++i)
    PutFile(localFolder + L"\\" + caches[i % 2] + L"\\e" + std::to_wstring(i), std::string(kCacheFileBytes, 'f'));
}

// A rollback journal beside `database` as a crash in the middle of a
// transaction leaves one (hot: SQLite plays it back at the next open), naming
// `superJournal`, which SQLite deletes after the playback unless another
// journal still names it. It replays no page.
inline void PlantHotJournal(const std::wstring& database, const std::wstring& superJournal) {
  // The database header is read first because the journal must record the database's own page size
  // and page count, so the database has to exist already.
  std::string header(100, '\0');
  HANDLE h = ::CreateFileW(database.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
  DWORD read = 0;
  if (h != INVALID_HANDLE_VALUE) {
    ::ReadFile(h, header.data(), 100, &read, nullptr);
    ::CloseHandle(h);
  }
  auto byte = [&](size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[at])); };
  // In the SQLite header, the page size is the big-endian 16-bit field at offset 16, where 1
  // stands for 65536. The page count is the 32-bit field at offset 28.
  std::uint32_t pageSize = (byte(16) << 8) | byte(17);
  if (pageSize == 1) pageSize = 65536;
  const std::uint32_t pages = (byte(28) << 24) | (byte(29) << 16) | (byte(30) << 8) | byte(31);
  const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  // Stores a value big-endian in four bytes at `at`, the byte order of every integer in the
  // journal.
  auto put32 = [](std::string& out, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  // The header fills one whole 4096-byte sector, the size also written at offset 20, so the record
  // that follows starts on a sector boundary.
  constexpr std::uint32_t kSector = 4096;
  std::string journal(kSector, '\0');
  journal.replace(0, 8, magic);
  // After the eight magic bytes come five 4-byte fields at offsets 8 to 24: record count, checksum
  // nonce, original page count, sector size and page size.
  put32(journal, 8, 0);  // no page records
  put32(journal, 12, 0x5eed5eed);
  put32(journal, 16, pages);
  put32(journal, 20, kSector);
  put32(journal, 24, pageSize);
  const std::string name = Utf8(superJournal);
  std::uint32_t sum = 0;
  // The checksum sums the name's bytes as signed chars, wrapping in 32 bits. For "ab" it is 97 +
  // 98 = 195, and any byte above 0x7F subtracts instead of adding.
  for (char c : name) sum += static_cast<std::uint32_t>(static_cast<int>(c));
  std::string record(4, '\0');
  // With 4096-byte pages this is 262144 + 1 = 262145.
  put32(record, 0, 0x40000000u / pageSize + 1);  // the page number that marks a super-journal name
  record += name;
  std::string tail(8, '\0');
  // The trailer after the name gives its length and checksum, so the name can be found by reading
  // backwards from the end of the file.
  put32(tail, 0, static_cast<std::uint32_t>(name.size()));
  put32(tail, 4, sum);
  // The final layout is the header sector, the 4-byte page number, the name bytes, length,
  // checksum, and the magic again. Any journal already there is overwritten.
  PutFile(database + L"-journal", journal + record + tail + magic);
}

// The current user's local and roaming application-data folders moved to
// test folders (as a user who moved them), for the program started from a
// test; both Shell Folders keys are put back as found when it goes.
class AppDataOverride {
 public:
  // Each of the two keys gets both values overridden, so saved_ ends with four entries in key
  // order, Local AppData before AppData.
  AppDataOverride(const std::wstring& local, const std::wstring& roaming) {
    for (const wchar_t* key : kKeys) {
      Override(key, L"Local AppData", local);
      Override(key, L"AppData", roaming);
    }
  }
  // Values are restored in the order they were saved. A value that was absent before is deleted
  // rather than left pointing at the test folder.
  ~AppDataOverride() {
    for (const Saved& saved : saved_) {
      if (saved.existed)
        ::RegSetKeyValueW(HKEY_CURRENT_USER, saved.key, saved.name, REG_SZ, saved.value.c_str(),
                          static_cast<DWORD>((saved.value.size() + 1) * sizeof(wchar_t)));
      else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, saved.key, saved.name);
    }
  }
  // Copying is removed so two objects can never both restore the same saved values.
  AppDataOverride(const AppDataOverride&) = delete;
  AppDataOverride& operator=(const AppDataOverride&) = delete;

 private:
  // Both keys are overridden so a reader of either one sees the test folders.
  static constexpr const wchar_t* kKeys[] = {
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
  struct Saved {
    const wchar_t* key;
    const wchar_t* name;
    bool existed;
    std::wstring value;
  };
  // The current value is read before writing and kept unexpanded (RRF_NOEXPAND), so an expandable
  // path is saved in its written form. Any failed read, including a missing value, records existed
  // as false.
  void Override(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    wchar_t buffer[2048];
    // The size is given in bytes, as RegGetValueW expects, not in characters.
    DWORD bytes = sizeof buffer;
    const bool existed =
        ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                       buffer, &bytes) == ERROR_SUCCESS;
    // The old value is saved before overriding. The write that follows counts the terminating null
    // in its size, so a 10-character path takes 22 bytes.
    saved_.push_back(Saved{key, name, existed, existed ? std::wstring(buffer) : std::wstring()});
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  std::vector<Saved> saved_;
};

// profiles.ini naming profiles relative to the Firefox folder (UTF-8).
inline void WriteProfilesIni(const std::wstring& firefoxFolder,
                             const std::vector<std::pair<std::wstring, std::wstring>>& profiles) {
  // Each pair becomes a section numbered from 0 in the given order. For example, {L"Default",
  // L"Profiles\\a"} gives [Profile0] with Name=Default and Path=Profiles\a, read relative to
  // firefoxFolder because IsRelative=1.
  std::string text = "[General]\nStartWithLastProfile=1\n\n";
  int n = 0;
  for (const auto& [name, path] : profiles)
    text += "[Profile" + std::to_string(n++) + "]\nName=" + Utf8(name) + "\nIsRelative=1\nPath=" + Utf8(path) + "\n\n";
  PutFile(firefoxFolder + L"\\profiles.ini", text);
}

// Every file below root: relative path -> bytes (folders "<dir>").
inline void TreeInto(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW data;
  // `relative` is empty at the top or ends in a backslash, so the pattern is root\* or root\sub\*.
  HANDLE find = ::FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &data);
  // A missing folder or an empty match adds nothing and ends this level.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    // The . and .. entries are skipped, or the recursion would revisit the same folder or its
    // parent.
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Folders get the "<dir>" marker so an empty folder still shows in the map. Their contents
      // follow under names like L"Cache\\Cache_Data\\f_0".
      out[relative + name] = "<dir>";
      TreeInto(root, relative + name + L"\\", out);
    } else {
      std::string bytes;
      // Every sharing flag is passed so files held open elsewhere can still be read. A file that
      // cannot be opened is recorded with empty content, the same as an empty file.
      HANDLE h =
          ::CreateFileW((root + L"\\" + relative + name).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        // The file is read in 64 KiB pieces until ReadFile fails or returns zero bytes.
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read) bytes.append(buffer, read);
        ::CloseHandle(h);
      }
      out[relative + name] = bytes;
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

// The map is keyed by relative path in sorted order, so two snapshots of the same root compare
// with == and any added, removed or changed entry shows as a difference.
inline std::map<std::wstring, std::string> Tree(const std::wstring& root) {
  std::map<std::wstring, std::string> out;
  TreeInto(root, L"", out);
  return out;
}

}  // namespace kx::test::browsers
