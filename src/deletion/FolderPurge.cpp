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

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  return AddTrailingBackslash(folder) + name;
}

// Archive only (clearing read-only, hidden and system), then delete when the
// handle closes. Through the entry's own handle, so a link loses only itself.
bool RemoveThroughHandle(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  // POSIX semantics, as DeleteFile has on current Windows: the name goes at
  // once even while another program holds the file open with delete sharing,
  // so its folder can be removed too. Older systems and Wine take the classic
  // form.
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) return true;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Removes a file, an emptied folder or a link; leaves anything that resolves
// elsewhere untouched (a Unix symbolic link under Wine is not reported as a
// link, and deleting it by name there deletes its target). Files that go are
// added to `tally`.
bool RemoveEntry(const WalkFolder& parent, const std::wstring& name, PurgeTally& tally) {
  WalkEntry entry = OpenWalkEntry(parent, name, kRemoveAccess, kShareAll);
  if (entry.kind != EntryKind::Plain && entry.kind != EntryKind::Link) return false;
  if (!RemoveThroughHandle(entry.handle.get())) return false;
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

// Depth first in listing order: a subfolder is emptied and removed before the
// entries listed after it are touched. An explicit stack, so a deep tree
// cannot exhaust the thread's stack.
PurgeTally PurgeContents(WalkFolder top, const std::atomic<bool>* stop) {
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
    if (name.empty() || name[0] == L'.') continue;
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

bool OpenWalkRoot(const std::wstring& fullPath, WalkFolder& root) {
  std::wstring path = ToExtendedPath(fullPath);
  while (path.size() > 1 && path.back() == L'\\' && !IsDriveLetterRoot(path)) path.pop_back();
  if (IsDriveLetterRoot(path)) return false;
  UniqueFileHandle handle(::CreateFileW(path.c_str(), kWalkAccess | FILE_READ_ATTRIBUTES, kShareWalked, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Checked on the handle that is walked: the folder cannot be swapped for
  // another while it is held.
  std::wstring location = ResolvedLocation(handle.get());
  if (IsOutsidePurgeScope(info.dwVolumeSerialNumber, location)) return false;
  root = WalkFolder{std::move(path), std::move(location), info.dwVolumeSerialNumber, std::move(handle)};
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

PurgeTally DeleteFolderTree(const std::wstring& folder, const std::atomic<bool>* stop) {
  try {
    if (IsGivenAsDriveRoot(folder) || !IsFullPath(folder)) return {};
    std::wstring full = FullPathOf(folder);
    if (full.empty() || IsDriveLetterRoot(full)) return {};
    WalkFolder top;
    if (!OpenWalkRoot(full, top)) return {};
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
UniqueFileHandle OpenOwnEntry(const std::wstring& path, bool folder, bool& absent) {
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
  bool isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!isLink && isFolder != folder) return UniqueFileHandle();
  return handle;
}

bool RemoveOwnEntry(const std::wstring& path, bool folder) {
  bool absent = false;
  UniqueFileHandle handle = OpenOwnEntry(path, folder, absent);
  if (!handle) return absent;
  return RemoveThroughHandle(handle.get());
}

}  // namespace

bool RemoveOwnFile(const std::wstring& path) { return RemoveOwnEntry(path, false); }

bool RemoveEmptyFolder(const std::wstring& path) { return RemoveOwnEntry(path, true); }

}  // namespace kx
