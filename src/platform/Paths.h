// Path helpers shared by the program's subsystems.
#pragma once

#include <string>

namespace kx {

// Path with one "\" appended unless its last character already is "\";
// an empty path gives "\".
std::wstring AddTrailingBackslash(const std::wstring& path);

// Folder of the running executable, ending in "\".
std::wstring ExecutableFolder();

// Full path of the running executable (long paths included).
std::wstring ExecutablePath();

// True for a full path: "X:\...", "\\server\share\..." or "\\?\...".
bool IsFullPath(const std::wstring& path);

// True when a file or folder exists at path.
bool PathExists(const std::wstring& path);

// Path in the "\\?\" form that lifts the 260-character limit, for absolute
// drive and UNC paths; other paths are returned unchanged.
std::wstring ToExtendedPath(const std::wstring& path);

}  // namespace kx
