// Everything a pass tells the program: the pass record, phases and progress,
// the disk map, moves and debug texts, through the callbacks handed over with
// DefragInitialize. Also the pass's stop check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "DebugMessages.h"
#include "MessageText.h"
#include "JkDefragDLL.h"

namespace jkdefrag {

struct Callbacks {
  DefragPhaseCallbackFn phase = nullptr;
  DefragMoveCallbackFn move = nullptr;
  DefragAnalysisCallbackFn analysis = nullptr;
  DefragDebugCallbackFn debug = nullptr;
  DefragDrawCallbackFn draw = nullptr;
  DefragClearCallbackFn clear = nullptr;
  const char* const* messages = nullptr;
};

// Phase numbers of the pass record.
enum class Phase : std::int32_t {
  Analyze = 1,
  FreeSpace = 2,
  MftZone = 3,
  Directories = 4,
  Defragment = 5,
  Optimize = 6,
  Finished = 7,
};

class Reporter {
 public:
  // stopRequested is polled at every safe point of the pass.
  Reporter(const Callbacks& callbacks, std::function<bool()> stopRequested);

  DefragVolumeData& Data() { return data_; }
  bool StopRequested() const { return stopRequested_ && stopRequested_(); }

  // False when no debug callback listens: a caller can skip building the
  // arguments (a copy of a path per file) that Debug would throw away.
  bool WantsDebug() const { return callbacks_.debug != nullptr; }
  void Debug(DebugLevel level, DebugMessage message, std::initializer_list<TextArg> args = {});
  // The table's text followed by a text of the library's own (for reasons the
  // table has no words for).
  void DebugWithReason(DebugLevel level, DebugMessage message, std::initializer_list<TextArg> args,
                       const std::string& reason);
  // Starts a volume: zeroes the counters and sets the map's scale.
  void BeginVolume(std::int64_t totalClusters);
  void SetPhase(Phase phase, std::int64_t todo);
  void AddDone(std::int64_t done) { data_.PhaseDone += done; }
  void Draw(std::int64_t first, std::int64_t end, DefragColor color);
  void Move(std::int64_t clusters, std::int64_t from, std::int64_t to);
  void Analysis();
  void Clear();

 private:
  std::string Text(DebugMessage message, std::initializer_list<TextArg> args) const;

  Callbacks callbacks_;
  std::function<bool()> stopRequested_;
  DefragVolumeData data_{};
};

}  // namespace jkdefrag
