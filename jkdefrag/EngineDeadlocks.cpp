// Phase: execution, when no run can go. Finds what blocks a run, sends the
// free part of a run on its own, and breaks a cycle of runs waiting on each
// other by parking the fewest clusters in free space no run needs.
#include "Engine.h"

#include <algorithm>
#include <limits>
#include <map>

#include "EngineShared.h"

namespace jkdefrag {

using namespace engine_detail;

namespace {

// Clusters parked to keep runs whole stay within 1/this of the planned ones.
constexpr std::int64_t kParkShareDivisor = 16;

}  // namespace

std::optional<ClusterRange> Engine::ParkingSpace(std::int64_t count, std::int64_t phase) const {
  // From the top of the volume down: the free area past the last file is
  // rarely anybody's destination.
  std::optional<ClusterRange> gap = free_.GapBefore(std::numeric_limits<std::int64_t>::max());
  while (gap) {
    std::int64_t end = gap->end();
    while (end > gap->first) {
      // Destinations starting further down than this cannot reach into the gap.
      const auto last = pendingByTarget_.LastIn(gap->first - pendingByTarget_.MaxLength() + 1, end - 1);
      std::int64_t start = gap->first;
      if (last) {
        const std::int64_t targetEnd = last->first + moves_[last->second].count;
        if (targetEnd >= end) {
          end = last->first;  // the top of the gap is somebody's destination
          continue;
        }
        start = std::max(start, targetEnd);
      }
      // Nor the room kept for a file that goes after the plan: below such
      // room at its top, above it else.
      bool lowered = false;
      for (bool moved = true; moved && start < end && !lowered;) {
        moved = false;
        for (const auto& [file, first] : keptFor_) {
          const std::int64_t keptEnd = first + files_[file].clusters;
          if (first >= end || start >= keptEnd) continue;
          if (keptEnd >= end) {
            end = first;
            lowered = true;
          } else {
            start = keptEnd;
            moved = true;
          }
          break;
        }
      }
      if (lowered) continue;
      // Parked clusters move in phase too.
      start = AlignUp(start, phase);
      if (start >= end) {
        end = last ? last->first : gap->first;
        continue;
      }
      return ClusterRange{start, std::min(count, end - start)};
    }
    gap = free_.GapBefore(gap->first);
  }
  return std::nullopt;
}

std::size_t Engine::SplitMove(std::size_t index, std::int64_t offset) {
  Untrack(index);
  PlannedMove tail = moves_[index];
  tail.vcn += offset;
  tail.from += offset;
  tail.to += offset;
  tail.count -= offset;
  tail.queued = false;
  moves_[index].count = offset;
  Track(index);
  moves_.push_back(tail);
  if (freesLater_) heights_.push_back(heights_[index]);
  Track(moves_.size() - 1);
  ++movesLeft_[tail.file];
  return moves_.size() - 1;
}

Engine::Blocker Engine::FindBlocker(std::size_t index) const {
  const PlannedMove& waiting = moves_[index];
  std::int64_t lcn = waiting.to;
  const std::optional<ClusterRange> free = free_.FreePartOf(waiting.to, waiting.count);
  if (free && free->first == waiting.to) lcn = free->end();
  if (lcn < waiting.to + waiting.count) {
    const auto near = pendingBySource_.LastNear(lcn);
    if (!near) return {Blocker::Kind::Stays};
    const PlannedMove& holder = moves_[near->second];
    if (holder.from + holder.count <= lcn) return {Blocker::Kind::Stays};
    const std::int64_t first = std::max(holder.from, waiting.to);
    const std::int64_t end = std::min(holder.from + holder.count, waiting.to + waiting.count);
    return {Blocker::Kind::Move, near->second, first, end - first};
  }
  return {Blocker::Kind::None};
}

std::size_t Engine::SplitOff(std::size_t move, std::int64_t offset, std::int64_t count) {
  const std::size_t piece = offset > 0 ? SplitMove(move, offset) : move;
  if (count < moves_[piece].count) SplitMove(piece, count);
  return piece;
}

ClusterRange Engine::LargestFreePart(std::size_t move) const {
  const PlannedMove& planned = moves_[move];
  ClusterRange largest{planned.to, 0};
  for (std::int64_t lcn = planned.to; lcn < planned.to + planned.count;) {
    const std::optional<ClusterRange> part = free_.FreePartOf(lcn, planned.to + planned.count - lcn);
    if (!part) break;
    // A part that goes alone keeps the run's distance, and so its phase.
    if (part->count > largest.count) largest = *part;
    lcn = part->end();
  }
  return largest;
}

bool Engine::SendFreePart() {
  // Runs wait for their whole destination; the part of one that is already
  // free can go on its own, which costs no extra move. The largest such part
  // goes first: it frees the most room for others.
  while (!partlyFree_.empty()) {
    std::pop_heap(partlyFree_.begin(), partlyFree_.end());
    const auto [noted, move] = partlyFree_.back();
    partlyFree_.pop_back();
    if (!moves_[move].pending || moves_[move].queued) continue;
    const ClusterRange part = LargestFreePart(move);
    if (part.count == 0) continue;
    if (part.count < noted) {
      partlyFree_.emplace_back(part.count, move);
      std::push_heap(partlyFree_.begin(), partlyFree_.end());
      continue;
    }
    // Only whole units of a file moved in units.
    const std::int64_t first = CutUp(moves_[move], part.first - moves_[move].to);
    const std::int64_t end = CutDown(moves_[move], part.end() - moves_[move].to);
    if (end <= first) continue;
    const std::size_t split = moves_.size();
    QueueIfReady(SplitOff(move, first, end - first));
    for (std::size_t rest = split; rest < moves_.size(); ++rest) QueueIfReady(rest);
    return true;
  }
  return false;
}

bool Engine::BreakCycleEarly() {
  // Runs that wait on each other in a circle wait for ever; found only once
  // nothing else can go, each link of what breaking the circle sets off waits
  // for a checkpoint of its own. Found while other runs are still waiting for
  // emptied clusters to come free, it is broken while there is other work.
  constexpr std::size_t kStartsTried = 64;
  std::size_t tried = 0;
  for (std::size_t looked = 0; looked < moves_.size() && tried < kStartsTried; ++looked) {
    if (cycleCursor_ >= moves_.size()) cycleCursor_ = 0;
    const std::size_t move = cycleCursor_++;
    if (!moves_[move].pending || moves_[move].queued) continue;
    ++tried;
    if (BreakDeadlock(move)) return true;
  }
  return false;
}

bool Engine::BreakDeadlock(std::optional<std::size_t> start) {
  std::size_t at = 0;
  if (start) {
    at = *start;
  } else {
    while (firstPending_ < moves_.size() && !moves_[firstPending_].pending) ++firstPending_;
    if (firstPending_ >= moves_.size()) {
      // Only pieces split off later are left, further on.
      auto it = std::find_if(moves_.begin(), moves_.end(), [](const PlannedMove& m) { return m.pending; });
      if (it == moves_.end()) return false;
      firstPending_ = static_cast<std::size_t>(it - moves_.begin());
    }
    at = firstPending_;
  }
  // Follow who waits for whom until a run comes round again: that is the
  // cycle. It is broken where the fewest clusters have to step aside.
  std::vector<std::pair<std::size_t, Blocker>> chain;
  std::map<std::size_t, std::size_t> seen;
  std::size_t cycleStart = 0;
  for (;;) {
    auto again = seen.find(at);
    if (again != seen.end()) {
      cycleStart = again->second;
      break;
    }
    const Blocker blocker = FindBlocker(at);
    // From a given run only a circle counts: what it waits for may still
    // be clusters the file system has yet to free.
    if (start && blocker.kind != Blocker::Kind::Move) return false;
    if (blocker.kind == Blocker::Kind::Stays) {
      // The destination will never be free (a refused move left a file there).
      DropFile(moves_[at].file);
      return true;
    }
    if (blocker.kind == Blocker::Kind::None) {
      QueueIfReady(at);
      return true;
    }
    seen.emplace(at, chain.size());
    chain.emplace_back(at, blocker);
    at = blocker.move;
  }
  const Blocker cheapest =
      std::min_element(chain.begin() + static_cast<std::ptrdiff_t>(cycleStart), chain.end(),
                       [](const auto& a, const auto& b) { return a.second.count < b.second.count; })
          ->second;
  // Parking keeps runs whole, and every run split in two is one more call of
  // the back end; but each parked cluster moves twice. So the cheapest edge
  // is parked while the parked clusters stay within a small share of the
  // plan; beyond that, the free part of a run goes on its own, and only a
  // true circle (no run's destination free in part) is still parked.
  const bool affordable = (stats_.clustersParked + cheapest.count) * kParkShareDivisor <= plannedClusters_;
  if (!affordable && SendFreePart()) return true;
  // Only the clusters that stand in the way step aside, as a run of their
  // own (whole units of a file moved in units).
  if (!Park(cheapest.move, cheapest.first - moves_[cheapest.move].from, cheapest.count)) {
    // Early, the room may come once the file system frees what moves emptied.
    if (start) return false;
    DropFile(moves_[chain[cycleStart].first].file);
  }
  return true;
}

bool Engine::Park(std::size_t index, std::int64_t offset, std::int64_t count) {
  // Only the clusters asked for step aside, as a run of their own (whole
  // units of a file moved in units).
  const PlannedMove& holder = moves_[index];
  const std::int64_t first = CutDown(holder, offset);
  const std::int64_t need = CutUp(holder, offset + count) - first;
  const std::optional<ClusterRange> space = ParkingSpace(need, holder.from + first);
  const std::int64_t fits = space ? CutDown(holder, first + space->count) - first : 0;
  if (fits <= 0) return false;
  const std::size_t parked = SplitOff(index, first, fits);
  const PlannedMove move = moves_[parked];
  File& file = files_[move.file];
  if (!StillWherePlanned({&parked, 1})) return true;
  reporter_.Draw(space->first, space->first + move.count, kDefragColorBusy);
  reporter_.Move(move.count, move.from, space->first);
  try {
    volume_.MoveClusters(file.listed, move.vcn, move.count, space->first);
  } catch (const MoveRefused&) {
    ++stats_.movesRefused;
    reporter_.Draw(space->first, space->first + move.count, kDefragColorEmpty);
    reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
    file.stuck = true;
    DropFile(move.file);
    ReloadFreeSpace();
    return true;
  }
  const Extent source{move.vcn, move.from, move.count};
  const std::int64_t moved = BookMoveDone(file, {&source, 1}, move.vcn, move.count, space->first);
  stats_.clustersMoved += moved;
  stats_.clustersParked += moved;
  if (moved < move.count) {
    reporter_.Draw(space->first, space->first + move.count, kDefragColorEmpty);
    DropFile(move.file);
    WakeMovesInto(move.from, move.count);
    return true;
  }
  ++stats_.moves;
  Untrack(parked);
  moves_[parked].from = space->first;
  Track(parked);
  QueueIfReady(parked);
  WakeMovesInto(move.from, move.count);
  return true;
}

bool Engine::ParkChains() {
  // Every run waits, most of them for clusters the file system has yet to
  // free. A run that waits for another run's place, which waits for a third
  // one's, and so on, waits for one checkpoint a link. Parking each run some
  // other run waits for, in free space no run needs, costs two calls a run
  // and lets the whole chain go after one checkpoint.
  if (releasing_.empty()) return false;
  constexpr std::size_t kRunsLooked = 1024;
  constexpr int kLongest = 16;
  std::vector<std::size_t> blockers;
  int deepest = 0;
  std::size_t looked = 0;
  // No run before firstPending_ is still to go.
  for (std::size_t m = firstPending_; m < moves_.size() && looked < kRunsLooked; ++m) {
    if (!moves_[m].pending || moves_[m].queued) continue;
    ++looked;
    int depth = 0;
    std::size_t at = m;
    for (; depth < kLongest; ++depth) {
      const Blocker blocker = FindBlocker(at);
      if (blocker.kind != Blocker::Kind::Move) break;
      if (depth == 0) blockers.push_back(blocker.move);
      at = blocker.move;
    }
    deepest = std::max(deepest, depth);
  }
  std::sort(blockers.begin(), blockers.end());
  blockers.erase(std::unique(blockers.begin(), blockers.end()), blockers.end());
  // A wait costs about as much as 80 calls on a spinning disk; parking a run costs two.
  constexpr std::size_t kCallsAWaitIsWorth = 32;
  if (deepest < 2 || blockers.empty() || blockers.size() > kCallsAWaitIsWorth * static_cast<std::size_t>(deepest - 1)) {
    return false;
  }
  std::int64_t clusters = 0;
  for (std::size_t m : blockers) clusters += moves_[m].count;
  if ((stats_.clustersParked + clusters) * kParkShareDivisor > plannedClusters_) return false;
  bool parked = false;
  for (std::size_t m : blockers) {
    if (Stopping()) break;
    if (!moves_[m].pending || free_.IsFree(moves_[m].to, moves_[m].count)) continue;
    if (Park(m, 0, moves_[m].count)) parked = true;
  }
  return parked;
}

}  // namespace jkdefrag
