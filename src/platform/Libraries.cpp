#include "platform/Libraries.h"

#include "platform/Paths.h"

namespace kx {

bool RestrictDllSearchToSystemFolder() {
  // Neither the program's folder (first in the default set) nor the current
  // folder or PATH: only the system folder.
  return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

HMODULE LoadLibraryByFullPath(const std::wstring& fullPath) {
  if (!IsFullPath(fullPath)) return nullptr;
  DWORD previousMode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  // A full path names the library itself; the search flag applies to what it
  // imports, which must not come from beside it either.
  HMODULE library = ::LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetThreadErrorMode(previousMode, nullptr);
  return library;
}

}  // namespace kx
