/*
 * Finds the current user's Chromium-family browsers and Firefox below the local and roaming
 * app-data folders, and lists each browser's profiles with a database folder and a cache folder.
 * FindBrowsers tries each known user-data folder and lists its "Default" and "Profile N"
 * subfolders. It then adds Opera's single roaming profile, whose caches sit in a local twin
 * folder, and then the profiles named in Firefox's profiles.ini. A profile is kept only when its
 * folder opens as an ordinary entry rather than a link. IsBrowserRunning asks for delete access to
 * lock files, which fails while a running browser holds them.
 */
#include "cleaner/Browsers.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Utf8.h"
#include "cleaner/ProfilesIni.h"
#include "deletion/SystemFolders.h"
#include "platform/Paths.h"

namespace kx {
namespace {

// Sharing everything means a failed open can only come from another handle's sharing mode, not
// from this one's.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct ChromiumBrowser {
  const wchar_t* name;
  const wchar_t* userData;  // below %LOCALAPPDATA%
  bool runsInBackground;
};
constexpr ChromiumBrowser kChromiumBrowsers[] = {
    {L"Microsoft Edge", L"Microsoft\\Edge\\User Data", true},
    {L"Google Chrome", L"Google\\Chrome\\User Data", false},
    {L"Brave", L"BraveSoftware\\Brave-Browser\\User Data", false},
};
// Opera keeps its one profile in the roaming folder, its caches in the local one.
constexpr wchar_t kOperaProfile[] = L"Opera Software\\Opera Stable";
constexpr wchar_t kFirefoxFolder[] = L"Mozilla\\Firefox";

// An empty folder yields an empty path, so a missing root stays empty down the line; callers test
// for that before use.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? std::wstring() : AddTrailingBackslash(folder) + name;
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(ToExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "Default" and "Profile 1", "Profile 2", ...
bool IsChromiumProfileName(const std::wstring& name) {
  if (name == L"Default") return true;
  // "Profile " is 8 characters, so a name of exactly that length has no number and is rejected.
  if (name.rfind(L"Profile ", 0) != 0 || name.size() == 8) return false;
  // Everything after the prefix must be a digit: "Profile 12" passes, while "Profile x" and
  // "Profile 1a" fail.
  return name.find_first_not_of(L"0123456789", 8) == std::wstring::npos;
}

bool IsPlainFolder(const std::wstring& path) {
  WalkFolder folder;
  return OpenPlainFolder(path, folder);
}

std::vector<BrowserProfile> ChromiumProfiles(const std::wstring& userData) {
  std::vector<BrowserProfile> profiles;
  WalkFolder root;
  if (userData.empty() || !OpenWalkRoot(userData, root)) return profiles;
  FolderListing listing(root, L"*");
  WIN32_FIND_DATAW data;
  while (listing.Next(data)) {
    std::wstring name = data.cFileName;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsChromiumProfileName(name)) continue;
    // The listing's attributes are checked again on an entry opened through the root handle, and a
    // non-Plain kind such as a link is skipped.
    WalkEntry entry = OpenWalkEntry(root, name, FILE_LIST_DIRECTORY, kShareAll);
    if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    std::wstring folder = Join(userData, name);
    // Chromium keeps a profile's caches in the profile folder itself, so cacheRoot stays empty.
    profiles.push_back(BrowserProfile{name, folder, folder, {}});
  }
  return profiles;
}

std::string ReadSmallFile(const std::wstring& path) {
  UniqueFileHandle file(::CreateFileW(ToExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  // A missing or unreadable file, or one over 1 << 20 = 1,048,576 bytes, gives empty text.
  if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > (1 << 20)) return {};
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return {};
  // The text is cut to the bytes actually read, which may be fewer than the size reported.
  text.resize(read);
  return text;
}

std::vector<BrowserProfile> FirefoxProfiles(const BrowserRoots& roots) {
  std::vector<BrowserProfile> profiles;
  const std::wstring roaming = Join(roots.roamingAppData, kFirefoxFolder);
  const std::wstring local = Join(roots.localAppData, kFirefoxFolder);
  if (roaming.empty()) return profiles;
  for (const IniProfile& listed : ParseProfilesIni(ReadSmallFile(Join(roaming, L"profiles.ini")))) {
    std::wstring path = Widen(listed.path);
    // Paths in profiles.ini use forward slashes; they are turned into backslashes before joining.
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    BrowserProfile profile{Widen(listed.name), {}, {}, {}};
    if (listed.relative) {
      profile.folder = Join(roaming, path);
    } else {
      // An absolute entry that is not a full path is skipped rather than resolved against some
      // current folder.
      if (!IsFullPath(path)) continue;
      profile.folder = path;
    }
    // Firefox keeps a profile's caches in the local twin of its folder below
    // the local Firefox folder, or, for a profile kept elsewhere, in the
    // profile itself. Only the first are cleaned: a profile folder elsewhere
    // may be any folder of the user's.
    profile.cacheRoot = Join(local, L"Profiles");
    // When the local app-data folder is unknown, cacheRoot is empty and the cache folder is left
    // empty as well.
    if (!profile.cacheRoot.empty()) profile.cacheFolder = listed.relative ? Join(local, path) : path;
    // A profile listed without a name is shown by its path.
    if (profile.name.empty()) profile.name = path;
    if (IsPlainFolder(profile.folder)) profiles.push_back(std::move(profile));
  }
  return profiles;
}

}  // namespace

BrowserRoots CurrentUserBrowserRoots() {
  return BrowserRoots{KnownFolderPath(FOLDERID_LocalAppData), KnownFolderPath(FOLDERID_RoamingAppData)};
}

bool OpenPlainFolder(const std::wstring& path, WalkFolder& folder) {
  if (!IsFullPath(path)) return false;
  std::wstring full = FullPathOf(path);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  const size_t slash = full.find_last_of(L'\\');
  // A drive root has nothing after its last backslash: for "C:\", slash is 2 and 2 + 1 >= 3, so it
  // is refused. For "C:\Users\a\", the parent is "C:\Users\" and the name is "a".
  if (slash == std::wstring::npos || slash + 1 >= full.size()) return false;
  WalkFolder parent;
  if (!OpenWalkRoot(full.substr(0, slash + 1), parent)) return false;
  // Opening the last component relative to its parent's handle is what exposes it as a link rather
  // than following it.
  WalkEntry entry = OpenWalkEntry(parent, full.substr(slash + 1), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (entry.kind != EntryKind::Plain || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  folder = std::move(entry).AsFolder();
  return true;
}

std::vector<Browser> FindBrowsers(const BrowserRoots& roots) {
  std::vector<Browser> browsers;
  for (const ChromiumBrowser& known : kChromiumBrowsers) {
    const std::wstring userData = Join(roots.localAppData, known.userData);
    if (userData.empty() || !IsFolder(userData)) continue;
    Browser browser{known.name,
                    BrowserKind::Chromium,
                    Join(userData, L"lockfile"),
                    known.runsInBackground,
                    ChromiumProfiles(userData),
                    userData};
    // A user-data folder without any profile folder does not count as an installed browser.
    if (!browser.profiles.empty()) browsers.push_back(std::move(browser));
  }
  const std::wstring opera = Join(roots.roamingAppData, kOperaProfile);
  if (!opera.empty() && IsPlainFolder(opera)) {
    // Without a local app-data folder, Opera's caches are looked for in its roaming profile
    // folder.
    const std::wstring operaCache = roots.localAppData.empty() ? opera : Join(roots.localAppData, kOperaProfile);
    browsers.push_back(Browser{L"Opera",
                               BrowserKind::Chromium,
                               Join(opera, L"lockfile"),
                               false,
                               {BrowserProfile{L"Opera Stable", opera, operaCache, {}}},
                               {}});
  }
  // Firefox has no browser-wide lock file; IsBrowserRunning checks each profile's parent.lock
  // instead.
  Browser firefox{L"Mozilla Firefox", BrowserKind::Firefox, L"", false, FirefoxProfiles(roots), {}};
  if (!firefox.profiles.empty()) browsers.push_back(std::move(firefox));
  return browsers;
}

bool IsLockHeld(const std::wstring& lockFile) {
  if (lockFile.empty()) return false;
  // Browsers hold their lock without sharing deletion (Chromium shares reading
  // only, Firefox nothing): asking for delete access fails while they run. The
  // file itself is neither changed nor deleted here.
  UniqueFileHandle probe(::CreateFileW(ToExtendedPath(lockFile).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // The open succeeded, so no handle refuses delete sharing; the probe handle closes when it
  // leaves scope.
  if (probe) return false;
  // Any other error, such as a missing file, counts as not held.
  const DWORD error = ::GetLastError();
  // In use, or on its way out with a delete still pending on its last handle.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool IsBrowserRunning(const Browser& browser) {
  if (IsLockHeld(browser.lockFile)) return true;
  // The empty browser-wide lock of Firefox returns false above, so only the per-profile locks
  // decide.
  if (browser.kind == BrowserKind::Firefox) {
    for (const BrowserProfile& profile : browser.profiles)
      if (IsLockHeld(Join(profile.folder, L"parent.lock"))) return true;
  }
  return false;
}

}  // namespace kx
