#include "deletion/FolderPurge.h"

#include <vector>

#include "platform/Paths.h"
#include "deletion/PurgeScope.h"

namespace kx {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders on the walk are not shared for deletion: while we are inside one,
// nobody can rename it or put a link in its place.
constexpr DWORD kShareWalked = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kWalkAccess = FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr DWORD kRemoveAccess = FILE_WRITE_ATTRIBUTES | DELETE;
// Windows 10 1607 and later; the headers declare it only for newer targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool IsDriveLetterRoot(std::wstring path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  if (path.size() < 2 || path.size() > 3 || path[1] != L':') return false;
  return path.size() == 2 || path[2] == L'\\' || path[2] == L'/';
}

// The guard as the purge has always applied it to the text it is given: a
// drive letter with a colon, or a path whose first ":\" stands at its end.
bool IsGivenAsDriveRoot(const std::wstring& folder) {
  if (folder.size() == 2 && folder[1] == L':') return true;
  auto colon = folder.find(L":\\");
  return colon != std::wstring::npos && colon + 2 == folder.size();
}

// The "\\?\" form without trailing "\" (a drive root keeps its own).
std::wstring TrimmedExtendedPath(const std::wstring& fullPath) {
  std::wstring path = ToExtendedPath(fullPath);
  while (path.size() > 1 && path.back() == L'\\' && !IsDriveLetterRoot(path)) path.pop_back();
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  return AddTrailingBackslash(folder) + name;
}

bool SetDisposition(HANDLE handle, DWORD flags) {
  FILE_DISPOSITION_INFO_EX disposition{flags};
  return ::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition) != FALSE;
}

bool SetFileAttributesOf(HANDLE handle, DWORD attributes) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = (attributes & kSettable) ? (attributes & kSettable) : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Deletes through the entry's own handle (a link loses only itself), read-only
// entries included, and leaves the attributes of an entry that stays as they
// were. POSIX semantics, as DeleteFile has on current Windows: the name goes
// at once even while another program holds the file open with delete
// sharing, so its folder can be removed too.
//
// FileDispositionInfoEx with FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
// (Windows 10 1809 and later) deletes a read-only file without touching its
// attributes. Systems that refuse that class or flag (older Windows, Wine) get
// the documented way instead: read-only cleared first, the other attributes
// kept, and put back when the deletion fails.
// https://learn.microsoft.com/windows/win32/api/winbase/ns-winbase-file_disposition_info_ex
bool RemoveThroughHandle(HANDLE handle, DWORD attributes) {
  constexpr DWORD kPosixDelete = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (SetDisposition(handle, kPosixDelete | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE)) return true;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesOf(handle, attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  FILE_DISPOSITION_INFO classic{TRUE};
  if (SetDisposition(handle, kPosixDelete) ||
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic))
    return true;
  if (readOnly) SetFileAttributesOf(handle, attributes);
  return false;
}

// Removes a file, an emptied folder or a link; leaves anything that resolves
// elsewhere untouched (a Unix symbolic link under Wine is not reported as a
// link, and deleting it by name there deletes its target). Files that go are
// added to `tally`.
bool RemoveEntry(const WalkFolder& parent, const std::wstring& name, PurgeTally& tally) {
  WalkEntry entry = OpenWalkEntry(parent, name, kRemoveAccess, kShareAll);
  if (entry.kind != EntryKind::Plain && entry.kind != EntryKind::Link) return false;
  if (!RemoveThroughHandle(entry.handle.get(), entry.attributes)) return false;
  if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ++tally.files;
    if (entry.kind == EntryKind::Plain) tally.bytes += entry.size;
  }
  return true;
}

struct PurgeFrame {
  PurgeFrame(WalkFolder walked, std::wstring bareName)
      : folder(std::move(walked)), name(std::move(bareName)), listing(folder, L"*") {}
  WalkFolder folder;
  std::wstring name;  // bare name inside the parent frame's folder
  FolderListing listing;
};

// Whether entries whose names begin with "." are kept, as the purge of a
// temporary or cache folder keeps them, or go as well.
enum class DotNames { kKeep, kRemove };

// Depth first in listing order: a subfolder is emptied and removed before the
// entries listed after it are touched. An explicit stack, so a deep tree
// cannot exhaust the thread's stack.
PurgeTally PurgeContents(WalkFolder top, const std::atomic<bool>* stop, DotNames dots = DotNames::kKeep) {
  PurgeTally tally;
  std::vector<PurgeFrame> stack;
  stack.emplace_back(std::move(top), std::wstring());
  WIN32_FIND_DATAW data;
  while (!stack.empty()) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    if (!stack.back().listing.Next(data)) {
      std::wstring name = std::move(stack.back().name);
      stack.pop_back();  // closes the listing and the folder's handle
      if (!stack.empty()) RemoveEntry(stack.back().folder, name, tally);
      continue;
    }
    std::wstring name = data.cFileName;
    if (name.empty() || name == L"." || name == L".." || (dots == DotNames::kKeep && name[0] == L'.')) continue;
    const WalkFolder& folder = stack.back().folder;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      RemoveEntry(folder, name, tally);
      continue;
    }
    WalkEntry sub = OpenWalkEntry(folder, name, kWalkAccess, kShareWalked);
    switch (sub.kind) {
      case EntryKind::Plain:
        if (sub.attributes & FILE_ATTRIBUTE_DIRECTORY) {
          stack.emplace_back(std::move(sub).AsFolder(), std::move(name));
        } else {
          sub.handle.reset();
          RemoveEntry(folder, name, tally);
        }
        break;
      case EntryKind::Link:
      case EntryKind::Unopened:
        // A folder that cannot be entered still gets its removal attempt,
        // which fails quietly unless it is empty.
        sub.handle.reset();
        RemoveEntry(folder, name, tally);
        break;
      case EntryKind::Elsewhere:
        break;
    }
  }
  return tally;
}

}  // namespace

std::wstring FullPathOf(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

bool FolderListing::Next(WIN32_FIND_DATAW& data) {
  if (!started_) {
    started_ = true;
    find_.reset(::FindFirstFileExW(pattern_.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
    return static_cast<bool>(find_);
  }
  return find_ && ::FindNextFileW(find_.get(), &data);
}

bool OpenWalkBase(const std::wstring& fullPath, WalkFolder& base) {
  std::wstring path = TrimmedExtendedPath(fullPath);
  UniqueFileHandle handle(::CreateFileW(path.c_str(), kWalkAccess | FILE_READ_ATTRIBUTES, kShareWalked, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  std::wstring location = ResolvedLocation(handle.get());
  if (location.empty()) return false;  // entries could not be told inside from elsewhere
  base = WalkFolder{std::move(path), std::move(location), info.dwVolumeSerialNumber, std::move(handle)};
  return true;
}

bool OpenWalkRoot(const std::wstring& fullPath, WalkFolder& root, std::wstring* refusal) {
  if (IsDriveLetterRoot(TrimmedExtendedPath(fullPath))) {
    if (refusal) *refusal = PurgeScopeRefusal(0, {}, fullPath);
    return false;
  }
  WalkFolder opened;
  if (!OpenWalkBase(fullPath, opened)) return false;
  // Checked on the handle that is walked: the folder cannot be swapped for
  // another while it is held.
  std::wstring refused = PurgeScopeRefusal(opened.volume, opened.location, fullPath);
  if (!refused.empty()) {
    if (refusal) *refusal = std::move(refused);
    return false;
  }
  root = std::move(opened);
  return true;
}

WalkEntry OpenWalkEntry(const WalkFolder& parent, const std::wstring& name, DWORD access, DWORD share) {
  WalkEntry entry;
  entry.path = parent.path + L'\\' + name;
  entry.handle.reset(::CreateFileW(entry.path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.handle || !ClassifyOpenedEntry(parent, name, entry.handle.get(), entry)) entry.handle.reset();
  return entry;
}

bool ClassifyOpenedEntry(const WalkFolder& parent, const std::wstring& name, HANDLE handle, WalkEntry& entry) {
  entry.kind = EntryKind::Unopened;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  entry.attributes = info.dwFileAttributes;
  entry.links = info.nNumberOfLinks;
  entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = EntryKind::Link;
    return true;
  }
  // The file system may follow a link without saying so (Wine does for Unix
  // symbolic links): the entry is inside only if it resolved to the folder's
  // own location plus its name, on the same volume.
  entry.location = ResolvedLocation(handle);
  entry.volume = info.dwVolumeSerialNumber;
  bool inside = parent.location.empty() ||
                (entry.volume == parent.volume && SamePath(entry.location, JoinPath(parent.location, name)));
  entry.kind = inside ? EntryKind::Plain : EntryKind::Elsewhere;
  return true;
}

PurgeTally PurgeWalkedFolder(WalkFolder folder, const std::atomic<bool>* stop) {
  try {
    return PurgeContents(std::move(folder), stop);
  } catch (...) {
    return {};  // only an allocation failure can get here
  }
}

bool RemoveWalkedFile(const WalkFolder& parent, const std::wstring& name, PurgeTally& tally) {
  WalkEntry entry = OpenWalkEntry(parent, name, 0, kShareAll);
  if (entry.kind == EntryKind::Unopened || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  entry.handle.reset();
  return RemoveEntry(parent, name, tally);
}

bool HasWalkEntry(const WalkFolder& folder, const std::wstring& name) {
  if (name.find_first_of(L"*?") != std::wstring::npos) return false;
  WIN32_FIND_DATAW data;
  FolderListing listing(folder, name);
  return listing.Next(data);
}

bool RemoveWalkedTree(const WalkFolder& parent, const std::wstring& name) {
  try {
    WalkEntry entry = OpenWalkEntry(parent, name, kWalkAccess, kShareWalked);
    if (entry.kind == EntryKind::Unopened) {
      const DWORD attributes = ::GetFileAttributesW(entry.path.c_str());
      const DWORD error = ::GetLastError();
      return attributes == INVALID_FILE_ATTRIBUTES && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    if (entry.kind == EntryKind::Elsewhere) return false;
    if (entry.kind == EntryKind::Plain && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
      PurgeContents(std::move(entry).AsFolder(), nullptr, DotNames::kRemove);
    entry.handle.reset();
    PurgeTally removed;
    return RemoveEntry(parent, name, removed);
  } catch (...) {
    return false;  // only an allocation failure can get here
  }
}

PurgeTally DeleteFolderTree(const std::wstring& folder, const std::atomic<bool>* stop) {
  try {
    if (folder.empty()) return {};  // no such folder on this system: nothing to say
    PurgeTally refused;
    std::wstring full = IsGivenAsDriveRoot(folder) || !IsFullPath(folder) ? std::wstring() : FullPathOf(folder);
    if (full.empty() || IsDriveLetterRoot(full)) {
      refused.refusal = PurgeScopeRefusal(0, {}, folder);  // a drive or a relative path
      return refused;
    }
    WalkFolder top;
    // A folder that is not there is not refused: there is nothing to empty.
    if (!OpenWalkRoot(full, top, &refused.refusal)) return refused;
    // The purged folder stays the current folder: the companion program is
    // started with "." as its working folder after a run. Best effort: a path
    // too long for a current folder leaves it unchanged.
    ::SetCurrentDirectoryW(full.c_str());
    return PurgeContents(std::move(top), stop);
  } catch (...) {
    // Silent by contract; only an allocation failure can get here.
    return {};
  }
}

namespace {

// Opens `path` itself (never the target of a link) for deletion. `folder`
// says which kind the caller means; the other kind is not opened.
UniqueFileHandle OpenOwnEntry(const std::wstring& path, bool folder, bool& absent, DWORD& attributes) {
  absent = false;
  UniqueFileHandle handle(::CreateFileW(ToExtendedPath(path).c_str(), kRemoveAccess, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    DWORD error = ::GetLastError();
    absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return UniqueFileHandle();
  attributes = info.dwFileAttributes;
  bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!isLink && isFolder != folder) return UniqueFileHandle();
  return handle;
}

bool RemoveOwnEntry(const std::wstring& path, bool folder) {
  bool absent = false;
  DWORD attributes = 0;
  UniqueFileHandle handle = OpenOwnEntry(path, folder, absent, attributes);
  if (!handle) return absent;
  return RemoveThroughHandle(handle.get(), attributes);
}

}  // namespace

bool RemoveOwnFile(const std::wstring& path) { return RemoveOwnEntry(path, false); }

bool RemoveEmptyFolder(const std::wstring& path) { return RemoveOwnEntry(path, true); }

}  // namespace kx
