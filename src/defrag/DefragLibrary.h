// The defragmentation library's three exports as the pass calls them. The
// program's own copy is JkDefrag.dll beside the executable, loaded by full path
// on the first pass (never by a search) and kept loaded, and only when it is
// the library this program was built with.
#pragma once

#include <stdexcept>

#include "defrag/LibraryImageHash.h"
#include "JkDefragDLL.h"

namespace kx {

struct DefragLibrary {
  DefragInitializeFn DefragInitialize = nullptr;
  RunDefragFn RunDefrag = nullptr;
  StopDefragFn StopDefrag = nullptr;
};

// Where a pass gets its library from; throws std::runtime_error when there is none.
using DefragLibraryLoader = const DefragLibrary& (*)();

// JkDefrag.dll is there but is not the library the program was built with:
// nothing of it was loaded. what() is the status label's reason.
class UntrustedDefragLibrary : public std::runtime_error {
 public:
  UntrustedDefragLibrary() : std::runtime_error(kReasonUntrustedLibrary) {}
};

// The digest (SignatureIndependentRanges, SHA-256) of the JkDefrag.dll this
// program was built with; the program's entry sets it before anything loads
// the library. Until it is set no library is trusted.
void TrustDefragLibraryDigest(const LibraryDigest& digest);

// JkDefrag.dll from the program's folder. The file is opened so that nobody
// may change, rename or delete it, checked against the trusted digest and
// loaded from where that open handle found it, while the handle is held: what
// was checked is what is loaded. Throws UntrustedDefragLibrary on a mismatch,
// std::runtime_error when it cannot be read or loaded or lacks an export; the
// next call tries again.
const DefragLibrary& ProgramDefragLibrary();

// Loads the program's library now so that the file stays in use: a program
// folder inside the temporary folder (a copy opened from an archive) would
// otherwise lose it to the speed-up run's own purge before the run's hard-disk
// step asks for it. Silent: a missing library is reported by the pass.
void HoldProgramDefragLibrary() noexcept;

}  // namespace kx
