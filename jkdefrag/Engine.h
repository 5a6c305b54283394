// The defragmentation algorithm over one volume: analyse, report free space,
// defragment directories, then files, each into a free gap that holds it
// whole, then close gaps by moving files down, and finally retry the files
// that found no gap before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FreeSpace.h"
#include "Reporter.h"
#include "Volume.h"

namespace jkdefrag {

struct EngineStats {
  std::int64_t files = 0;
  std::int64_t directories = 0;
  std::int64_t fragmentsBefore = 0;  // pieces of all files before the pass
  std::int64_t fragmentsAfter = 0;
  std::int64_t moves = 0;  // calls of Volume::MoveClusters that succeeded
  std::int64_t clustersMoved = 0;
  bool stopped = false;
  bool failed = false;  // the volume could not be processed
};

class Engine {
 public:
  Engine(Volume& volume, Reporter& reporter);

  // One whole pass over the volume, phases 1 to 6 (phase 7 is the caller's,
  // at the end of RunDefrag). name is the volume's name for the texts.
  // VolumeError from the back end ends the pass with a debug text.
  void Run(const std::string& name);

  const EngineStats& Stats() const { return stats_; }

 private:
  struct File {
    std::size_t index = 0;
    FileEntry entry;
    std::int64_t clusters = 0;
    bool fragmented = false;
    bool moved = false;  // placed by this pass
    bool stuck = false;  // a move of it failed: leave it alone
    std::int64_t FirstLcn() const;
  };

  bool Analyze(const std::string& name);
  void ReportFreeSpace();
  void ReportReserved();
  void DefragmentFiles(bool directories, bool setPhase);
  void Optimize();
  // Moves all of the file's clusters, in vcn order, to [target, target + n).
  bool MoveWhole(File& file, std::int64_t target);
  bool MoveWholeOnce(File& file, std::int64_t target);
  void Refresh(File& file);
  void ReloadFreeSpace();
  DefragColor ColorOf(const File& file) const;
  void DrawFile(const File& file);
  bool Stopping();

  Volume& volume_;
  Reporter& reporter_;
  std::vector<File> files_;
  std::vector<ClusterRange> reserved_;
  FreeSpace free_;
  EngineStats stats_;
  std::int64_t chunkClusters_ = 1;
};

}  // namespace jkdefrag
