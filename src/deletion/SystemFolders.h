// The system's folders as the purge and the clean-up find them: the temporary
// folder the Windows optimisation purges, and the known folders.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <string>

namespace kx {

// The temporary folder without a trailing "\", or empty when the system names
// none that exists. Whether it may be emptied is the purge's one scope guard
// (PurgeScopeRefusal): the system falls back to the Windows folder or the
// profile when TMP and TEMP are not set, and TEMP may name any folder at all.
std::wstring SystemTempFolder();

// The path of a known folder (FOLDERID_...), or empty when the system has none
// for it. Unverified: a folder that does not exist (yet) is still where the
// user's files would go.
std::wstring KnownFolderPath(const KNOWNFOLDERID& id);

}  // namespace kx
