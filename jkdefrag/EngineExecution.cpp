// Phase: execution. Carries out the plan, each run of a file straight from
// where it lies to where the plan puts it, once its destination is free.
#include "Engine.h"

#include <algorithm>
#include <bit>

#include "EngineShared.h"

namespace jkdefrag {

using namespace engine_detail;

// ---- Carrying out the plan ----
//
// Each planned file's runs go from where they lie to where the plan ends
// them; clusters already in place stay. A run waits until its destination is
// free, which happens once the runs lying there have left. Runs are carried
// out in plan order among those that can go. When none can, the runs wait on
// each other in a cycle: one of them is parked in free space no run needs,
// which costs the only extra moves of the pass.

void Engine::AddMoves(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t from, std::int64_t to,
                      Phase phase) {
  // A run whose destination overlaps its own source goes in pieces no longer
  // than the distance, each into what the one before it left. Not where the
  // file system frees emptied clusters only at a checkpoint: each piece would
  // wait for one. There the run stays whole; the part of it standing in its
  // own way is parked like any other cycle's.
  // A file moved in units is cut only where a unit starts.
  const std::int64_t distance = from > to ? from - to : to - from;
  const std::int64_t unit = UnitOf(files_[file]);
  std::int64_t piece = freesLater_ ? chunkClusters_ : std::min(chunkClusters_, std::max<std::int64_t>(distance, 1));
  piece = std::max(piece / unit * unit, unit);
  for (std::int64_t done = 0; done < count; done += piece) {
    PlannedMove move;
    move.file = file;
    move.vcn = vcn + done;
    move.count = std::min(piece, count - done);
    move.from = from + done;
    move.to = to + done;
    move.phase = phase;
    moves_.push_back(move);
    ++movesLeft_[file];
    pendingClusters_[static_cast<int>(phase)] += move.count;
  }
}

void Engine::BuildMoves() {
  moves_.clear();
  movesLeft_.assign(files_.size(), 0);
  for (std::size_t order = 0; order < planSequence_.size(); ++order) {
    // The files come in plan order, spread over the whole volume: ask for
    // the records a few files ahead, and for their extents once the record
    // is likely there.
    if (order + kLookAhead < planSequence_.size()) {
      Prefetch(&files_[planSequence_[order + kLookAhead]]);
      Prefetch(&movesLeft_[planSequence_[order + kLookAhead]]);
    }
    if (order + kLookAhead / 2 < planSequence_.size()) {
      const File& soon = files_[planSequence_[order + kLookAhead / 2]];
      Prefetch(extentPool_.Peek(soon.extentsAt));
      Prefetch(onVolumePool_.Peek(soon.onVolumeAt));
    }
    File& file = files_[planSequence_[order]];
    // A file placed twice counts where the plan placed it last.
    if (!file.moved || file.planOrder != order) continue;
    const std::size_t index = file.index;
    file.firstMove = static_cast<std::uint32_t>(moves_.size());
    // Both lists cover the same vcns; walk them side by side.
    const std::span<const Extent> now = OnVolumeOf(file);
    const std::span<const Extent> target = ExtentsOf(file);
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < now.size() && b < target.size()) {
      if (now[a].lcn == kVirtualLcn) {
        ++a;
        continue;
      }
      if (target[b].lcn == kVirtualLcn) {
        ++b;
        continue;
      }
      const std::int64_t first = std::max(now[a].vcn, target[b].vcn);
      const std::int64_t end = std::min(now[a].vcn + now[a].count, target[b].vcn + target[b].count);
      if (first < end) {
        const std::int64_t from = now[a].lcn + first - now[a].vcn;
        const std::int64_t to = target[b].lcn + first - target[b].vcn;
        if (from != to) AddMoves(index, first, end - first, from, to, file.plannedIn);
      }
      if (now[a].vcn + now[a].count <= target[b].vcn + target[b].count) {
        ++a;
      } else {
        ++b;
      }
    }
  }
  builtMoves_ = moves_.size();
}

void Engine::Track(std::size_t move) {
  pendingByTarget_.Insert(moves_[move].to, move);
  pendingBySource_.Insert(moves_[move].from, move);
}

void Engine::Untrack(std::size_t move) {
  pendingByTarget_.Erase(moves_[move].to);
  pendingBySource_.Erase(moves_[move].from);
}

void Engine::QueueIfReady(std::size_t move) {
  PlannedMove& planned = moves_[move];
  if (!planned.pending || planned.queued) return;
  if (!free_.IsFree(planned.to, planned.count)) {
    // Should the runs come to wait on each other, this part can go alone.
    const std::int64_t free = LargestFreePart(move).count;
    if (free > 0) {
      partlyFree_.emplace_back(free, move);
      std::push_heap(partlyFree_.begin(), partlyFree_.end());
    }
    return;
  }
  planned.queued = true;
  ready_.Insert(move);
}

void Engine::WakeMovesInto(std::int64_t first, std::int64_t count) {
  if (const auto before = pendingByTarget_.LastIn(first - pendingByTarget_.MaxLength() + 1, first - 1)) {
    if (before->first + moves_[before->second].count > first) QueueIfReady(before->second);
  }
  pendingByTarget_.ForEachIn(first, first + count, [this](std::int64_t, std::size_t move) { QueueIfReady(move); });
}

void Engine::EnterPhase(Phase phase) {
  while (shownPhase_ < phase) {
    shownPhase_ = static_cast<Phase>(static_cast<int>(shownPhase_) + 1);
    std::int64_t todo = 0;
    for (int p = 0; p <= static_cast<int>(shownPhase_); ++p) todo += pendingClusters_[p];
    reporter_.SetPhase(shownPhase_, todo);
  }
}

void Engine::FinishFile(std::size_t index) {
  File& file = files_[index];
  Refresh(file);
  file.onVolumeCount = 0;
  DrawFile(file);
}

void Engine::DropFile(std::size_t index) {
  File& file = files_[index];
  auto dropRange = [&](std::size_t first, std::size_t end) {
    for (std::size_t m = first; m < end; ++m) {
      PlannedMove& move = moves_[m];
      if (move.file != index || !move.pending) continue;
      Untrack(m);
      move.pending = false;
      pendingClusters_[static_cast<int>(move.phase)] -= move.count;
    }
  };
  std::size_t end = file.firstMove;
  while (end < builtMoves_ && moves_[end].file == index) ++end;
  dropRange(file.firstMove, end);
  dropRange(builtMoves_, moves_.size());
  movesLeft_[index] = 0;
  Refresh(file);
  file.onVolumeCount = 0;
  file.moved = false;
  file.dropped = true;
  dropped_.push_back(index);
  DrawFile(file);
}

void Engine::LookAhead(std::size_t move) const {
  // Runs mostly go in plan order, which is their order in moves_; the runs
  // just after this one come next unless a move wakes an earlier one. Their
  // files and the places they leave lie anywhere on the volume.
  if (move + kLookAhead < builtMoves_) {
    const PlannedMove& later = moves_[move + kLookAhead];
    Prefetch(&files_[later.file]);
    Prefetch(&movesLeft_[later.file]);
    free_.PrefetchEntry(later.from);
    pendingBySource_.PrefetchEntry(later.from);
    pendingByTarget_.PrefetchEntry(later.from);
  }
  if (move + kLookAhead / 2 < builtMoves_) {
    const PlannedMove& soon = moves_[move + kLookAhead / 2];
    Prefetch(extentPool_.Peek(files_[soon.file].extentsAt));
    free_.PrefetchGaps(soon.from);
    pendingBySource_.PrefetchRuns(soon.from);
    pendingByTarget_.PrefetchRuns(soon.from);
  }
}

bool Engine::CarryOut(std::size_t index) {
  const PlannedMove move = moves_[index];
  File& file = files_[move.file];
  EnterPhase(move.phase);
  if (!StillWherePlanned(move)) return false;
  reporter_.Draw(move.to, move.to + move.count, kDefragColorBusy);
  reporter_.Move(move.count, move.from, move.to);
  try {
    volume_.MoveClusters(file.listed, move.vcn, move.count, move.to);
  } catch (const MoveRefused&) {
    ++stats_.movesRefused;
    reporter_.Draw(move.to, move.to + move.count, kDefragColorEmpty);
    if (!file.retried) {
      // The volume changed under us (a live volume in use): read the free
      // space again and give the file one more try.
      file.retried = true;
      reporter_.Debug(DebugLevel::Warning, DebugMessage::MoveFailedTryingAlternative);
      ReloadFreeSpace();
      QueueIfReady(index);
      return false;
    }
    reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
    file.stuck = true;
    DropFile(move.file);
    ReloadFreeSpace();
    return false;
  }
  const Extent source{move.vcn, move.from, move.count};
  const std::int64_t moved = BookMoveDone(file, {&source, 1}, move.vcn, move.count, move.to);
  stats_.clustersMoved += moved;
  reporter_.AddDone(moved);
  if (moved < move.count) {
    // Asking again would move no more: the file leaves the plan, and gets its
    // direct try at the end, in whole units, from where it lies then.
    reporter_.Draw(move.to, move.to + move.count, kDefragColorEmpty);
    DropFile(move.file);
    WakeMovesInto(move.from, move.count);
    return false;
  }
  ++stats_.moves;
  Untrack(index);
  moves_[index].pending = false;
  pendingClusters_[static_cast<int>(move.phase)] -= move.count;
  if (--movesLeft_[move.file] == 0) FinishFile(move.file);
  WakeMovesInto(move.from, move.count);
  return true;
}

bool Engine::StillWherePlanned(const PlannedMove& move) {
  File& file = files_[move.file];
  if (LiesAt(volume_.Extents(file.listed), move.vcn, move.count, move.from)) return true;
  // Changed under the engine (a live volume in use): only this file leaves
  // the plan; it gets its direct try at the end with what it holds now.
  reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::AnalyzingFile, {PathOf(file)},
                            "(changed since it was analysed)");
  DropFile(move.file);
  ReloadFreeSpace();
  return false;
}

bool Engine::TakeFreedClusters() {
  ReloadFreeSpace();
  bool freed = false;
  std::vector<ClusterRange> waiting;
  for (const ClusterRange& range : releasing_) {
    if (free_.FreePartOf(range.first, range.count)) {
      freed = true;
      WakeMovesInto(range.first, range.count);
    } else {
      waiting.push_back(range);
    }
  }
  releasing_ = std::move(waiting);
  return freed;
}

bool Engine::AwaitFreedClusters() {
  // NTFS checkpoints every few seconds; clusters still not free after this
  // many waits were taken by somebody else.
  constexpr int kMostCheckpointWaits = 30;
  if (releasing_.empty()) return false;
  if (TakeFreedClusters()) return true;
  // Rather than wait a checkpoint, the part of a run whose destination is
  // already free goes on its own: one more call instead of a second or more.
  if (SendFreePart()) return true;
  for (int wait = 0; wait < kMostCheckpointWaits && !Stopping(); ++wait) {
    volume_.WaitForCheckpoint();
    ++stats_.checkpointWaits;
    if (TakeFreedClusters()) return true;
  }
  releasing_.clear();
  return Stopping();
}

void Engine::ExecutePlan() {
  BuildMoves();
  pendingByTarget_.Reset(volume_.TotalClusters(), chunkClusters_);
  pendingBySource_.Reset(volume_.TotalClusters(), chunkClusters_);
  ready_.Reset(moves_.size());
  partlyFree_.clear();
  firstPending_ = 0;
  {
    std::vector<std::uint32_t> byTarget(pendingByTarget_.BlockCount(), 0);
    std::vector<std::uint32_t> bySource(pendingBySource_.BlockCount(), 0);
    auto count = [](std::vector<std::uint32_t>& perBlock, std::int64_t lcn) {
      // A run outside the volume is left for Insert to refuse.
      if (lcn >= 0 && RunIndex::BlockOf(lcn) < perBlock.size()) ++perBlock[RunIndex::BlockOf(lcn)];
    };
    for (const PlannedMove& move : moves_) {
      count(byTarget, move.to);
      count(bySource, move.from);
    }
    pendingByTarget_.Reserve(byTarget);
    pendingBySource_.Reserve(bySource);
  }
  // One pass: whether a run can go depends only on the free space, not on
  // the runs tracked after it.
  plannedClusters_ = 0;
  for (std::size_t m = 0; m < moves_.size(); ++m) {
    plannedClusters_ += moves_[m].count;
    Track(m);
    QueueIfReady(m);
  }
  // Planned files with nothing to move (placed where they already lay), in
  // file order; the plan's own list rather than a walk over every record.
  std::vector<std::uint64_t> planned((files_.size() + 63) / 64);
  for (std::size_t index : planSequence_) planned[index / 64] |= std::uint64_t{1} << (index % 64);
  for (std::size_t word = 0; word < planned.size(); ++word) {
    for (std::uint64_t bits = planned[word]; bits != 0; bits &= bits - 1) {
      const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (files_[index].moved && movesLeft_[index] == 0) FinishFile(index);
    }
  }
  EnterPhase(Phase::Directories);

  while (!pendingByTarget_.Empty() && !Stopping()) {
    const std::optional<std::size_t> next = ready_.Smallest();
    if (!next) {
      // Runs waiting for what earlier moves emptied go once the file system
      // frees it; only runs that wait on each other need parking.
      if (AwaitFreedClusters()) continue;
      if (!BreakDeadlock()) break;
      continue;
    }
    const std::size_t move = *next;
    ready_.Erase(move);
    LookAhead(move);
    moves_[move].queued = false;
    if (!moves_[move].pending) continue;
    if (!free_.IsFree(moves_[move].to, moves_[move].count)) {
      QueueIfReady(move);
      continue;
    }
    CarryOut(move);
  }
  // Stopped, or left over: every file shows where it really lies.
  for (std::size_t index = 0; index < movesLeft_.size(); ++index) {
    if (movesLeft_[index] > 0) {
      DropFile(index);
      if (Stopping()) files_[index].dropped = false;
    }
  }
  if (!Stopping()) EnterPhase(Phase::Optimize);
  moves_.clear();
  moves_.shrink_to_fit();
  onVolumePool_.Clear();
  ready_.Reset(0);
  partlyFree_.clear();
}

}  // namespace jkdefrag
