// A browser's SQLite database, opened by the cleaner to delete rows: one
// connection, statements run in a transaction, and the checks around them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;

namespace kx {

class SqliteDatabase {
 public:
  // Opens an existing database for reading and writing; never creates one.
  // Open() tells whether it worked; Error() says why not.
  explicit SqliteDatabase(const std::wstring& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  bool Open() const { return db_ != nullptr; }
  const std::wstring& Error() const { return error_; }

  // Runs one or more statements; false (with Error) on the first failure.
  bool Execute(const std::string& sql);
  // Rows changed by the last statement.
  std::int64_t Changes() const;
  bool HasTable(const std::string& table);
  bool HasColumn(const std::string& table, const std::string& column);
  // The first column of the first row of a query, as text; empty when none.
  std::string QueryText(const std::string& sql);
  std::int64_t QueryNumber(const std::string& sql);
  // PRAGMA integrity_check (or quick_check) says "ok".
  bool IntegrityOk(bool quick = false);

 private:
  void Fail(const char* what);
  sqlite3* db_ = nullptr;
  std::wstring error_;
};

}  // namespace kx
