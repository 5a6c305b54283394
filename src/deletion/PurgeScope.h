// The folders no purge or wipe may ever work in: the places where the system
// and the user's own files live, and every folder above them.
#pragma once

#include <windows.h>

#include <string>

namespace kx {

// Where the file system resolved an opened file or folder: its path within
// its volume, without the drive, after links and short names. Empty when it
// cannot be told.
std::wstring ResolvedLocation(HANDLE handle);

// True when the opened folder (`volume` serial, `location` as given by
// ResolvedLocation) must not be emptied: a volume root; the Windows, system,
// Program Files (both) or ProgramData folder; the user's profile; the user's
// Documents, Desktop, Downloads, Pictures, Music, Videos or Favorites; or any
// folder containing one of those. Also true whenever the comparison cannot be
// made (a location that is not known, a protected folder that cannot be
// found).
bool IsOutsidePurgeScope(DWORD volume, const std::wstring& location);

}  // namespace kx
