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

// A browser that is closed still may have left its lock for a moment; a held
// database is not waited for long.
constexpr int kBusyTimeoutMs = 500;

}  // namespace

SqliteDatabase::SqliteDatabase(const std::wstring& path) {
  // SQLite's own Windows layer takes UTF-8 names and opens them as wide paths.
  const std::string name = Narrow(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    error_ = Widen(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase() {
  if (db_) sqlite3_close(db_);
}

void SqliteDatabase::Fail(const char* what) {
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
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    Fail(nullptr);
    return {};
  }
  Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return {};
  const unsigned char* text = sqlite3_column_text(raw, 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::int64_t SqliteDatabase::QueryNumber(const std::string& sql) {
  if (!db_) return 0;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return 0;
  Statement statement(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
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

bool SqliteDatabase::IntegrityOk(bool quick) {
  return QueryText(quick ? "PRAGMA quick_check" : "PRAGMA integrity_check") == "ok";
}

}  // namespace kx
