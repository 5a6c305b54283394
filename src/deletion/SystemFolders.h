// The system's temporary folder, as the Windows optimisation purges it.
#pragma once

#include <string>

namespace kx {

// The temporary folder without a trailing "\", or empty when there is none
// that may be purged: the folder must exist, and must not be a drive root,
// the Windows or system folder, the user's profile or the program's folder
// (the system falls back to some of these when TMP and TEMP are not set).
std::wstring SystemTempFolder(const std::wstring& appFolder);

// The checks of SystemTempFolder on a given candidate.
bool IsPurgeableTempFolder(const std::wstring& folder, const std::wstring& appFolder);

}  // namespace kx
