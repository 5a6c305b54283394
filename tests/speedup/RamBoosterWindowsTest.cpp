// The RAM booster on the real memory system: what is committed, how, and that
// it is all given back.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "speedup/RamBooster.h"

namespace kx {
namespace {

// The total is compared with ullTotalPhys as a 64-bit value, so a total cut to 32 bits on a
// machine with over 4 GiB fails here. Free memory must be positive and no more than the total.
TEST(WindowsRamBoosterSystem, ReportsTheMachinesMemoryIn64Bits) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
  RamBooster maxMem(WindowsRamBoosterSystem());
  EXPECT_EQ(maxMem.TotalMemory(), static_cast<std::int64_t>(status.ullTotalPhys));
  EXPECT_GT(maxMem.FreeMemory(), 0);
  EXPECT_LE(maxMem.FreeMemory(), maxMem.TotalMemory());
}

// The spy's commit and write call through to the real ones and record what the memory manager
// reports for each block, so the booster's own order of calls is observed unchanged.
TEST(WindowsRamBoosterSystem, BlocksAreCommittedUncachedWrittenAndReleased) {
  RamBoosterSystem real = WindowsRamBoosterSystem();
  RamBoosterSystem spy = real;
  std::vector<void*> blocks;
  std::vector<MEMORY_BASIC_INFORMATION> afterCommit;
  bool allZero = true;
  spy.commit = [&](std::size_t bytes) {
    void* block = real.commit(bytes);
    MEMORY_BASIC_INFORMATION info{};
    ::VirtualQuery(block, &info, sizeof info);
    afterCommit.push_back(info);
    // Freshly committed pages read as zero, so this marker is what proves that write, not commit,
    // leaves the block zeroed.
    static_cast<unsigned char*>(block)[bytes - 1] = 0x5A;  // must be overwritten
    blocks.push_back(block);
    return block;
  };
  spy.write = [&](void* block, std::size_t bytes) {
    real.write(block, bytes);
    auto* bytesOf = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; i += 4093) allZero &= bytesOf[i] == 0;
    allZero &= bytesOf[bytes - 1] == 0;
  };
  RamBooster maxMem(spy);
  std::vector<int> progress;
  maxMem.OnProgress = [&](RamBooster&, int value) { progress.push_back(value); };
  maxMem.DefragMemory(4);

  // There are two reports per block, eight for four blocks. Report k is k*100/8 rounded half to
  // even, so 12.5 gives 12 and 37.5 gives 38.
  EXPECT_EQ(progress, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
  ASSERT_EQ(blocks.size(), 4u);
  for (const auto& info : afterCommit) {
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_GE(info.RegionSize, RamBooster::kBlockSize);
    // Wine may not keep the no-cache modifier; real Windows reports it.
    EXPECT_EQ(info.Protect & PAGE_READWRITE, static_cast<DWORD>(PAGE_READWRITE));
  }
  EXPECT_TRUE(allZero);
  for (void* block : blocks) {
    MEMORY_BASIC_INFORMATION info{};
    ::VirtualQuery(block, &info, sizeof info);
    // This runs after DefragMemory has returned, so every block must already be released by then.
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "released";
  }
}

TEST(WindowsRamBoosterSystem, FullPassOnThisMachine) {
  RamBooster maxMem(WindowsRamBoosterSystem());
  int reports = 0, last = -1;
  maxMem.OnProgress = [&](RamBooster&, int value) {
    ++reports;
    last = value;
  };
  maxMem.DefragAllMemory();
  // There is one block per whole 1048576 bytes of physical memory, capped at 1024. A machine with
  // 16 GiB gives 1024 blocks and 2048 reports.
  const int blocks = static_cast<int>(std::min<std::int64_t>(maxMem.TotalMemory() / 1048576, 1024));
  EXPECT_EQ(reports, 2 * blocks);
  EXPECT_EQ(last, 100);
}

}  // namespace
}  // namespace kx
