// Loading DLLs without the standard search: it starts in the program's own
// folder, so a DLL planted there under a system DLL's name would be taken.
#pragma once

#include <windows.h>

#include <string>

namespace kx {

// Restricts every later load by bare name, delay-imported DLLs included, to
// the system folder. The first thing the program does; false when the system
// refused.
bool RestrictDllSearchToSystemFolder();

// Loads the library at fullPath (one of the program's own, beside it); the
// DLLs it imports are looked for in the system folder only. Null when fullPath
// is not a full path or the library cannot be loaded; no error box is shown.
HMODULE LoadLibraryByFullPath(const std::wstring& fullPath);

// GetProcAddress's result as the function type the export really has.
template <class Fn>
Fn LibraryExport(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace kx
