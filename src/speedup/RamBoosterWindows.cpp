// The real memory system of the RAM booster.
#include <windows.h>

#include "speedup/RamBooster.h"

namespace kx {

RamBoosterSystem WindowsRamBoosterSystem() {
  RamBoosterSystem system;
  system.memoryStatus = [] {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx requires dwLength to be set to the structure's size before the call.
    status.dwLength = sizeof status;
    PhysicalMemoryFigures figures;
    // On failure both figures stay 0, so DefragAllMemory then runs a pass of zero blocks.
    if (::GlobalMemoryStatusEx(&status)) {
      figures.totalPhysical = static_cast<std::int64_t>(status.ullTotalPhys);
      figures.availablePhysical = static_cast<std::int64_t>(status.ullAvailPhys);
    }
    return figures;
  };
  system.commit = [](std::size_t bytes) {
    return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE | PAGE_NOCACHE);
  };
  system.write = ZeroFillBlock;
  // MEM_RELEASE takes a size of 0 and frees the whole region that VirtualAlloc committed.
  system.release = [](void* block) { ::VirtualFree(block, 0, MEM_RELEASE); };
  return system;
}

}  // namespace kx
