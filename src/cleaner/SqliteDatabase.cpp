#include "cleaner/SqliteDatabase.h"

#include <sqlite3.h>

#include "platform/Utf8.h"

namespace kx {
namespace {

// A prepared statement, finalized when it goes.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The statement, or null when it does not compile (the connection says why).
Statement Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

// A browser that is closed still may have left its lock for a moment; a held
// database is not waited for long.
constexpr int kBusyTimeoutMs = 500;

// Everything in a browser's database is treated as another program's input:
// its triggers and views never run, functions named in its schema are not
// called, and its schema cannot be written.
void DistrustSchema(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

}  // namespace

SqliteDatabase::SqliteDatabase(const WalkFolder& folder, const std::wstring& fileName,
                               std::map<std::wstring, std::uint64_t> existingSideFiles, PurgeTally* removed)
    : vfs_(std::make_unique<ConfinedSqliteVfs>(folder, fileName, std::move(existingSideFiles), removed)) {
  // SQLite's own Windows layer takes UTF-8 names and opens them as wide paths.
  std::wstring path = folder.path + L'\\' + fileName;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  const std::string name = Narrow(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE, vfs_->Name());
  if (rc != SQLITE_OK) {
    lastCode_ = rc;
    error_ = !vfs_->Refusal().empty() ? vfs_->Refusal() : Widen(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return;
  }
  db_ = db;
  DistrustSchema(db_);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Before the first read: the locks are held until the connection closes,
  // and a write-ahead database keeps its index in memory, never in "-shm".
  Execute("PRAGMA locking_mode = EXCLUSIVE");
  // Temporary tables stay in memory: the file layer opens no file but the
  // database's own.
  Execute("PRAGMA temp_store = MEMORY");
}

SqliteDatabase::~SqliteDatabase() {
  // The connection goes before its file layer.
  if (db_) sqlite3_close(db_);
}

bool SqliteDatabase::Refused() const { return !vfs_->Refusal().empty() && (lastCode_ & 0xff) == SQLITE_CANTOPEN; }

void SqliteDatabase::Fail(const char* what) {
  lastCode_ = db_ ? sqlite3_extended_errcode(db_) : SQLITE_CANTOPEN;
  if (Refused())
    error_ = vfs_->Refusal();
  else
    error_ = Widen(what ? what : (db_ ? sqlite3_errmsg(db_) : "database not open"));
}

bool SqliteDatabase::Execute(const std::string& sql) {
  if (!db_) return false;
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  Fail(message);
  sqlite3_free(message);
  return false;
}

std::int64_t SqliteDatabase::Changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::string SqliteDatabase::QueryText(const std::string& sql) {
  if (!db_) return {};
  Statement statement = Prepare(db_, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
    Fail(nullptr);
    return {};
  }
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

bool SqliteDatabase::QueryColumn(const std::string& sql, std::vector<std::string>& values) {
  values.clear();
  if (!db_) return false;
  Statement statement = Prepare(db_, sql);
  int rc = statement ? SQLITE_ROW : SQLITE_ERROR;
  while (statement && (rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement.get(), 0);
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  if (rc != SQLITE_DONE) Fail(nullptr);
  return rc == SQLITE_DONE;
}

bool SqliteDatabase::ExecuteForEach(const std::string& sql, const std::vector<std::string>& values) {
  if (!db_) return false;
  Statement statement = Prepare(db_, sql);
  bool ok = statement != nullptr;
  for (size_t i = 0; ok && i < values.size(); ++i) {
    sqlite3_bind_text(statement.get(), 1, values[i].c_str(), static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(statement.get()) == SQLITE_DONE;
    sqlite3_reset(statement.get());
  }
  if (!ok) Fail(nullptr);
  return ok;
}

bool SqliteDatabase::HasTable(const std::string& table) {
  if (!db_) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &raw, nullptr) !=
      SQLITE_OK)
    return false;
  Statement statement(raw);
  sqlite3_bind_text(raw, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(raw) == SQLITE_ROW;
}

bool SqliteDatabase::HasColumn(const std::string& table, const std::string& column) {
  if (!db_) return false;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", -1, &raw, nullptr) != SQLITE_OK)
    return false;
  Statement statement(raw);
  sqlite3_bind_text(raw, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, column.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(raw) == SQLITE_ROW;
}

SqliteDatabase::Health SqliteDatabase::Check(bool quick) {
  if (!db_) return Refused() ? Health::Refused : Health::Damaged;
  lastCode_ = SQLITE_OK;
  if (QueryText(quick ? "PRAGMA quick_check" : "PRAGMA integrity_check") == "ok") return Health::Ok;
  if (Refused()) return Health::Refused;
  switch (lastCode_ & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Health::InUse;
    default:
      return Health::Damaged;
  }
}

}  // namespace kx
