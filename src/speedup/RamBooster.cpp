#include "speedup/RamBooster.h"

#include <algorithm>
#include <array>

namespace kx {

void ZeroFillBlock(void* block, std::size_t bytes) {
  auto* word = static_cast<std::uint32_t*>(block);
  for (std::size_t i = 0; i < bytes / sizeof(std::uint32_t); ++i) word[i] = 0;
}

int ProgressPercent(int done, int steps) {
  if (steps <= 0) return 0;
  const std::int64_t scaled = static_cast<std::int64_t>(done) * 100;
  std::int64_t quotient = scaled / steps;
  const std::int64_t twiceRemainder = (scaled % steps) * 2;
  if (twiceRemainder > steps || (twiceRemainder == steps && quotient % 2 != 0)) ++quotient;
  return static_cast<int>(quotient);
}

RamBooster::RamBooster(RamBoosterSystem system) : system_(std::move(system)) {
  totalMemory_ = system_.memoryStatus().totalPhysical;
}

std::int64_t RamBooster::FreeMemory() const { return system_.memoryStatus().availablePhysical; }

void RamBooster::DefragAllMemory() { DefragMemory(totalMemory_ / static_cast<std::int64_t>(kBlockSize)); }

void RamBooster::Report(int done, int steps) {
  if (OnProgress) OnProgress(*this, ProgressPercent(done, steps));
}

void RamBooster::DefragMemory(std::int64_t sizeMB) {
  if (busy_) return;
  busy_ = true;
  const int blockCount = static_cast<int>(std::clamp<std::int64_t>(sizeMB, 0, kMaxBlocks));

  std::array<void*, kMaxBlocks> blocks{};
  int held = 0;
  int released = 0;
  // Gives back what is still held, and clears the busy mark, should an event
  // handler throw in the middle of a pass.
  struct Unwind {
    RamBooster& self;
    std::array<void*, kMaxBlocks>& blocks;
    int& held;
    int& released;
    ~Unwind() {
      for (; released < held; ++released) self.system_.release(blocks[released]);
      self.busy_ = false;
    }
  } unwind{*this, blocks, held, released};

  if (OnBeforeDefrag) OnBeforeDefrag(*this);
  const int steps = 2 * blockCount;
  int done = 0;
  for (int i = 0; i < blockCount; ++i) {
    void* block = system_.commit(kBlockSize);
    if (!block) {
      // The system refused a block: a block not obtained is never written or
      // released. The commit phase ends here; the blocks not obtained count
      // as done, so the gauge still ends at 100.
      done = steps - held;
      Report(done, steps);
      break;
    }
    blocks[held++] = block;
    // Writing is what makes the system back every page with physical memory.
    system_.write(block, kBlockSize);
    Report(++done, steps);
  }
  // Released in the order they were committed.
  while (released < held) {
    system_.release(blocks[released++]);
    Report(++done, steps);
  }
  busy_ = false;
  if (OnAfterDefrag) OnAfterDefrag(*this);
}

void BindOptimizationView(RamBooster& maxMem, OptimizationView& view) {
  maxMem.OnProgress = [&view](RamBooster&, int progress) {
    view.SetGauge(progress);
    view.ProcessMessages();
  };
  maxMem.OnAfterDefrag = [&view](RamBooster&) {
    view.Pause(1000);
    view.Close();
  };
}

}  // namespace kx
