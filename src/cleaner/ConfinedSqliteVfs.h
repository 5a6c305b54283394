// A SQLite file layer for one connection to a browser's database: SQLite may
// open only that database, its rollback journal and its write-ahead file,
// each checked on the handle SQLite itself opened (an ordinary file with one
// name, inside the database's folder), may delete only the journal and the
// write-ahead file, through the purge's link-safe removal, and may never
// replay a journal it did not write.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

#include "deletion/FolderPurge.h"

namespace kx {

// Why a database with a journal left in it is not cleaned.
inline constexpr wchar_t kUncleanJournalText[] = L"in use or not closed cleanly; open the browser once and clean again";

class ConfinedSqliteVfs {
 public:
  struct File;  // the file SQLite gets: our methods in front of the inner layer's
  // Confines the connection to `fileName` in `folder` (which must outlive
  // it). The side files named in `existingSideFiles` (name -> size) were
  // there before the clean: when SQLite removes one, `removed` counts it.
  ConfinedSqliteVfs(const WalkFolder& folder, std::wstring fileName,
                    std::map<std::wstring, std::uint64_t> existingSideFiles, PurgeTally* removed);
  ~ConfinedSqliteVfs();
  ConfinedSqliteVfs(const ConfinedSqliteVfs&) = delete;
  ConfinedSqliteVfs& operator=(const ConfinedSqliteVfs&) = delete;

  // The name to hand sqlite3_open_v2.
  const char* Name() const { return name_.c_str(); }
  // Why a file was last refused to SQLite; empty when none was.
  const std::wstring& Refusal() const { return refusal_; }

 private:
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  static int Delete(sqlite3_vfs* vfs, const char* name, int syncDir);
  static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result);
  static int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out);
  static int Randomness(sqlite3_vfs* vfs, int size, char* out);
  static int Sleep(sqlite3_vfs* vfs, int microseconds);
  static int CurrentTime(sqlite3_vfs* vfs, double* now);
  static int GetLastError(sqlite3_vfs* vfs, int size, char* out);
  static int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now);

  // A name SQLite asks for, as a file of this database: the database itself
  // ("") or one of its side files ("-journal", "-wal", "-shm"); nullptr when
  // it is none of them.
  const wchar_t* RoleOf(const char* name) const;
  // The checks on a file SQLite has just opened; false (with the refusal set) when it must not be used.
  bool MayUse(sqlite3_file* opened, const wchar_t* suffix, int flags);

  const WalkFolder& folder_;
  std::wstring fileName_;
  std::map<std::wstring, std::uint64_t> existingSideFiles_;
  PurgeTally* removed_;
  std::string databaseName_;  // as SQLite named the database when it opened it
  std::wstring refusal_;
  std::string name_;
  sqlite3_vfs* inner_;
  sqlite3_vfs vfs_{};
};

}  // namespace kx
