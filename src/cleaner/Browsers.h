// The modern browsers of the current user and their profiles, as the Internet
// clean-up finds them: Chromium-family browsers (Edge, Chrome, Brave, Opera)
// and Firefox, each profile with the folder of its databases and the folder of
// its caches.
#pragma once

#include <string>
#include <vector>

#include "deletion/FolderPurge.h"

namespace kx {

enum class BrowserKind { Chromium, Firefox };

struct BrowserProfile {
  std::wstring name;         // "Default", "Profile 1", or the name given in Firefox
  std::wstring folder;       // databases, visited links, Firefox's lock
  std::wstring cacheFolder;  // caches: the same folder, or its local twin (Firefox, Opera)
  // When set, the cache folder is only cleaned when it lies below this folder,
  // through ordinary folders (Firefox: its local profiles folder).
  std::wstring cacheRoot;
};

struct Browser {
  std::wstring name;  // as users know it: "Google Chrome"
  BrowserKind kind = BrowserKind::Chromium;
  // Chromium: the user-data folder's lock, held while the browser runs.
  // Firefox keeps one lock per profile (its folder's "parent.lock").
  std::wstring lockFile;
  bool runsInBackground = false;  // Edge's start-up boost keeps it running without a window
  std::vector<BrowserProfile> profiles;
  // Chromium: the user-data folder, whose GPU caches all profiles share.
  std::wstring sharedCacheFolder;
};

// Where the current user's browsers keep their data.
struct BrowserRoots {
  std::wstring localAppData;    // %LOCALAPPDATA%
  std::wstring roamingAppData;  // %APPDATA%
};
BrowserRoots CurrentUserBrowserRoots();

// The browsers with at least one profile below the roots. A profile whose
// folder is a link (or resolves elsewhere) is not listed.
std::vector<Browser> FindBrowsers(const BrowserRoots& roots);

// True when a running browser holds this lock file (it is open without
// sharing deletion); false when the file is missing or free.
bool IsLockHeld(const std::wstring& lockFile);
// True when the browser holds its lock, or any of its profiles' locks.
bool IsBrowserRunning(const Browser& browser);

// Opens the folder at `path` for walking when it is an ordinary folder: not a
// link itself, below a folder inside the purge scope.
bool OpenPlainFolder(const std::wstring& path, WalkFolder& folder);

}  // namespace kx
