#include "cleaner/ConfinedSqliteVfs.h"

#include <charconv>
#include <cstdint>

#include "platform/Utf8.h"

namespace kx {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kFileKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                           SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                           SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
// SQLite's own Windows layer retries a deletion an antivirus or indexer holds
// up, 10 times with a growing pause; the removal here does the same.
constexpr int kDeleteRetries = 10;
constexpr DWORD kDeleteRetryStepMs = 25;

constexpr wchar_t kNotOrdinary[] = L" is not an ordinary file of the profile; left as it is";

}  // namespace

// SQLite's file as this layer hands it out: our methods in front, the inner
// layer's file right behind in the same block.
struct ConfinedSqliteVfs::File {
  sqlite3_file base;
  sqlite3_file* inner;

  static sqlite3_file* Inner(sqlite3_file* file) { return reinterpret_cast<File*>(file)->inner; }
  static int Close(sqlite3_file* file) { return Inner(file)->pMethods->xClose(Inner(file)); }
  static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Inner(file)->pMethods->xRead(Inner(file), buffer, amount, offset);
  }
  static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Inner(file)->pMethods->xWrite(Inner(file), buffer, amount, offset);
  }
  static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Inner(file)->pMethods->xTruncate(Inner(file), size);
  }
  static int Sync(sqlite3_file* file, int flags) { return Inner(file)->pMethods->xSync(Inner(file), flags); }
  static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Inner(file)->pMethods->xFileSize(Inner(file), size);
  }
  static int Lock(sqlite3_file* file, int level) { return Inner(file)->pMethods->xLock(Inner(file), level); }
  static int Unlock(sqlite3_file* file, int level) { return Inner(file)->pMethods->xUnlock(Inner(file), level); }
  static int CheckReservedLock(sqlite3_file* file, int* result) {
    return Inner(file)->pMethods->xCheckReservedLock(Inner(file), result);
  }
  static int FileControl(sqlite3_file* file, int op, void* argument) {
    return Inner(file)->pMethods->xFileControl(Inner(file), op, argument);
  }
  static int SectorSize(sqlite3_file* file) { return Inner(file)->pMethods->xSectorSize(Inner(file)); }
  static int DeviceCharacteristics(sqlite3_file* file) {
    return Inner(file)->pMethods->xDeviceCharacteristics(Inner(file));
  }
};

namespace {

// Version 1: no shared-memory methods. SQLite's Windows layer opens the
// "-shm" file by name on its own, past any file layer, so a write-ahead
// database is only ever opened here in exclusive locking mode, where SQLite
// keeps that index in memory and never touches the "-shm" file.
constexpr sqlite3_io_methods kConfinedMethods = {
    1,
    ConfinedSqliteVfs::File::Close,
    ConfinedSqliteVfs::File::Read,
    ConfinedSqliteVfs::File::Write,
    ConfinedSqliteVfs::File::Truncate,
    ConfinedSqliteVfs::File::Sync,
    ConfinedSqliteVfs::File::FileSize,
    ConfinedSqliteVfs::File::Lock,
    ConfinedSqliteVfs::File::Unlock,
    ConfinedSqliteVfs::File::CheckReservedLock,
    ConfinedSqliteVfs::File::FileControl,
    ConfinedSqliteVfs::File::SectorSize,
    ConfinedSqliteVfs::File::DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr int kFileHeaderSize = (sizeof(ConfinedSqliteVfs::File) + 7) & ~7;

ConfinedSqliteVfs& Self(sqlite3_vfs* vfs) { return *static_cast<ConfinedSqliteVfs*>(vfs->pAppData); }

bool SameText(const std::string& a, const char* b) { return b && a == b; }

}  // namespace

ConfinedSqliteVfs::ConfinedSqliteVfs(const WalkFolder& folder, std::wstring fileName,
                                     std::map<std::wstring, std::uint64_t> existingSideFiles, PurgeTally* removed)
    : folder_(folder),
      fileName_(std::move(fileName)),
      existingSideFiles_(std::move(existingSideFiles)),
      removed_(removed),
      inner_(sqlite3_vfs_find(nullptr)) {
  // Unique while this object lives: its own address, in hexadecimal. Written
  // with to_chars, as snprintf would link MinGW's whole printf (floating point
  // included) for this one line.
  char address[2 * sizeof(std::uintptr_t)];
  const auto written = std::to_chars(address, address + sizeof address, reinterpret_cast<std::uintptr_t>(this), 16).ptr;
  name_ = "kx-confined-";
  name_.append(address, written);
  if (!inner_) return;
  vfs_.iVersion = 2;
  vfs_.szOsFile = kFileHeaderSize + inner_->szOsFile;
  vfs_.mxPathname = inner_->mxPathname;
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  vfs_.xCurrentTimeInt64 = CurrentTimeInt64;
  sqlite3_vfs_register(&vfs_, 0);
}

ConfinedSqliteVfs::~ConfinedSqliteVfs() {
  if (inner_) sqlite3_vfs_unregister(&vfs_);
}

const wchar_t* ConfinedSqliteVfs::RoleOf(const char* name) const {
  if (!name || databaseName_.empty()) return nullptr;
  for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"})
    if (SameText(databaseName_ + Narrow(suffix), name)) return suffix;
  return nullptr;
}

bool ConfinedSqliteVfs::MayUse(sqlite3_file* opened, const wchar_t* suffix, int flags) {
  const std::wstring entryName = fileName_ + suffix;
  HANDLE handle = nullptr;
  WalkEntry facts;
  if (opened->pMethods->xFileControl(opened, SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) != SQLITE_OK || !handle ||
      handle == INVALID_HANDLE_VALUE || !ClassifyOpenedEntry(folder_, entryName, handle, facts) ||
      facts.kind != EntryKind::Plain || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) || facts.links != 1) {
    refusal_ = entryName + kNotOrdinary;
    return false;
  }
  // A journal SQLite finds rather than starts: one that holds anything would
  // be played back into the database, and may name a further journal that
  // SQLite deletes afterwards. Only the browser may do that.
  if ((flags & kFileKinds) == SQLITE_OPEN_MAIN_JOURNAL && !(flags & SQLITE_OPEN_CREATE)) {
    unsigned char first = 0;
    const int rc = opened->pMethods->xRead(opened, &first, 1, 0);
    if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || first != 0) {
      refusal_ = kUncleanJournalText;
      return false;
    }
  }
  return true;
}

namespace {
// SQLite is C and built without unwind tables: nothing may unwind through it.
// A method of ours that meets an exception (no memory for a name, say) fails
// the call instead, as a failed system call would.
template <typename Body>
int WithoutThrowing(int failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}
}  // namespace

int ConfinedSqliteVfs::Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  return WithoutThrowing(SQLITE_CANTOPEN, [&] {
    ConfinedSqliteVfs& self = Self(vfs);
    auto* confined = reinterpret_cast<File*>(file);
    confined->base.pMethods = nullptr;
    confined->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileHeaderSize);
    confined->inner->pMethods = nullptr;
    const int kind = flags & kFileKinds;
    const wchar_t* suffix = nullptr;
    // Files without a name are SQLite's own temporary files, made afresh in
    // the temporary folder and gone when closed. A named file is the database
    // or one of its two side files SQLite writes; never a super-journal, whose
    // name comes from inside a journal.
    if (name) {
      if (kind == SQLITE_OPEN_MAIN_DB && self.databaseName_.empty()) {
        suffix = L"";
      } else {
        suffix = self.RoleOf(name);
        const bool expected = suffix && ((kind == SQLITE_OPEN_MAIN_JOURNAL && std::wstring(suffix) == L"-journal") ||
                                         (kind == SQLITE_OPEN_WAL && std::wstring(suffix) == L"-wal"));
        if (!expected) {
          self.refusal_ = L"SQLite asked for a file outside the database (" + Widen(name) + L"); left as it is";
          return SQLITE_CANTOPEN;
        }
      }
    }
    const int rc = self.inner_->xOpen(self.inner_, name, confined->inner, flags, outFlags);
    if (confined->inner->pMethods) confined->base.pMethods = &kConfinedMethods;
    if (rc != SQLITE_OK || !name) return rc;
    if (!self.MayUse(confined->inner, suffix, flags)) {
      confined->inner->pMethods->xClose(confined->inner);
      confined->base.pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
    if (kind == SQLITE_OPEN_MAIN_DB) self.databaseName_ = name;
    return SQLITE_OK;
  });
}

int ConfinedSqliteVfs::Delete(sqlite3_vfs* vfs, const char* name, int) {
  return WithoutThrowing(SQLITE_IOERR_DELETE, [&] {
    ConfinedSqliteVfs& self = Self(vfs);
    const wchar_t* suffix = self.RoleOf(name);
    if (!suffix || (std::wstring(suffix) != L"-journal" && std::wstring(suffix) != L"-wal")) {
      self.refusal_ = L"SQLite asked to delete a file that is not its own (" + Widen(name ? name : "") + L")";
      return SQLITE_IOERR_DELETE;
    }
    const std::wstring entryName = self.fileName_ + suffix;
    for (int attempt = 0;; ++attempt) {
      PurgeTally tally;
      if (RemoveWalkedFile(self.folder_, entryName, tally)) {
        // Counted when the browser had left it; a journal of this clean's own is not.
        auto existed = self.existingSideFiles_.find(entryName);
        if (existed != self.existingSideFiles_.end()) {
          if (self.removed_) *self.removed_ += PurgeTally{1, existed->second};
          self.existingSideFiles_.erase(existed);
        }
        return SQLITE_OK;
      }
      if (!HasWalkEntry(self.folder_, entryName)) return SQLITE_IOERR_DELETE_NOENT;
      WalkEntry still = OpenWalkEntry(self.folder_, entryName, 0, kShareAll);
      // Something that resolves elsewhere is never removed, however often asked.
      if ((still.kind != EntryKind::Plain && still.kind != EntryKind::Unopened) || attempt == kDeleteRetries)
        return SQLITE_IOERR_DELETE;
      still.handle.reset();
      ::Sleep(kDeleteRetryStepMs * static_cast<DWORD>(attempt + 1));
    }
  });
}

int ConfinedSqliteVfs::Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return WithoutThrowing(SQLITE_IOERR_ACCESS, [&] {
    ConfinedSqliteVfs& self = Self(vfs);
    // Only the database's own files exist for SQLite here: a super-journal
    // named in a journal is never found.
    if (!self.RoleOf(name)) {
      *result = 0;
      return SQLITE_OK;
    }
    return self.inner_->xAccess(self.inner_, name, flags, result);
  });
}

int ConfinedSqliteVfs::FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xFullPathname(inner, name, size, out);
}
int ConfinedSqliteVfs::Randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xRandomness(inner, size, out);
}
int ConfinedSqliteVfs::Sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xSleep(inner, microseconds);
}
int ConfinedSqliteVfs::CurrentTime(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xCurrentTime(inner, now);
}
int ConfinedSqliteVfs::GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xGetLastError(inner, size, out);
}
int ConfinedSqliteVfs::CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  sqlite3_vfs* inner = Self(vfs).inner_;
  return inner->xCurrentTimeInt64(inner, now);
}

}  // namespace kx
