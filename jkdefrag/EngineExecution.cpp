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
  if (freesLater_) {
    readyByHeight_.emplace(move < heights_.size() ? heights_[move] : 0, ~move);
  } else {
    ready_.Insert(move);
  }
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

std::vector<std::size_t> Engine::GroupFrom(std::size_t index) const {
  // The file's runs that continue this one on either side, by vcn and by
  // destination, and whose destinations are free too: one call moves them
  // all. A file that came to lie in pieces goes back whole in one call
  // instead of one a piece (FSCTL_MOVE_FILE takes a range of the file's
  // VCNs, StartingVcn and ClusterCount, and one target LCN, wherever those
  // clusters lie: MOVE_FILE_DATA,
  // https://learn.microsoft.com/windows/win32/api/winioctl/ns-winioctl-move_file_data),
  // up to a chunk, so that a stop is still honoured quickly.
  const PlannedMove& move = moves_[index];
  auto joins = [&](std::size_t other, std::int64_t vcn, std::int64_t to) {
    const PlannedMove& candidate = moves_[other];
    return candidate.file == move.file && candidate.pending && candidate.vcn == vcn && candidate.to == to &&
           free_.IsFree(candidate.to, candidate.count);
  };
  std::int64_t total = move.count;
  std::vector<std::size_t> group{index};
  for (;;) {
    const PlannedMove& head = moves_[group.back()];
    const auto before = pendingByTarget_.LastNear(head.to - 1);
    if (!before) break;
    const PlannedMove& candidate = moves_[before->second];
    if (before->first + candidate.count != head.to) break;
    if (!joins(before->second, head.vcn - candidate.count, before->first)) break;
    if (total + candidate.count > chunkClusters_) break;
    total += candidate.count;
    group.push_back(before->second);
  }
  std::reverse(group.begin(), group.end());
  for (;;) {
    const PlannedMove& tail = moves_[group.back()];
    const std::int64_t end = tail.to + tail.count;
    std::optional<std::size_t> next;
    pendingByTarget_.ForEachIn(end, end + 1, [&](std::int64_t, std::size_t other) { next = other; });
    if (!next || !joins(*next, tail.vcn + tail.count, end)) break;
    if (total + moves_[*next].count > chunkClusters_) break;
    total += moves_[*next].count;
    group.push_back(*next);
  }
  return group;
}

bool Engine::WaitsForNeighbour(std::size_t index) const {
  // A run whose file's next or previous run (by vcn and by destination)
  // still waits for its destination goes with that one, in one call, once
  // it can: two calls where one does cost a seek each on a disk.
  const PlannedMove& move = moves_[index];
  auto waiting = [&](std::size_t other, std::int64_t vcn) {
    const PlannedMove& neighbour = moves_[other];
    return neighbour.file == move.file && neighbour.pending && neighbour.vcn == vcn &&
           !free_.IsFree(neighbour.to, neighbour.count);
  };
  bool waits = false;
  pendingByTarget_.ForEachIn(move.to + move.count, move.to + move.count + 1, [&](std::int64_t, std::size_t other) {
    waits = waits || waiting(other, move.vcn + move.count);
  });
  if (waits) return true;
  const auto before = pendingByTarget_.LastNear(move.to - 1);
  return before && before->first + moves_[before->second].count == move.to &&
         waiting(before->second, move.vcn - moves_[before->second].count);
}

bool Engine::SendHeld() {
  // One at a time, in the order they were held (one that went with a
  // neighbour meanwhile is no longer pending): after each, the free space
  // may have changed enough for the others to wait again.
  std::vector<std::size_t> held = std::move(held_);
  held_.clear();
  bool sent = false;
  for (std::size_t move : held) {
    if (Stopping()) break;
    if (!moves_[move].pending || !free_.IsFree(moves_[move].to, moves_[move].count)) continue;
    if (sent) {
      held_.push_back(move);
      continue;
    }
    CarryOut(move);
    sent = true;
  }
  return sent;
}

bool Engine::CarryOut(std::size_t index) {
  const std::vector<std::size_t> group = GroupFrom(index);
  const PlannedMove first = moves_[group.front()];
  File& file = files_[first.file];
  EnterPhase(first.phase);
  if (!StillWherePlanned(group)) return false;
  std::vector<Extent> sources;
  sources.reserve(group.size());
  std::int64_t count = 0;
  for (std::size_t m : group) {
    sources.push_back({moves_[m].vcn, moves_[m].from, moves_[m].count});
    count += moves_[m].count;
  }
  reporter_.Draw(first.to, first.to + count, kDefragColorBusy);
  // One call, one report: from where its first piece lies.
  reporter_.Move(count, first.from, first.to);
  try {
    volume_.MoveClusters(file.listed, first.vcn, count, first.to);
  } catch (const MoveRefused&) {
    ++stats_.movesRefused;
    reporter_.Draw(first.to, first.to + count, kDefragColorEmpty);
    if (!file.retried) {
      // The volume changed under us (a live volume in use): read the free
      // space again and give the file one more try.
      file.retried = true;
      reporter_.Debug(DebugLevel::Warning, DebugMessage::MoveFailedTryingAlternative);
      ReloadFreeSpace();
      for (std::size_t m : group) QueueIfReady(m);
      return false;
    }
    reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
    file.stuck = true;
    DropFile(first.file);
    ReloadFreeSpace();
    return false;
  }
  const std::int64_t moved = BookMoveDone(file, sources, first.vcn, count, first.to);
  stats_.clustersMoved += moved;
  reporter_.AddDone(moved);
  if (moved < count) {
    // Asking again would move no more: the file leaves the plan, and gets its
    // direct try at the end, in whole units, from where it lies then.
    reporter_.Draw(first.to, first.to + count, kDefragColorEmpty);
    DropFile(first.file);
    for (const Extent& source : sources) WakeMovesInto(source.lcn, source.count);
    return false;
  }
  ++stats_.moves;
  for (std::size_t m : group) {
    Untrack(m);
    moves_[m].pending = false;
    pendingClusters_[static_cast<int>(moves_[m].phase)] -= moves_[m].count;
    --movesLeft_[first.file];
  }
  if (movesLeft_[first.file] == 0) FinishFile(first.file);
  for (const Extent& source : sources) WakeMovesInto(source.lcn, source.count);
  return true;
}

bool Engine::StillWherePlanned(std::span<const std::size_t> runs) {
  // One read of the file for all of its runs about to go together.
  const std::size_t index = moves_[runs.front()].file;
  File& file = files_[index];
  const std::vector<Extent> now = volume_.Extents(file.listed);
  const bool still = std::all_of(runs.begin(), runs.end(), [&](std::size_t m) {
    return LiesAt(now, moves_[m].vcn, moves_[m].count, moves_[m].from);
  });
  if (still) return true;
  // Changed under the engine (a live volume in use): only this file leaves
  // the plan; it gets its direct try at the end with what it holds now.
  reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::AnalyzingFile, {PathOf(file)},
                            "(changed since it was analysed)");
  DropFile(index);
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

bool Engine::AwaitFree(std::int64_t first, std::int64_t count) {
  for (int wait = 0; wait < kMostCheckpointWaits && !Stopping(); ++wait) {
    if (free_.IsFree(first, count)) return true;
    // Only clusters a move of this pass emptied come free by waiting.
    const bool awaited = std::any_of(releasing_.begin(), releasing_.end(), [&](const ClusterRange& range) {
      return range.first < first + count && first < range.end();
    });
    if (!awaited) return false;
    if (TakeFreedClusters()) continue;
    volume_.WaitForCheckpoint();
    ++stats_.checkpointWaits;
  }
  return free_.IsFree(first, count);
}

void Engine::ExecutePlan() {
  BuildMoves();
  pendingByTarget_.Reset(volume_.TotalClusters(), chunkClusters_);
  pendingBySource_.Reset(volume_.TotalClusters(), chunkClusters_);
  ready_.Reset(moves_.size());
  partlyFree_.clear();
  held_.clear();
  firstPending_ = 0;
  cycleCursor_ = 0;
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
  plannedClusters_ = 0;
  for (std::size_t m = 0; m < moves_.size(); ++m) {
    plannedClusters_ += moves_[m].count;
    Track(m);
  }
  readyByHeight_ = {};
  heights_.assign(freesLater_ ? moves_.size() : 0, 0);
  if (freesLater_) {
    // How many runs wait, one behind the other, for what this run empties:
    // where emptied clusters come free only at a checkpoint, each link of
    // such a chain waits for one. The longest chains go first, so that the
    // runs nobody waits for fill the time until the next checkpoint. A few
    // rounds, as runs wait on runs planned before and after them (and in
    // circles, which the rounds cut short).
    constexpr int kHeightRounds = 4;
    for (int round = 0; round < kHeightRounds; ++round) {
      bool changed = false;
      for (std::size_t m = moves_.size(); m-- > 0;) {
        const PlannedMove& move = moves_[m];
        std::uint32_t height = heights_[m];
        auto visit = [&](std::int64_t, std::size_t other) {
          const PlannedMove& waiting = moves_[other];
          if (other != m && waiting.to < move.from + move.count && waiting.to + waiting.count > move.from) {
            height = std::max(height, heights_[other] + 1);
          }
        };
        pendingByTarget_.ForEachIn(move.from - pendingByTarget_.MaxLength() + 1, move.from + move.count, visit);
        changed = changed || height != heights_[m];
        heights_[m] = height;
      }
      if (!changed) break;
    }
  }
  // One pass: whether a run can go depends only on the free space, not on
  // the runs tracked after it.
  for (std::size_t m = 0; m < moves_.size(); ++m) QueueIfReady(m);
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
    std::optional<std::size_t> next;
    if (freesLater_) {
      if (!readyByHeight_.empty()) {
        next = ~readyByHeight_.top().second;
        readyByHeight_.pop();
      }
    } else {
      next = ready_.Smallest();
    }
    if (!next) {
      // Runs waiting for what earlier moves emptied go once the file system
      // frees it; only runs that wait on each other need parking. Rather
      // than wait: a circle of runs is broken, chains of runs are parked,
      // or a run held back for its neighbour goes as it is.
      if (!releasing_.empty() && TakeFreedClusters()) continue;
      if (!releasing_.empty() && BreakCycleEarly()) continue;
      if (ParkChains()) continue;
      if (SendHeld()) continue;
      if (AwaitFreedClusters()) continue;
      if (!BreakDeadlock()) break;
      continue;
    }
    const std::size_t move = *next;
    if (!freesLater_) ready_.Erase(move);
    LookAhead(move);
    moves_[move].queued = false;
    if (!moves_[move].pending) continue;
    if (!free_.IsFree(moves_[move].to, moves_[move].count)) {
      QueueIfReady(move);
      continue;
    }
    if (WaitsForNeighbour(move)) {
      held_.push_back(move);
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
  held_.clear();
}

}  // namespace jkdefrag
