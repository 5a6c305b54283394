// The defragmentation algorithm over one volume: analyse, report free space,
// then plan the whole pass in memory (defragment directories, then files, each
// into a free gap that holds it whole; close gaps by moving files down; retry
// the files that found no gap before) and only then move clusters, each one
// once and straight to where the plan puts it.
//
// One class, one file per phase: Engine.cpp (the pass as a whole and shared
// bookkeeping), EngineAnalysis.cpp, EnginePlan.cpp, EngineExecution.cpp and
// EngineDeadlocks.cpp (execution when runs wait on each other).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "BlockPool.h"
#include "FreeSpace.h"
#include "IndexSet.h"
#include "PathList.h"
#include "Prefetch.h"
#include "Reporter.h"
#include "RunIndex.h"
#include "SpanPool.h"
#include "Volume.h"

namespace jkdefrag {

struct EngineStats {
  std::int64_t files = 0;
  std::int64_t directories = 0;
  std::int64_t fragmentsBefore = 0;  // pieces of all files before the pass
  std::int64_t fragmentsAfter = 0;
  std::int64_t moves = 0;  // calls of Volume::MoveClusters that succeeded
  std::int64_t clustersMoved = 0;
  // Clusters moved to a temporary place to break a cycle of the plan (two
  // files that each end where the other one lies); part of clustersMoved.
  std::int64_t clustersParked = 0;
  std::int64_t movesRefused = 0;  // calls of Volume::MoveClusters the volume refused
  // Calls the volume answered as done that moved only part of what was asked
  // (found by reading the file's extents again); not in moves.
  std::int64_t movesPartial = 0;
  // Waits for the file system to free the clusters moves emptied (NTFS
  // frees them at its next checkpoint).
  std::int64_t checkpointWaits = 0;
  bool stopped = false;
  bool failed = false;  // the volume could not be processed
};

// The file systems whose clusters the engine moves: NTFS, FAT and exFAT
// (any case). Any other volume is analysed only.
bool MovesClustersOn(std::string_view fileSystem);

class Engine {
 public:
  Engine(Volume& volume, Reporter& reporter);

  // One whole pass over the volume, phases 1 to 6 (phase 7 is the caller's,
  // at the end of RunDefrag). name is the volume's name for the texts.
  // VolumeError from the back end ends the pass with a debug text.
  void Run(const std::string& name);

  const EngineStats& Stats() const { return stats_; }

 private:
  // Only what the pass works with: each loop over all files reads these
  // records, so the texts of the analysis (size, attributes, identity) stay
  // out, the path lives in one shared list (paths_) and the extents in
  // another (extentPool_): no heap block of its own per file.
  //
  // One cache line: the loops that visit files in another order than theirs
  // (the plan, the moves) read one line per file, not two. 32-bit places are
  // plenty for a volume's files and extents (NTFS numbers files in 32 bits).
  struct alignas(64) File {
    std::uint32_t index = 0;   // its place in files_
    std::uint32_t listed = 0;  // the volume's number for it (the order of ListFiles)
    // Its extents in extentPool_ (while planning: where the plan has put the
    // file so far), with room for extentRoom of them there.
    std::uint32_t extentsAt = 0;
    std::uint32_t extentCount = 0;
    std::uint32_t extentRoom = 0;
    // Planned files: where the clusters lie now, in onVolumePool_.
    std::uint32_t onVolumeAt = 0;
    std::uint32_t onVolumeCount = 0;
    std::uint32_t planOrder = 0;  // when the plan placed it last
    std::uint32_t firstMove = 0;  // its runs in moves_ start here
    std::int64_t clusters = 0;
    // Kept with the extents, so that filtering and sorting never reach into them.
    std::int64_t firstLcn = std::numeric_limits<std::int64_t>::max();
    bool directory : 1 = false;
    bool movable : 1 = true;
    bool fragmented : 1 = false;
    bool moved : 1 = false;  // placed by this pass (while planning: by the plan)
    bool stuck : 1 = false;  // a move of it failed: leave it alone
    bool retried : 1 = false;
    bool dropped : 1 = false;  // taken out of the plan: one more direct try after it
    bool inUnits : 1 = false;  // sparse or compressed: moved in whole compression units
    Phase plannedIn = Phase::Directories;
  };
  static_assert(sizeof(File) == 64);
  std::span<Extent> ExtentsOf(const File& file) {
    if (file.extentCount == 0) return {};
    return {extentPool_.At(file.extentsAt), file.extentCount};
  }
  std::span<const Extent> ExtentsOf(const File& file) const {
    if (file.extentCount == 0) return {};
    return {extentPool_.At(file.extentsAt), file.extentCount};
  }
  std::span<const Extent> OnVolumeOf(const File& file) const {
    if (file.onVolumeCount == 0) return {};
    return {onVolumePool_.At(file.onVolumeAt), file.onVolumeCount};
  }
  // Stores the file's extents (in place when they fit its room) and what is
  // kept with them. now must not lie in extentPool_.
  void SetExtents(File& file, std::span<const Extent> now);

  // One run of a file's clusters on its way from where it lies to where the
  // plan puts it. The destination may still hold clusters of other runs.
  struct PlannedMove {
    std::size_t file = 0;
    std::int64_t vcn = 0;
    std::int64_t count = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    Phase phase = Phase::Directories;
    bool pending = true;
    bool queued = false;
  };

  bool Analyze(const std::string& name);
  void ReportAnalyzed(const FileEntry& entry, const File& file);
  void ReportFreeSpace();
  void ReportReserved();
  // Where the plan puts a file of this many clusters: the first gap that
  // holds it, from a cluster in phase with where it lies (see Phase).
  std::optional<std::int64_t> FirstPlaceFor(std::int64_t clusters, std::int64_t phase) const;
  // The first cluster at or after lcn that is phase more than a multiple of
  // the move alignment.
  std::int64_t AlignUp(std::int64_t lcn, std::int64_t phase) const;
  // Where the file starts modulo the move alignment if its largest piece
  // stays in phase: a move whose source and target lie a whole number of
  // alignments apart costs the shadow storage nothing.
  std::int64_t PhaseOf(const File& file) const;
  void DefragmentFiles(bool directories);
  // Room for the files whose units lie in two runs, kept in the plan.
  void KeepRoomForSplitUnits();
  void RetryDroppedFiles();
  void Optimize();
  // Moves all of the file's clusters, in vcn order, to [target, target + n);
  // while planning, only in memory.
  bool MoveWhole(File& file, std::int64_t target);
  bool MoveWholeOnce(File& file, std::int64_t target);
  void PlanMove(File& file, std::int64_t target);

  // Carrying out the plan.
  void ExecutePlan();
  void BuildMoves();
  void AddMoves(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t from, std::int64_t to,
                Phase phase);
  void Track(std::size_t move);
  void Untrack(std::size_t move);
  void QueueIfReady(std::size_t move);
  void WakeMovesInto(std::int64_t first, std::int64_t count);
  // The run and the file's runs next to it that can go with it in one call, in vcn order.
  std::vector<std::size_t> GroupFrom(std::size_t move) const;
  bool CarryOut(std::size_t move);
  // The move's file has a run next to it (by vcn and destination) still
  // waiting for its destination: the two should go together.
  bool WaitsForNeighbour(std::size_t move) const;
  // Carries out the runs held back for a neighbour: false when none could go.
  bool SendHeld();
  // Asks for what carrying out the moves after this one will read.
  void LookAhead(std::size_t move) const;
  // What keeps a run's destination from being free: nothing, a run still
  // to go (and which of its clusters), or clusters that stay.
  struct Blocker {
    enum class Kind { None, Move, Stays } kind = Kind::None;
    std::size_t move = 0;
    std::int64_t first = 0;
    std::int64_t count = 0;
  };
  Blocker FindBlocker(std::size_t move) const;
  // Splits off the move's clusters from offset on as a move of their own.
  std::size_t SplitMove(std::size_t move, std::int64_t offset);
  // Makes [offset, offset + count) of the move a move of its own.
  std::size_t SplitOff(std::size_t move, std::int64_t offset, std::int64_t count);
  // The largest free run inside the move's destination (count 0: none).
  ClusterRange LargestFreePart(std::size_t move) const;
  bool SendFreePart();
  // Breaks the cycle of runs waiting on each other that the first pending
  // run (or, given one, that run) leads to; from a given run, only a true
  // cycle: false when it leads anywhere else.
  bool BreakDeadlock(std::optional<std::size_t> start = std::nullopt);
  // Looks for such a cycle from a few pending runs at a time.
  bool BreakCycleEarly();
  // Moves [offset, offset + count) of the run to free space no run needs,
  // from where it goes on later: false when there is none.
  bool Park(std::size_t move, std::int64_t offset, std::int64_t count);
  // Parks the runs that chains of waiting runs wait for, when that is
  // cheaper than waiting for a checkpoint a link.
  bool ParkChains();
  // Free space no run needs for count clusters, from a cluster in phase
  // with the clusters parked there.
  std::optional<ClusterRange> ParkingSpace(std::int64_t count, std::int64_t phase) const;
  void DropFile(std::size_t file);
  void FinishFile(std::size_t file);
  void EnterPhase(Phase phase);
  void Refresh(File& file);
  void ReloadFreeSpace();
  // Reads the bitmap again and wakes the runs waiting for clusters moves
  // emptied that the file system has freed since: false when none were.
  bool TakeFreedClusters();
  // Nothing can go until the file system frees what moves emptied: reads the
  // bitmap again, waiting for a checkpoint when nothing came free yet. False
  // when nothing is waiting to be freed.
  bool AwaitFreedClusters();
  // Waits, while the file system has yet to free what this pass's moves
  // emptied there, until [first, first + count) is free: false when it will
  // not be.
  bool AwaitFree(std::int64_t first, std::int64_t count);
  // Books a move the volume has done in the free-space map.
  void BookMove(std::int64_t from, std::int64_t to, std::int64_t count);
  // After a move of [vcn, vcn + count) to `to` that the volume answered as
  // done: books what really moved (from where `before` had it), draws the
  // places it left and returns how many clusters that was. Where moves may
  // fall short, the file's extents are read again to know.
  std::int64_t BookMoveDone(File& file, std::span<const Extent> before, std::int64_t vcn, std::int64_t count,
                            std::int64_t to);
  // The clusters a move of the file takes whole: a compression unit for a
  // sparse or compressed file, else 1.
  std::int64_t UnitOf(const File& file) const { return file.inUnits ? unitClusters_ : 1; }
  // Where the move may be cut at or below (above) offset: anywhere in most
  // files, only where a unit starts in a file moved in units.
  std::int64_t CutDown(const PlannedMove& move, std::int64_t offset) const;
  std::int64_t CutUp(const PlannedMove& move, std::int64_t offset) const;
  // A file moved in units with a unit's clusters in two runs: no move of one
  // run takes it, so the file is moved whole, outside the plan.
  bool SplitsAUnit(const File& file) const;
  // Re-reads the file right before some of its runs move together: false
  // (the file taken out of the plan, the free space read again) when one of
  // them no longer lies where the plan found it.
  bool StillWherePlanned(std::span<const std::size_t> runs);
  DefragColor ColorOf(const File& file) const;
  void DrawFile(const File& file);
  bool Stopping();

  Volume& volume_;
  Reporter& reporter_;
  BlockPool<File> files_;  // grows without moving what it holds
  PathList paths_;         // file i's is paths_.Get(i)
  SpanPool<Extent> extentPool_;
  SpanPool<Extent> onVolumePool_;  // kept apart: filled while planning, when extentPool_ is full grown
  std::string PathOf(const File& file) const;
  std::vector<ClusterRange> reserved_;
  FreeSpace free_;
  EngineStats stats_;
  std::int64_t chunkClusters_ = 1;
  // The volume frees emptied clusters only at a checkpoint: they are kept
  // here, used in free_, until the bitmap shows them free.
  bool freesLater_ = false;
  // Files are moved by whole multiples of this many clusters (16 KB on a
  // volume with shadow copies).
  std::int64_t alignment_ = 1;
  // Sparse and compressed files move in units of this many clusters; above
  // 1, every move is checked against the file's extents read after it.
  std::int64_t unitClusters_ = 1;
  std::vector<ClusterRange> releasing_;

  bool planning_ = false;
  std::vector<std::size_t> dropped_;  // files taken out of the plan (may repeat)
  // Files the plan leaves for after it, with the first cluster of the room it kept for each.
  std::vector<std::pair<std::size_t, std::int64_t>> keptFor_;
  std::vector<std::size_t> fragmentedAtStart_;  // files in more than one piece after the analysis
  std::vector<std::size_t> planSequence_;       // files in the order the plan placed them
  std::size_t builtMoves_ = 0;                  // moves_ past this are parked pieces split off later
  std::int64_t pendingClusters_[8] = {};        // by phase
  Phase planPhase_ = Phase::Directories;
  Phase shownPhase_ = Phase::Analyze;
  std::vector<PlannedMove> moves_;
  RunIndex pendingByTarget_;
  RunIndex pendingBySource_;
  IndexSet ready_;  // moves whose destination is free, taken in plan order
  // Where emptied clusters come free only at a checkpoint (freesLater_): the
  // ready moves by the length of the chain of runs waiting behind them, then
  // plan order, instead of ready_.
  std::vector<std::uint32_t> heights_;
  std::priority_queue<std::pair<std::uint32_t, std::size_t>> readyByHeight_;
  // Max-heap of (free clusters, move): moves whose destination is free in part.
  std::vector<std::pair<std::int64_t, std::size_t>> partlyFree_;
  std::vector<std::int64_t> movesLeft_;  // per file
  std::vector<std::size_t> held_;        // ready runs held back for a neighbour still waiting
  std::size_t firstPending_ = 0;
  std::size_t cycleCursor_ = 0;       // where BreakCycleEarly looks next
  std::int64_t plannedClusters_ = 0;  // clusters of all runs built from the plan
};

}  // namespace jkdefrag
