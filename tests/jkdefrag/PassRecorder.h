// Callbacks for the library's exports that record what a pass reports, and a
// message table with printf-like texts of the kind the program hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "JkDefragDLL.h"

namespace jkdefrag::test {

extern const char* const kTestMessages[kDefragDebugMessageCount];

struct MoveRecord {
  std::int64_t clusters, from, to;
};

struct DrawRecord {
  std::int64_t first, end;
  std::int32_t color;
  std::int64_t totalClusters, todo, done;
};

// One recorder at a time (the callbacks are plain functions).
class PassRecorder {
 public:
  PassRecorder();
  ~PassRecorder();
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  // Hands the recorder's callbacks to the library, as the program does.
  void Initialize(DefragInitializeFn initialize) const;

  std::vector<std::int32_t> phases;
  std::vector<MoveRecord> moves;
  std::vector<DrawRecord> draws;
  std::vector<std::string> debugTexts;
  std::vector<DefragVolumeData> analyses;
  int clears = 0;
  // Called from the move callback with the number of moves so far.
  std::function<void(std::size_t)> onMove;

  bool HasDebugText(const std::string& part) const;
  std::string AllDebugTexts() const;
  std::int64_t ClustersMoved() const;
  mutable std::mutex mutex;
};

}  // namespace jkdefrag::test
