// The system's temporary folder, as the Windows optimisation purges it.
#pragma once

#include <string>

namespace kx {

// The temporary folder without a trailing "\", or empty when the system names
// none that exists. Whether it may be emptied is the purge's one scope guard
// (PurgeScopeRefusal): the system falls back to the Windows folder or the
// profile when TMP and TEMP are not set, and TEMP may name any folder at all.
std::wstring SystemTempFolder();

}  // namespace kx
