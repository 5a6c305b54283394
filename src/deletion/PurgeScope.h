// The one rule for every purge root: it must be a temporary or cache folder,
// never a place where the system, a program or the user keeps files, and
// never a folder that contains one of those places.
#pragma once

#include <windows.h>

#include <string>

namespace kx {

// Where the file system resolved an opened file or folder: its path within
// its volume, without the drive, after links and short names. Empty when it
// cannot be told.
std::wstring ResolvedLocation(HANDLE handle);

// Why the opened folder (`volume` serial, `location` as given by
// ResolvedLocation, `shown` as the user named it) must not be emptied, as the
// sentence the status line or the summary shows; empty when it may be. It
// must not be, nor contain:
//   - a volume root;
//   - the Windows, system, Program Files (both) or ProgramData folder;
//   - the user's profile, Documents, Desktop, Downloads, Pictures, Music,
//     Videos, Favorites, Saved Games, Contacts or Links;
//   - the user's program data: AppData\Local, AppData\LocalLow and
//     AppData\Roaming (and so AppData itself);
//   - every known folder of the cloud provider (OneDrive and its Documents,
//     Pictures, Music and Camera Roll; the personal and business folders);
//   - this program's own folder (and so none of the folders above it).
// Refused as well whenever the comparison cannot be made: a location that is
// not known, or a protected folder that cannot be checked (Documents
// redirected to a share that is offline, a cloud folder whose provider is not
// running). A cloud folder that is not set up on this PC protects nothing.
std::wstring PurgeScopeRefusal(DWORD volume, const std::wstring& location, const std::wstring& shown);

inline bool IsOutsidePurgeScope(DWORD volume, const std::wstring& location, const std::wstring& shown = {}) {
  return !PurgeScopeRefusal(volume, location, shown).empty();
}

}  // namespace kx
