// Purge of a folder tree (the temporary, cache and history folders): empties a
// folder, keeps the folder itself, and never reaches outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Handles.h"
#include "platform/Paths.h"

namespace kx {

// What a purge removed, counted from the deletions that took: files (links
// included) and the bytes of those files. Folders are not counted.
struct PurgeTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // Why a purge did not start, as the status line or summary says it
  // ("Nothing was deleted: ..."); empty when it ran. Summed tallies keep the
  // first reason, so it is said once.
  std::wstring refusal;
  PurgeTally& operator+=(const PurgeTally& other) {
    files += other.files;
    bytes += other.bytes;
    if (refusal.empty()) refusal = other.refusal;
    return *this;
  }
};

// Deletes every file and subfolder inside `folder` and keeps `folder` itself.
// Silent: whatever cannot be deleted stays where it is. `folder` must be a
// full path; an empty or relative path and a folder outside the purge scope
// (see OpenWalkRoot) do nothing; the scope guard's refusal is then in the
// result's `refusal`. Entries
// whose names begin with "." are kept with their contents. A link inside the
// tree is removed as a link and never entered. Afterwards the process's
// current folder is `folder` (when it could be entered and is short enough to
// be a current folder), otherwise it is unchanged. When `stop` is given and
// becomes true, the purge ends before the next entry.
PurgeTally DeleteFolderTree(const std::wstring& folder, const std::atomic<bool>* stop = nullptr);

// --- Walking a tree without leaving it (shared with the index-file finder) ---

// A folder being walked. Its handle is held without delete sharing, so the
// folder cannot be renamed or swapped for a link while it is walked.
struct WalkFolder {
  std::wstring path;      // "\\?\" form; entries inside are path + "\" + name
  std::wstring location;  // where the file system resolved it, within its volume; empty when unknown
  DWORD volume = 0;       // serial number of that volume
  UniqueFileHandle handle;
};

// What an entry of a walked folder turned out to be when opened by its name.
enum class EntryKind {
  Unopened,   // could not be opened (in use, access denied, gone)
  Plain,      // an ordinary file or folder inside the walked folder
  Link,       // a symbolic link, junction or mount point; the handle is the link itself
  Elsewhere,  // resolves outside the walked folder although not reported as a link
};

struct WalkEntry {
  EntryKind kind = EntryKind::Unopened;
  DWORD attributes = 0;  // of the opened handle
  DWORD links = 0;       // names the file has (hard links); folders have one
  std::uint64_t size = 0;
  std::wstring path;  // "\\?\" form
  std::wstring location;
  DWORD volume = 0;
  UniqueFileHandle handle;

  // The entry as a folder to walk (Plain folders only).
  WalkFolder AsFolder() && { return WalkFolder{std::move(path), std::move(location), volume, std::move(handle)}; }
};

// Opens the folder at `fullPath` (following a link there: the folder given is
// the one to walk). Fails for a file, a missing folder, and a folder outside
// the purge scope (a volume root, a system or user folder or any folder above
// one, see PurgeScopeRefusal), also when reached through a link. When the
// scope guard refuses, `refusal` (if given) gets its reason.
bool OpenWalkRoot(const std::wstring& fullPath, WalkFolder& root, std::wstring* refusal = nullptr);

// Opens the folder at `fullPath` as the base a caller works inside (the
// program's own folder, for the update's staging folder), following a link
// there, without the scope guard: the base itself is never emptied, only
// folders reached from it by OpenWalkEntry, which never follows a link.
bool OpenWalkBase(const std::wstring& fullPath, WalkFolder& base);

// Opens entry `name` of `parent` itself (never the target of a link) with
// `access` (FILE_READ_ATTRIBUTES is always added) and `share`, and classifies it.
WalkEntry OpenWalkEntry(const WalkFolder& parent, const std::wstring& name, DWORD access, DWORD share);

// Classifies a file or folder already open as `handle` (any access), reached
// by the name `name` in `parent`, as OpenWalkEntry does; fills `entry` but for
// its path and handle. False (and Unopened) when the handle cannot be asked.
bool ClassifyOpenedEntry(const WalkFolder& parent, const std::wstring& name, HANDLE handle, WalkEntry& entry);

// Empties a folder opened by OpenWalkRoot or reached from one by
// OpenWalkEntry, as DeleteFolderTree does, and keeps the folder itself.
PurgeTally PurgeWalkedFolder(WalkFolder folder, const std::atomic<bool>* stop = nullptr);

// Removes entry `name` of `parent` when it is a file or a link (a link loses
// only itself); a folder or anything resolving elsewhere stays. Adds what was
// removed to `tally`; true when it was.
bool RemoveWalkedFile(const WalkFolder& parent, const std::wstring& name, PurgeTally& tally);

// Removes entry `name` of `parent` with everything in it: a folder is emptied
// as PurgeWalkedFolder does (names beginning with "." included) and removed, a
// file or a link goes itself (a link loses only itself; its target is never
// entered). Anything that resolves elsewhere stays. True when nothing of that
// name is left.
bool RemoveWalkedTree(const WalkFolder& parent, const std::wstring& name);

// True when `folder` lists an entry named `name` (whether or not it can be opened).
bool HasWalkEntry(const WalkFolder& folder, const std::wstring& name);

// --- Single files and folders the program made itself ---

// Removes the file at full path `path`: a note, a partial download, a file of
// the update. A link loses only itself; a folder stays. True when the file is
// gone, also when it was not there.
bool RemoveOwnFile(const std::wstring& path);

// Removes the folder at full path `path` when it is empty; a link to a folder
// loses only itself. True when it is gone, also when it was not there.
bool RemoveEmptyFolder(const std::wstring& path);

// The full path for `path` (GetFullPathName); empty on failure.
std::wstring FullPathOf(const std::wstring& path);

// The entries of a walked folder matching `pattern` ("*" for all, "." and
// ".." included), one at a time; the listing starts at the first Next.
class FolderListing {
 public:
  FolderListing(const WalkFolder& folder, const std::wstring& pattern) : pattern_(folder.path + L'\\' + pattern) {}
  // False at the end of the listing, or when the folder cannot be listed.
  bool Next(WIN32_FIND_DATAW& data);

 private:
  std::wstring pattern_;
  UniqueFindHandle find_;
  bool started_ = false;
};

}  // namespace kx
