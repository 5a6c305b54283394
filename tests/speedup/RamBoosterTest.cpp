// The RAM booster's pass against a recording memory system: progress values,
// event order, the busy guard, a refused commit, and 64-bit memory figures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "speedup/RamBooster.h"

namespace kx {
namespace {

constexpr std::int64_t kMB = 1048576;

// Hands out distinct addresses (never dereferenced) and records every call.
struct FakeMemory {
  // The total is 8 GB and the available figure is 3000 MB, both larger than fit in a 32-bit signed
  // megabyte-to-byte count.
  std::int64_t total = 8192 * kMB;
  std::int64_t available = 3000 * kMB;
  // At -1 every commit succeeds; once the index is reached, that commit and every later one return
  // null.
  int refuseAt = -1;  // index of the first commit that fails
  int commits = 0;
  // One char per possible block gives each successful commit a distinct address, taken in order by
  // committed.size().
  std::vector<char> tokens = std::vector<char>(RamBooster::kMaxBlocks + 1);
  std::vector<void*> committed, written, released;
  std::vector<std::size_t> sizes;
  int statusReads = 0;

  // The callbacks capture this, so the FakeMemory must outlive any RamBooster built from them.
  RamBoosterSystem System() {
    RamBoosterSystem system;
    system.memoryStatus = [this] {
      ++statusReads;
      return PhysicalMemoryFigures{total, available};
    };
    // Size and count are recorded before the refusal test, so refused calls appear in sizes and
    // commits too.
    system.commit = [this](std::size_t bytes) -> void* {
      sizes.push_back(bytes);
      int index = commits++;
      if (refuseAt >= 0 && index >= refuseAt) return nullptr;
      committed.push_back(&tokens[committed.size()]);
      return committed.back();
    };
    system.write = [this](void* block, std::size_t bytes) {
      // Every write must cover exactly one whole block.
      EXPECT_EQ(bytes, RamBooster::kBlockSize);
      written.push_back(block);
    };
    system.release = [this](void* block) { released.push_back(block); };
    return system;
  }
};

// Repeated progress calls collapse into one "progress" entry, so events shows the order of phases;
// Busy is recorded at the before and after events.
struct Recorder {
  std::vector<std::string> events;
  std::vector<int> progress;
  void Attach(RamBooster& maxMem) {
    maxMem.OnBeforeDefrag = [this](RamBooster& sender) { events.push_back(sender.Busy() ? "before(busy)" : "before"); };
    maxMem.OnProgress = [this](RamBooster&, int value) {
      if (events.empty() || events.back() != "progress") events.push_back("progress");
      progress.push_back(value);
    };
    maxMem.OnAfterDefrag = [this](RamBooster& sender) { events.push_back(sender.Busy() ? "after(busy)" : "after"); };
  }
};

// Half-way values round to the even neighbour: 1/8 = 12.5 gives 12, 3/8 = 37.5 gives 38, 3/200 =
// 1.5 gives 2 and 5/200 = 2.5 gives 2.
TEST(ProgressPercent, RoundsHalvesToTheEvenNeighbour) {
  struct Case {
    int done, steps, expected;
  } cases[] = {{1, 8, 12}, {3, 8, 38},  {5, 8, 62},  {7, 8, 88},  {1, 2, 50},        {1, 6, 17},
               {2, 6, 33}, {1, 200, 0}, {3, 200, 2}, {5, 200, 2}, {2048, 2048, 100}, {0, 4, 0}};
  for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.steps), c.expected) << c.done << "/" << c.steps;
}

TEST(RamBooster, ProgressSequencesForSmallPasses) {
  struct Case {
    std::int64_t sizeMB;
    std::vector<int> expected;
  } cases[] = {
      {1, {50, 100}}, {3, {17, 33, 50, 67, 83, 100}}, {4, {12, 25, 38, 50, 62, 75, 88, 100}}, {0, {}}, {-7, {}},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    RamBooster maxMem(memory.System());
    Recorder recorder;
    recorder.Attach(maxMem);
    maxMem.DefragMemory(c.sizeMB);
    EXPECT_EQ(recorder.progress, c.expected) << "SizeMB " << c.sizeMB;
    // Busy is already set when the before event fires and clear by the after event.
    std::vector<std::string> order = {"before(busy)", "progress", "after"};
    if (c.expected.empty()) order = {"before(busy)", "after"};
    EXPECT_EQ(recorder.events, order) << "SizeMB " << c.sizeMB;
    // Two progress steps per block, so commits are half the count.
    EXPECT_EQ(memory.commits, static_cast<int>(c.expected.size() / 2));
    EXPECT_FALSE(maxMem.Busy());
  }
}

TEST(RamBooster, LargePassIsCappedAtOneGigabyteWrittenAndReleasedInCommitOrder) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  Recorder recorder;
  recorder.Attach(maxMem);
  // 2000 MB is capped at 1024 one-megabyte blocks, giving 2048 steps; the commit half ends at
  // index 1023, which reads 50.
  maxMem.DefragMemory(2000);
  ASSERT_EQ(memory.committed.size(), 1024u);
  EXPECT_EQ(memory.written, memory.committed);
  EXPECT_EQ(memory.released, memory.committed);
  for (std::size_t size : memory.sizes) EXPECT_EQ(size, 1048576u);
  ASSERT_EQ(recorder.progress.size(), 2048u);
  EXPECT_EQ(recorder.progress[1023], 50);
  EXPECT_EQ(recorder.progress.back(), 100);
  for (std::size_t i = 1; i < recorder.progress.size(); ++i) EXPECT_GE(recorder.progress[i], recorder.progress[i - 1]);
}

// The total is read once, at construction, as a 64-bit figure: 16 GB is capped at 1024 blocks,
// part megabytes are truncated, and anything under 1 MB gives no blocks.
TEST(RamBooster, AllMemoryUsesTheTotalReadOnceIn64Bits) {
  struct Case {
    std::int64_t total;
    int blocks;
  } cases[] = {
      {16384 * kMB, 1024},         // 16 GB: negative as a signed 32-bit figure
      {2048 * kMB, 1024},          // exactly 2 GB
      {512 * kMB, 512},            // 512 MB
      {300 * kMB + kMB - 1, 300},  // whole megabytes, truncated
      {kMB - 1, 0},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.total = c.total;
    RamBooster maxMem(memory.System());
    EXPECT_EQ(maxMem.TotalMemory(), c.total);
    // A change made after construction must not affect either the pass or TotalMemory.
    memory.total = 4 * kMB;  // a later change of the reported total has no effect
    maxMem.DefragAllMemory();
    EXPECT_EQ(memory.commits, c.blocks) << c.total;
    EXPECT_EQ(maxMem.TotalMemory(), c.total);
  }
}

TEST(RamBooster, FreeMemoryIsReadAtEachCall) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  // 5000 MB in bytes exceeds 32 bits, so a narrowing would show here.
  memory.available = 5000 * kMB;  // beyond 32 bits
  EXPECT_EQ(maxMem.FreeMemory(), 5000 * kMB);
  memory.available = 7 * kMB;
  EXPECT_EQ(maxMem.FreeMemory(), 7 * kMB);
}

TEST(RamBooster, NestedCallDuringAPassIsIgnored) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  Recorder recorder;
  recorder.Attach(maxMem);
  int nestedCalls = 0;
  auto record = maxMem.OnProgress;
  // Each of the six progress calls re-enters both passes; the busy guard ignores them, so commits
  // stay at 3 and only one after event is seen.
  maxMem.OnProgress = [&](RamBooster& sender, int value) {
    record(sender, value);
    ++nestedCalls;
    sender.DefragMemory(5);  // as a second click inside the first run would
    sender.DefragAllMemory();
  };
  maxMem.DefragMemory(3);
  EXPECT_EQ(nestedCalls, 6);
  EXPECT_EQ(recorder.progress, (std::vector<int>{17, 33, 50, 67, 83, 100}));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"before(busy)", "progress", "after"}));
  EXPECT_EQ(memory.commits, 3);
  EXPECT_EQ(memory.released.size(), 3u);
  // The guard lifts after the pass.
  maxMem.OnProgress = nullptr;
  // With the guard lifted, a 2 MB pass adds two commits to the earlier three.
  maxMem.DefragMemory(2);
  EXPECT_EQ(memory.commits, 5);
}

// After a refusal the held blocks are released and the pass still ends on 100; for example, 4 MB
// refused at the third commit reports 12 and 25, then 75, 88 and 100.
TEST(RamBooster, RefusedCommitEndsTheCommitPhaseAndReleasesWhatIsHeld) {
  struct Case {
    std::int64_t sizeMB;
    int refuseAt;
    std::vector<int> expected;
  } cases[] = {
      {4, 2, {12, 25, 75, 88, 100}},
      {4, 0, {100}},
      {3, 2, {17, 33, 67, 83, 100}},
      {1, 0, {100}},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.refuseAt = c.refuseAt;
    RamBooster maxMem(memory.System());
    Recorder recorder;
    recorder.Attach(maxMem);
    maxMem.DefragMemory(c.sizeMB);
    EXPECT_EQ(recorder.progress, c.expected) << c.sizeMB << "/" << c.refuseAt;
    // The refused call is counted, and no commit is tried after it.
    EXPECT_EQ(memory.commits, c.refuseAt + 1) << "no commit after the refused one";
    EXPECT_EQ(memory.written, memory.committed);
    EXPECT_EQ(memory.released, memory.committed);
    for (void* block : memory.released) EXPECT_NE(block, nullptr);
    EXPECT_EQ(recorder.events.back(), "after");
    EXPECT_FALSE(maxMem.Busy());
  }
}

// For 3 MB, 50 is the third of six steps, so all three blocks are held when the handler throws.
TEST(RamBooster, ThrowingHandlerStillReleasesEveryBlockAndClearsBusy) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  maxMem.OnProgress = [](RamBooster&, int value) {
    if (value == 50) throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(maxMem.DefragMemory(3), std::runtime_error);
  EXPECT_EQ(memory.released, memory.committed);
  EXPECT_EQ(memory.committed.size(), 3u);
  EXPECT_FALSE(maxMem.Busy());
}

// With no handlers set, the pass still commits and releases every block.
TEST(RamBooster, EmptyEventsAreSkipped) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  maxMem.DefragMemory(2);
  EXPECT_EQ(memory.released.size(), 2u);
}

TEST(ZeroFillBlock, WritesEveryByte) {
  // The block is filled with a non-zero pattern first, so any word left unwritten would show.
  std::vector<std::uint32_t> block(RamBooster::kBlockSize / 4, 0xA5A5A5A5u);
  ZeroFillBlock(block.data(), RamBooster::kBlockSize);
  for (std::uint32_t word : block) ASSERT_EQ(word, 0u);
}

struct RecordingOptView : OptimizationView {
  std::vector<std::string> calls;
  void SetGauge(int percent) override { calls.push_back("gauge " + std::to_string(percent)); }
  void ProcessMessages() override { calls.push_back("messages"); }
  void Pause(unsigned milliseconds) override { calls.push_back("pause " + std::to_string(milliseconds)); }
  void Close() override { calls.push_back("close"); }
};

TEST(BindOptimizationView, GaugeFollowsThePassThenTheWindowClosesAfterOneSecond) {
  FakeMemory memory;
  RamBooster maxMem(memory.System());
  RecordingOptView view;
  BindOptimizationView(maxMem, view);
  // Binding sets no before handler.
  EXPECT_FALSE(maxMem.OnBeforeDefrag);
  maxMem.DefragMemory(1);
  // Each progress call sets the gauge and then processes messages; the after event pauses one
  // second and then closes.
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"gauge 50", "messages", "gauge 100", "messages", "pause 1000", "close"}));
  // A nested call during a pass brings no after event, so it does not close the window.
  view.calls.clear();
  // The nested pass is ignored and the replacement handler sets no gauge, so only the outer after
  // event's pause and close are recorded.
  maxMem.OnProgress = [&](RamBooster& sender, int) { sender.DefragMemory(1); };
  maxMem.DefragMemory(1);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"pause 1000", "close"}));
}

}  // namespace
}  // namespace kx
