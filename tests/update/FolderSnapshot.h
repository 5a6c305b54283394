// The whole state of a folder for comparisons: every file below it, by its
// path relative to the folder, with its size and SHA-256 (short enough for a
// failure message, exact enough to tell any change).
#pragma once

#include <map>
#include <string>

namespace kx::update::test {

using FolderState = std::map<std::wstring, std::string>;

// folder ends with "\". A file that cannot be read shows as "unreadable".
FolderState Snapshot(const std::wstring& folder);

}  // namespace kx::update::test
