// Phase: the plan. Every decision of the pass made in memory: defragment
// directories and files into gaps that hold them whole, close gaps by moving
// files down (optimise), and the direct moves outside the plan (a file that
// left it, tried once more at the end).
#include "Engine.h"

#include <algorithm>
#include <limits>

#include "EngineShared.h"
#include "RadixSort.h"

namespace jkdefrag {

using namespace engine_detail;

namespace {

// Gap sizes up to this many clusters find their candidates in a table.
constexpr std::int64_t kFittingTable = 1 << 16;

}  // namespace

bool Engine::MoveWholeOnce(File& file, std::int64_t target) {
  const std::int64_t clusters = file.clusters;
  reporter_.Draw(target, target + clusters, kDefragColorBusy);
  std::int64_t offset = 0;
  // A copy: Refresh may overwrite the file's extents half way.
  const std::span<const Extent> stored = ExtentsOf(file);
  const std::vector<Extent> extents(stored.begin(), stored.end());
  // Every run up to the next virtual one together (one call moves a range of
  // the file's VCNs wherever they lie, and a unit may lie in two runs), in
  // pieces of a chunk; a file moved in units cuts its pieces where units start.
  const std::int64_t unit = UnitOf(file);
  const std::int64_t chunk = std::max(chunkClusters_ / unit * unit, unit);
  bool movedInPart = false;  // counted as a partial move, not as refused
  try {
    for (std::size_t i = 0; i < extents.size();) {
      if (extents[i].lcn == kVirtualLcn) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < extents.size() && extents[end].lcn != kVirtualLcn) ++end;
      const std::int64_t first = extents[i].vcn;
      const std::int64_t length = extents[end - 1].vcn + extents[end - 1].count - first;
      i = end;
      for (std::int64_t done = 0; done < length;) {
        if (Stopping()) throw MoveRefused("stopped");
        const std::int64_t count = std::min(chunk, length - done);
        const std::int64_t to = target + offset;
        reporter_.Move(count, LcnAt(extents, first + done), to);
        volume_.MoveClusters(file.listed, first + done, count, to);
        const std::int64_t moved = BookMoveDone(file, extents, first + done, count, to);
        stats_.clustersMoved += moved;
        if (moved < count) {
          movedInPart = true;
          throw MoveRefused("moved only in part");
        }
        ++stats_.moves;
        done += count;
        offset += count;
      }
    }
  } catch (const MoveRefused&) {
    if (!stats_.stopped && !movedInPart) ++stats_.movesRefused;
    // Whatever was not moved goes back to black; the file itself is redrawn.
    reporter_.Draw(target + offset, target + clusters, kDefragColorEmpty);
    Refresh(file);
    DrawFile(file);
    return false;
  }
  Refresh(file);
  file.moved = true;
  DrawFile(file);
  return true;
}

void Engine::PlanMove(File& file, std::int64_t target) {
  if (!file.moved) {
    const std::span<const Extent> now = ExtentsOf(file);
    file.onVolumeAt = onVolumePool_.Add(std::span<const Extent>(now));
    file.onVolumeCount = file.extentCount;
  }
  free_.Allocate(target, file.clusters);
  std::int64_t offset = 0;
  for (Extent& extent : ExtentsOf(file)) {
    if (extent.lcn == kVirtualLcn) continue;
    free_.Release(extent.lcn, extent.count);
    extent.lcn = target + offset;
    offset += extent.count;
  }
  file.firstLcn = FirstLcnOf(ExtentsOf(file));
  file.moved = true;
  file.fragmented = false;
  file.plannedIn = planPhase_;
  file.planOrder = static_cast<std::uint32_t>(planSequence_.size());
  planSequence_.push_back(file.index);
}

bool Engine::MoveWhole(File& file, std::int64_t target) {
  if (planning_) {
    PlanMove(file, target);
    return true;
  }
  if (MoveWholeOnce(file, target)) return true;
  if (Stopping()) return false;
  // The volume changed under us (a live volume in use): read the free space
  // again and try one other place.
  reporter_.Debug(DebugLevel::Warning, DebugMessage::MoveFailedTryingAlternative);
  ReloadFreeSpace();
  const std::optional<std::int64_t> place = FirstPlaceFor(file.clusters, PhaseOf(file));
  if (place && MoveWholeOnce(file, *place)) return true;
  if (Stopping()) return false;
  reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
  file.stuck = true;
  DrawFile(file);
  return false;
}

std::int64_t Engine::AlignUp(std::int64_t lcn, std::int64_t phase) const {
  if (alignment_ <= 1) return lcn;
  const std::int64_t off = ((phase - lcn) % alignment_ + alignment_) % alignment_;
  return lcn + off;
}

std::int64_t Engine::PhaseOf(const File& file) const {
  if (alignment_ <= 1) return 0;
  // Where it lies on the volume: a file the plan has placed already still
  // moves from there.
  const std::span<const Extent> extents = file.moved ? OnVolumeOf(file) : ExtentsOf(file);
  std::int64_t offset = 0;  // clusters of the file before this piece
  std::int64_t largest = 0;
  std::int64_t phase = 0;
  for (std::size_t i = 0; i < extents.size(); ++i) {
    if (extents[i].lcn == kVirtualLcn) continue;
    // A piece: this run and those that continue it on the volume.
    std::int64_t count = extents[i].count;
    std::size_t next = i + 1;
    while (next < extents.size() && (extents[next].lcn == kVirtualLcn || extents[next].lcn == extents[i].lcn + count)) {
      if (extents[next].lcn != kVirtualLcn) count += extents[next].count;
      ++next;
    }
    if (count > largest) {
      largest = count;
      phase = ((extents[i].lcn - offset) % alignment_ + alignment_) % alignment_;
    }
    offset += count;
    i = next - 1;
  }
  return phase;
}

std::optional<std::int64_t> Engine::FirstPlaceFor(std::int64_t clusters, std::int64_t phase) const {
  if (alignment_ <= 1) {
    const std::optional<ClusterRange> gap = free_.FirstFit(clusters);
    return gap ? std::optional<std::int64_t>(gap->first) : std::nullopt;
  }
  // The first gap that holds the file from a cluster in phase. A gap of
  // clusters + alignment - 1 always does; the few smaller gaps before it
  // are tried first.
  constexpr int kGapsTried = 64;
  const std::optional<ClusterRange> surely = free_.FirstFit(clusters + alignment_ - 1);
  std::optional<ClusterRange> gap = free_.FirstFit(clusters);
  for (int tried = 0; gap && tried < kGapsTried && (!surely || gap->first < surely->first); ++tried) {
    const std::int64_t start = AlignUp(gap->first, phase);
    if (start + clusters <= gap->end()) return start;
    gap = free_.GapAtOrAfter(gap->end());
  }
  return surely ? std::optional<std::int64_t>(AlignUp(surely->first, phase)) : std::nullopt;
}

void Engine::DefragmentFiles(bool directories) {
  // By first cluster, looked up once per file: the sort then compares plain
  // numbers instead of reaching into every file's extents again and again.
  // Only called while planning, which only ever makes files whole: the files
  // fragmented now are among those fragmented after the analysis, a short
  // list instead of a walk over every file's record.
  std::vector<std::pair<std::int64_t, File*>> todo;
  for (std::size_t index : fragmentedAtStart_) {
    File& file = files_[index];
    if (file.directory == directories && file.movable && !file.stuck && file.fragmented) {
      todo.emplace_back(file.firstLcn, &file);
    }
  }
  // Stable, and the list is in file order: equal first clusters stay by index.
  RadixSort(todo, [](const auto& entry) { return static_cast<std::uint64_t>(entry.first); });
  for (std::size_t i = 0; i < todo.size(); ++i) {
    if (i + kLookAhead < todo.size()) Prefetch(todo[i + kLookAhead].second);
    if (i + kLookAhead / 2 < todo.size()) Prefetch(extentPool_.Peek(todo[i + kLookAhead / 2].second->extentsAt));
    const auto [firstLcn, file] = todo[i];
    if (Stopping()) return;
    // No run of the plan can move a unit that lies in two runs: such a file
    // gets its room once the others are placed (KeepRoomForSplitUnits).
    if (file->dropped || SplitsAUnit(*file)) continue;
    const std::optional<std::int64_t> place = FirstPlaceFor(file->clusters, PhaseOf(*file));
    if (!place) {
      reporter_.Debug(DebugLevel::Warning, DebugMessage::NoGapBigEnough, {firstLcn, file->clusters});
    } else {
      MoveWhole(*file, *place);
    }
  }
}

void Engine::KeepRoomForSplitUnits() {
  // Each goes whole after the plan, in calls that take both pieces of each
  // of its units, into room the plan keeps for it while its clusters stay
  // where they are. Where there is no such room, closing the gaps once more
  // may make it; without, the file gets its direct try all the same.
  std::vector<std::size_t> waiting;
  for (std::size_t index : fragmentedAtStart_) {
    const File& file = files_[index];
    if (file.fragmented && file.movable && !file.stuck && !file.dropped && SplitsAUnit(file)) waiting.push_back(index);
  }
  for (int round = 0; round < 2 && !waiting.empty() && !Stopping(); ++round) {
    if (round > 0) Optimize();
    std::vector<std::size_t> left;
    for (std::size_t index : waiting) {
      File& file = files_[index];
      const std::optional<std::int64_t> place = FirstPlaceFor(file.clusters, PhaseOf(file));
      if (!place) {
        left.push_back(index);
        continue;
      }
      free_.Allocate(*place, file.clusters);
      keptFor_.emplace_back(index, *place);
    }
    waiting = std::move(left);
  }
  for (const auto& [index, place] : keptFor_) {
    dropped_.push_back(index);
    files_[index].dropped = true;
  }
  for (std::size_t index : waiting) {
    dropped_.push_back(index);
    files_[index].dropped = true;
  }
}

void Engine::RetryDroppedFiles() {
  // In file order, as they lie on the list of files.
  std::vector<std::size_t> retry = std::move(dropped_);
  dropped_.clear();
  std::sort(retry.begin(), retry.end());
  retry.erase(std::unique(retry.begin(), retry.end()), retry.end());
  for (std::size_t index : retry) {
    File& file = files_[index];
    if (Stopping()) return;
    if (!file.dropped || file.stuck || !file.movable) continue;
    file.dropped = false;
    // Where it lies right now: it may have changed since it left the plan.
    Refresh(file);
    if (!file.fragmented) continue;
    // The room the plan kept for it, once the file system has freed it.
    const auto kept = std::find_if(keptFor_.begin(), keptFor_.end(), [&](const auto& k) { return k.first == index; });
    if (kept != keptFor_.end() && AwaitFree(kept->second, file.clusters) && MoveWholeOnce(file, kept->second)) continue;
    if (Stopping()) return;
    const std::optional<std::int64_t> place = FirstPlaceFor(file.clusters, PhaseOf(file));
    if (place) MoveWhole(file, *place);
  }
  keptFor_.clear();
}

void Engine::Optimize() {
  // Candidates: movable files in one piece, in two flat orders. By size
  // finds the largest file that fits a gap (the one furthest up among
  // equals); by position drops the files that the gap scan has passed, which
  // can never move down again. A candidate that is taken or passed is marked
  // gone; below[i] leads to the nearest candidate at or under i in size
  // order that is still there (a union-find with path halving).
  struct Candidate {
    std::int64_t clusters;
    std::int64_t lcn;
    std::uint32_t file;
    std::uint32_t lcnRank;  // its place in position order
  };
  std::vector<Candidate> bySize;
  bySize.reserve(files_.size());  // most files are candidates: grown step by step, each step a copy of all
  const std::optional<ClusterRange> firstGap = free_.GapAtOrAfter(0);
  files_.ForEach([&](const File& file) {
    if (!file.movable || file.stuck || file.fragmented || file.clusters == 0 || SplitsAUnit(file)) return;
    const std::int64_t lcn = file.firstLcn;
    if (!firstGap || lcn < firstGap->first) return;
    bySize.push_back({file.clusters, lcn, file.index, 0});
  });
  // By position, then (stable) by size: the order of (size, position).
  RadixSort(bySize, [](const Candidate& c) { return static_cast<std::uint64_t>(c.lcn); });
  for (std::size_t i = 0; i < bySize.size(); ++i) bySize[i].lcnRank = static_cast<std::uint32_t>(i);
  RadixSort(bySize, [](const Candidate& c) { return static_cast<std::uint64_t>(c.clusters); });
  std::vector<std::pair<std::int64_t, std::size_t>> byLcn(bySize.size());  // (lcn, place in bySize)
  for (std::size_t i = 0; i < bySize.size(); ++i) byLcn[bySize[i].lcnRank] = {bySize[i].lcn, i};
  // fitting[n]: how many candidates have at most n clusters, for the gap
  // sizes most gaps have; a binary search over a million candidates would
  // miss the cache on each of its last steps, once per gap.
  const std::int64_t largest = bySize.empty() ? 0 : bySize.back().clusters;
  std::vector<std::uint32_t> fitting(static_cast<std::size_t>(std::min<std::int64_t>(largest, kFittingTable) + 1), 0);
  for (const Candidate& c : bySize) {
    if (c.clusters < static_cast<std::int64_t>(fitting.size())) ++fitting[static_cast<std::size_t>(c.clusters)];
  }
  for (std::size_t n = 1; n < fitting.size(); ++n) fitting[n] += fitting[n - 1];
  auto fitsUpTo = [&](std::int64_t count) -> std::size_t {
    if (count >= largest) return bySize.size();
    if (count < static_cast<std::int64_t>(fitting.size())) return fitting[static_cast<std::size_t>(count)];
    return static_cast<std::size_t>(
        std::upper_bound(bySize.begin(), bySize.end(), count,
                         [](std::int64_t n, const Candidate& c) { return n < c.clusters; }) -
        bySize.begin());
  };
  // Slot i + 1 stands for bySize[i]; slot 0 for "none".
  std::vector<std::size_t> below(bySize.size() + 1);
  for (std::size_t i = 0; i < below.size(); ++i) below[i] = i;
  auto find = [&](std::size_t slot) {
    while (below[slot] != slot) slot = below[slot] = below[below[slot]];
    return slot;
  };
  auto remove = [&](std::size_t i) { below[i + 1] = i; };
  std::size_t left = bySize.size();
  std::size_t passed = 0;

  std::int64_t position = 0;
  const bool listening = reporter_.WantsDebug();
  while (left > 0 && !Stopping()) {
    const std::optional<ClusterRange> gap = free_.GapAtOrAfter(position);
    if (!gap) break;
    for (; passed < byLcn.size() && byLcn[passed].first < gap->first; ++passed) {
      if (passed + kLookAhead < byLcn.size()) Prefetch(&below[byLcn[passed + kLookAhead].second + 1]);
      const std::size_t i = byLcn[passed].second;
      if (find(i + 1) == i + 1) {
        remove(i);
        --left;
      }
    }
    if (left == 0) break;
    if (listening) reporter_.Debug(DebugLevel::Detail, DebugMessage::LookingForBestFit, {gap->first, gap->count});
    std::size_t slot = find(fitsUpTo(gap->count));
    std::int64_t start = gap->first;
    if (alignment_ > 1) {
      // A file moves in phase with where it lies, so it may start a little
      // into the gap: the largest of the next few candidates that still
      // fits from there; what lies before it stays free.
      constexpr int kPhaseTries = 16;
      std::size_t fitting = 0;
      for (int tried = 0; slot != 0 && tried < kPhaseTries; ++tried, slot = find(slot - 1)) {
        const Candidate& c = bySize[slot - 1];
        const std::int64_t at = AlignUp(gap->first, PhaseOf(files_[c.file]));
        if (at + c.clusters <= gap->end()) {
          fitting = slot;
          start = at;
          break;
        }
      }
      slot = fitting;
    }
    if (slot == 0) {
      if (listening) {
        reporter_.Debug(DebugLevel::Detail, DebugMessage::NoFilesFitGap);
        reporter_.Debug(DebugLevel::Detail, DebugMessage::SkippingGap, {gap->first, gap->count});
      }
      position = gap->end();
      continue;
    }
    const Candidate chosen = bySize[slot - 1];
    File& file = files_[chosen.file];
    // The file lies anywhere on the volume: its record and the free space
    // around it are asked for together rather than one after the other as
    // PlanMove reaches them.
    Prefetch(&file);
    free_.PrefetchEntry(chosen.lcn);
    if (listening) {
      reporter_.Debug(
          DebugLevel::Detail,
          chosen.clusters == gap->count ? DebugMessage::ReturningPerfectFit : DebugMessage::ReturningBestFit,
          {chosen.lcn, chosen.clusters});
    }
    remove(slot - 1);
    --left;
    // The next gap is mostly what this file leaves of this one, or else the
    // one after it: ask for where its candidate will likely be found.
    std::int64_t nextGap = gap->count - chosen.clusters;
    if (nextGap == 0) {
      const std::optional<ClusterRange> after = free_.GapAtOrAfter(gap->end());
      nextGap = after ? after->count : 0;
    }
    if (const std::size_t next = fitsUpTo(nextGap); next > 0) {
      Prefetch(&below[next]);
      Prefetch(&bySize[next - 1]);
    }
    MoveWhole(file, start);
    position = gap->first;
  }
}

}  // namespace jkdefrag
