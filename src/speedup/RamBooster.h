// The RAM booster component: commits and writes up to 1 GB in one-megabyte
// blocks, then releases it all, so the system hands physical memory back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kx {

// Physical memory in bytes, 64-bit: a machine with 2 GB or more does not fit
// a signed 32-bit figure.
struct PhysicalMemoryFigures {
  std::int64_t totalPhysical = 0;
  std::int64_t availablePhysical = 0;
};

// What a pass needs of the system. WindowsRamBoosterSystem() gives the real one;
// tests give their own (a commit that fails, a 16 GB machine).
struct RamBoosterSystem {
  std::function<PhysicalMemoryFigures()> memoryStatus;
  std::function<void*(std::size_t bytes)> commit;  // null when the system refuses
  std::function<void(void* block, std::size_t bytes)> write;
  std::function<void(void* block)> release;
};

// Windows builds only: GlobalMemoryStatusEx, VirtualAlloc with MEM_COMMIT and
// PAGE_READWRITE | PAGE_NOCACHE, ZeroFillBlock, VirtualFree with MEM_RELEASE.
RamBoosterSystem WindowsRamBoosterSystem();

// Writes zero into every byte of a block, front to back, four bytes at a time.
void ZeroFillBlock(void* block, std::size_t bytes);

// done / steps * 100, rounded to the nearest integer, a half to the even one.
int ProgressPercent(int done, int steps);

class RamBooster {
 public:
  static constexpr std::size_t kBlockSize = 1048576;
  static constexpr int kMaxBlocks = 1024;

  using ProgressEvent = std::function<void(RamBooster& sender, int progress)>;
  using NotifyEvent = std::function<void(RamBooster& sender)>;

  // Reads the total memory once; it is never refreshed.
  explicit RamBooster(RamBoosterSystem system);
  RamBooster(const RamBooster&) = delete;
  RamBooster& operator=(const RamBooster&) = delete;

  std::int64_t TotalMemory() const { return totalMemory_; }
  // The available physical memory at this moment.
  std::int64_t FreeMemory() const;
  bool Busy() const { return busy_; }

  // One pass over sizeMB blocks, at most kMaxBlocks; returns when it is over.
  // A call while a pass runs (from inside an event) returns at once, silently.
  void DefragMemory(std::int64_t sizeMB);
  // DefragMemory with the total memory in whole megabytes.
  void DefragAllMemory();

  // Called synchronously from inside DefragMemory, in this order: before once,
  // progress once per block committed and once per block released, after once.
  NotifyEvent OnBeforeDefrag;
  ProgressEvent OnProgress;
  NotifyEvent OnAfterDefrag;

 private:
  void Report(int done, int steps);

  RamBoosterSystem system_;
  std::int64_t totalMemory_ = 0;
  bool busy_ = false;
};

// What the optimisation window does for a pass; the window implements it.
class OptimizationView {
 public:
  virtual ~OptimizationView() = default;
  virtual void SetGauge(int percent) = 0;  // gauge
  virtual void ProcessMessages() = 0;      // handle all pending window messages
  virtual void Pause(unsigned milliseconds) = 0;
  virtual void Close() = 0;  // closing also resets the gauge to 0
};

// Binds the window's handlers to the component: each progress value moves the
// gauge and lets the window respond (MaxMem1Progress); after the pass the full
// gauge stays one second, then the window closes (MaxMem1AfterDefrag).
// OnBeforeDefrag stays empty.
void BindOptimizationView(RamBooster& maxMem, OptimizationView& view);

}  // namespace kx
