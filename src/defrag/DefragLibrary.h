// The defragmentation library's three exports as the pass calls them. The
// program's own copy is JkDefrag.dll beside the executable, loaded by full path
// on the first pass (never by a search) and kept loaded.
#pragma once

#include "JkDefragDLL.h"

namespace kx {

struct DefragLibrary {
  DefragInitializeFn DefragInitialize = nullptr;
  RunDefragFn RunDefrag = nullptr;
  StopDefragFn StopDefrag = nullptr;
};

// Where a pass gets its library from; throws std::runtime_error when there is none.
using DefragLibraryLoader = const DefragLibrary& (*)();

// JkDefrag.dll from the program's folder. Throws when it cannot be loaded or
// lacks an export; the next call tries again.
const DefragLibrary& ProgramDefragLibrary();

// Loads the program's library now so that the file stays in use: a program
// folder inside the temporary folder (a copy opened from an archive) would
// otherwise lose it to the speed-up run's own purge before the run's hard-disk
// step asks for it. Silent: a missing library is reported by the pass.
void HoldProgramDefragLibrary() noexcept;

}  // namespace kx
