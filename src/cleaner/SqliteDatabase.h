// A browser's SQLite database, opened by the cleaner to delete rows: one
// connection, confined to the database and its own side files, with
// everything a hostile file could steer switched off (triggers, views,
// functions from the schema, schema writes), statements run in a transaction,
// and the checks around them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/ConfinedSqliteVfs.h"

struct sqlite3;

namespace kx {

class SqliteDatabase {
 public:
  // Opens the existing database `fileName` in `folder` (which must outlive
  // it) for reading and writing in exclusive locking mode; never creates one.
  // Side files the browser left (`existingSideFiles`, name -> size) that
  // SQLite removes are added to `removed`. Open() tells whether it worked;
  // Error() says why not.
  SqliteDatabase(const WalkFolder& folder, const std::wstring& fileName,
                 std::map<std::wstring, std::uint64_t> existingSideFiles = {}, PurgeTally* removed = nullptr);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  bool Open() const { return db_ != nullptr; }
  // Why the last step failed: a file refused to SQLite first, then SQLite's own text.
  const std::wstring& Error() const { return error_; }

  // Runs one or more statements; false (with Error) on the first failure.
  bool Execute(const std::string& sql);
  // Rows changed by the last statement.
  std::int64_t Changes() const;
  bool HasTable(const std::string& table);
  bool HasColumn(const std::string& table, const std::string& column);
  // The first column of the first row of a query, as text; empty when none.
  std::string QueryText(const std::string& sql);
  // The first column of every row of a query, as text (NULL as empty);
  // false (with Error) when the query fails.
  bool QueryColumn(const std::string& sql, std::vector<std::string>& values);
  // Runs one statement once for each value, bound as ?1; false (with Error)
  // on the first failure.
  bool ExecuteForEach(const std::string& sql, const std::vector<std::string>& values);

  enum class Health { Ok, InUse, Damaged, Refused };
  // PRAGMA integrity_check (or quick_check): Ok when it says "ok"; InUse when
  // another program holds the database locked; Refused when a file was
  // refused to SQLite (Error says why); Damaged otherwise.
  Health Check(bool quick = false);

 private:
  void Fail(const char* what);
  // The last failure was SQLite being refused a file.
  bool Refused() const;
  std::unique_ptr<ConfinedSqliteVfs> vfs_;
  sqlite3* db_ = nullptr;
  int lastCode_ = 0;  // SQLite's result code of the last failure
  std::wstring error_;
};

}  // namespace kx
