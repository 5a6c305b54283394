#include "defrag/DefragLibrary.h"

#include <mutex>
#include <stdexcept>

#include "platform/Handles.h"
#include "platform/Libraries.h"
#include "platform/Paths.h"

namespace kx {

const DefragLibrary& ProgramDefragLibrary() {
  static std::mutex lock;
  static DefragLibrary library;
  std::lock_guard<std::mutex> hold(lock);
  if (library.DefragInitialize) return library;
  UniqueModule module(LoadLibraryByFullPath(ExecutableFolder() + L"JkDefrag.dll"));
  if (!module) throw std::runtime_error("JkDefrag.dll could not be loaded from the program's folder.");
  DefragLibrary found{LibraryExport<DefragInitializeFn>(module.get(), "DefragInitialize"),
                      LibraryExport<RunDefragFn>(module.get(), "RunDefrag"),
                      LibraryExport<StopDefragFn>(module.get(), "StopDefrag")};
  if (!found.DefragInitialize || !found.RunDefrag || !found.StopDefrag) {
    throw std::runtime_error("JkDefrag.dll in the program's folder is not the defragmentation library.");
  }
  // Kept loaded until the program ends: a pass may still be running at exit.
  module.release();
  library = found;
  return library;
}

void HoldProgramDefragLibrary() noexcept {
  try {
    (void)ProgramDefragLibrary();
  } catch (const std::exception&) {
  }
}

}  // namespace kx
