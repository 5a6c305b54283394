#include "Engine.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <unordered_set>

#include "RadixSort.h"

namespace jkdefrag {
namespace {

// Moves are split into pieces of about this size so that a stop request is
// honoured quickly even while a large file is on its way.
constexpr std::int64_t kChunkBytes = 8 * 1024 * 1024;
// Clusters parked to keep runs whole stay within 1/this of the planned ones.
constexpr std::int64_t kParkShareDivisor = 16;
// The analysis counters reach the program every this many files.
constexpr std::size_t kAnalysisReportEvery = 256;
// How many records ahead a walk in another order than the records' asks for them.
constexpr std::size_t kLookAhead = 8;
// Gap sizes up to this many clusters find their candidates in a table.
constexpr std::int64_t kFittingTable = 1 << 16;

// True when clusters [vcn, vcn + count) of the file lie at [lcn, lcn + count).
bool LiesAt(const std::vector<Extent>& extents, std::int64_t vcn, std::int64_t count, std::int64_t lcn) {
  for (const Extent& extent : extents) {
    if (count == 0) break;
    if (vcn >= extent.vcn + extent.count) continue;
    if (vcn < extent.vcn || extent.lcn == kVirtualLcn || extent.lcn + (vcn - extent.vcn) != lcn) return false;
    const std::int64_t here = std::min(count, extent.vcn + extent.count - vcn);
    vcn += here;
    lcn += here;
    count -= here;
  }
  return count == 0;
}

std::int64_t FirstLcnOf(std::span<const Extent> extents) {
  for (const Extent& extent : extents) {
    if (extent.lcn != kVirtualLcn && extent.count > 0) return extent.lcn;
  }
  return std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void RunIndex::Reset(std::int64_t totalClusters, std::int64_t maxLength) {
  blocks_.assign(static_cast<std::size_t>(totalClusters / RunIndex::kBlock + 1), {});
  maxLength_ = std::max<std::int64_t>(maxLength, 1);
  size_ = 0;
}

void RunIndex::Reserve(std::span<const std::uint32_t> perBlock) {
  for (std::size_t b = 0; b < blocks_.size() && b < perBlock.size(); ++b) {
    if (perBlock[b] > 0) blocks_[b].reserve(blocks_[b].size() + perBlock[b]);
  }
}

void RunIndex::Insert(std::int64_t first, std::size_t run) {
  auto& block = blocks_.at(static_cast<std::size_t>(first / RunIndex::kBlock));
  auto it = std::lower_bound(block.begin(), block.end(), first,
                             [](const auto& entry, std::int64_t lcn) { return entry.first < lcn; });
  if (it != block.end() && it->first == first) {
    it->second = run;
    return;
  }
  block.insert(it, {first, run});
  ++size_;
}

void RunIndex::Erase(std::int64_t first) {
  auto& block = blocks_.at(static_cast<std::size_t>(first / RunIndex::kBlock));
  auto it = std::lower_bound(block.begin(), block.end(), first,
                             [](const auto& entry, std::int64_t lcn) { return entry.first < lcn; });
  if (it == block.end() || it->first != first) return;
  block.erase(it);
  --size_;
}

std::optional<std::pair<std::int64_t, std::size_t>> RunIndex::LastIn(std::int64_t notBefore, std::int64_t lcn) const {
  notBefore = std::max<std::int64_t>(notBefore, 0);
  if (lcn < notBefore || blocks_.empty()) return std::nullopt;
  lcn = std::min<std::int64_t>(lcn, static_cast<std::int64_t>(blocks_.size()) * RunIndex::kBlock - 1);
  for (std::int64_t b = lcn / RunIndex::kBlock; b >= notBefore / RunIndex::kBlock; --b) {
    const auto& block = blocks_[static_cast<std::size_t>(b)];
    auto it = std::upper_bound(block.begin(), block.end(), lcn,
                               [](std::int64_t value, const auto& entry) { return value < entry.first; });
    if (it == block.begin()) continue;
    --it;
    if (it->first < notBefore) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

void Engine::SetExtents(File& file, std::span<const Extent> now) {
  if (now.size() > file.extentRoom) {
    // Grown (rare): the old room is left unused rather than shuffled.
    file.extentsAt = extentPool_.Add(now.size());
    file.extentRoom = static_cast<std::uint32_t>(now.size());
  }
  if (!now.empty()) std::copy(now.begin(), now.end(), extentPool_.At(file.extentsAt));
  file.extentCount = static_cast<std::uint32_t>(now.size());
  file.clusters = AllocatedClusters(now);
  file.firstLcn = FirstLcnOf(now);
  file.fragmented = FragmentCount(now) > 1;
}

std::string Engine::PathOf(const File& file) const { return paths_.Get(file.index); }

Engine::Engine(Volume& volume, Reporter& reporter) : volume_(volume), reporter_(reporter), free_({}, {}) {}

bool Engine::Stopping() {
  if (!stats_.stopped && reporter_.StopRequested()) stats_.stopped = true;
  return stats_.stopped;
}

DefragColor Engine::ColorOf(const File& file) const {
  if (!file.movable || file.stuck) return kDefragColorUnmovable;
  if (file.directory) return kDefragColorDirectory;
  if (file.fragmented) return kDefragColorFragmented;
  if (file.moved) return kDefragColorUnfragmented;
  return kDefragColorAllocated;
}

void Engine::DrawFile(const File& file) {
  DefragColor color = ColorOf(file);
  for (const Extent& extent : ExtentsOf(file)) {
    if (extent.lcn != kVirtualLcn) reporter_.Draw(extent.lcn, extent.lcn + extent.count, color);
  }
}

void Engine::Run(const std::string& name) {
  stats_ = EngineStats{};
  files_.clear();
  paths_.Clear();
  extentPool_.Clear();
  onVolumePool_.Clear();
  fragmentedAtStart_.clear();
  dropped_.clear();
  try {
    const std::int64_t bytesPerCluster = std::max<std::int64_t>(volume_.BytesPerCluster(), 1);
    chunkClusters_ = std::max<std::int64_t>(kChunkBytes / bytesPerCluster, 1);
    if (!Analyze(name) || Stopping()) return;
    stats_.fragmentsAfter = stats_.fragmentsBefore;

    if (volume_.IsSolidState()) {
      reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::CannotDefragmentVolume, {name, name},
                                "(solid-state disk: analysed, not defragmented)");
      return;
    }
    ReportFreeSpace();
    if (free_.FreeClusters() == 0) {
      reporter_.Debug(DebugLevel::Warning, DebugMessage::DiskFull);
      return;
    }
    ReportReserved();

    // The plan: every decision of the pass, made in memory. A file may be
    // placed twice here (defragmented, then moved down to close a gap); on
    // the volume its clusters travel once, to the last place.
    const FreeSpace onVolume = free_;
    planning_ = true;
    planSequence_.clear();
    shownPhase_ = Phase::MftZone;
    planPhase_ = Phase::Directories;
    if (!Stopping()) DefragmentFiles(true);
    planPhase_ = Phase::Defragment;
    if (!Stopping()) DefragmentFiles(false);
    planPhase_ = Phase::Optimize;
    if (!Stopping()) Optimize();
    // Closing gaps may have made room for files that fitted nowhere before.
    if (!Stopping()) DefragmentFiles(false);
    if (!Stopping()) DefragmentFiles(true);
    planning_ = false;
    free_ = onVolume;

    ExecutePlan();
    if (!Stopping()) RetryDroppedFiles();
  } catch (const std::exception& error) {
    // VolumeError from the back end; anything else would be a fault of the
    // engine's own bookkeeping, which must not go on moving clusters either.
    stats_.failed = true;
    reporter_.Debug(DebugLevel::Error, DebugMessage::CannotProcessClusterMap, {name, std::string(error.what())});
  }
  stats_.fragmentsAfter = 0;
  files_.ForEach([this](const File& file) { stats_.fragmentsAfter += FragmentCount(ExtentsOf(file)); });
}

// The debug texts of one analysed file, as it was listed.
void Engine::ReportAnalyzed(const FileEntry& entry, const File& file) {
  reporter_.Debug(DebugLevel::Detail, DebugMessage::AnalyzingFile, {entry.path});
  for (DebugMessage attribute : entry.attributes) reporter_.Debug(DebugLevel::Detail, attribute);
  if (file.clusters > 0) {
    reporter_.Debug(DebugLevel::Detail, DebugMessage::ClustersAtBytes, {file.clusters, file.firstLcn, entry.bytes});
  }
  if (!file.fragmented) return;
  for (const Extent& extent : entry.extents) {
    if (extent.lcn == kVirtualLcn) {
      reporter_.Debug(DebugLevel::Detail, DebugMessage::VirtualExtentLine, {extent.vcn, extent.vcn + extent.count});
    } else {
      reporter_.Debug(DebugLevel::Detail, DebugMessage::ExtentLine,
                      {extent.lcn, extent.vcn, extent.vcn + extent.count});
    }
  }
}

bool Engine::Analyze(const std::string& name) {
  const std::int64_t total = volume_.TotalClusters();
  reporter_.BeginVolume(total);
  reporter_.Clear();
  reporter_.SetPhase(Phase::Analyze, 0);
  reporter_.Debug(DebugLevel::Progress, DebugMessage::AnalyzingDisk, {name});
  reporter_.Debug(DebugLevel::Progress, DebugMessage::GettingClusterBitmap, {name});

  std::vector<bool> used;
  try {
    volume_.ReadBitmap(used);
    if (static_cast<std::int64_t>(used.size()) != total) throw VolumeError("bitmap size does not match the volume");
  } catch (const VolumeError& error) {
    stats_.failed = true;
    reporter_.Debug(DebugLevel::Error, DebugMessage::CouldNotGetBitmap, {std::string(error.what())});
    return false;
  }
  reporter_.Data().PhaseTodo = std::count(used.begin(), used.end(), true);

  // Everything in use starts as unmovable; the files are painted over it, so
  // what stays white is held by the file system itself.
  for (std::int64_t lcn = 0; lcn < total;) {
    if (!used[static_cast<std::size_t>(lcn)]) {
      ++lcn;
      continue;
    }
    std::int64_t start = lcn;
    while (lcn < total && used[static_cast<std::size_t>(lcn)]) ++lcn;
    reporter_.Draw(start, lcn, kDefragColorUnmovable);
  }

  DefragVolumeData& data = reporter_.Data();
  // A file with several names (hard links: the system folder and its
  // component store share thousands) is worked on under its first name only.
  // A second name would keep the extents it was listed with, stale from the
  // moment the first name's clusters move.
  std::unordered_set<FileIdentity, FileIdentityHash> named;
  std::size_t listed = 0;
  const bool listening = reporter_.WantsDebug();
  volume_.ListFiles([&](FileEntry&& entry) {
    if (Stopping()) return false;
    const std::size_t number = listed++;
    if (entry.identity && !named.insert(*entry.identity).second) {
      if (listening) reporter_.Debug(DebugLevel::Detail, DebugMessage::AnalyzingFile, {entry.path});
      return true;
    }
    File file;
    file.index = static_cast<std::uint32_t>(files_.size());
    file.listed = static_cast<std::uint32_t>(number);
    file.directory = entry.directory;
    file.movable = entry.movable;
    const std::vector<Extent>& extents = entry.extents;
    file.extentsAt = extentPool_.Add(std::span<const Extent>(extents));
    file.extentCount = file.extentRoom = static_cast<std::uint32_t>(extents.size());
    file.clusters = AllocatedClusters(extents);
    file.firstLcn = FirstLcnOf(extents);
    const std::int64_t pieces = FragmentCount(extents);
    stats_.fragmentsBefore += pieces;
    file.fragmented = pieces > 1;
    if (file.fragmented) fragmentedAtStart_.push_back(file.index);
    paths_.Add(entry.path);
    if (listening) ReportAnalyzed(entry, file);
    if (file.directory) {
      ++data.CountDirectories;
      ++stats_.directories;
    } else {
      ++data.CountAllFiles;
      ++stats_.files;
    }
    data.CountAllClusters += file.clusters;
    reporter_.AddDone(file.clusters);
    DrawFile(file);
    files_.push_back(std::move(file));
    if (files_.size() % kAnalysisReportEvery == 0) reporter_.Analysis();
    return true;
  });
  reporter_.Analysis();
  if (Stopping()) return false;

  reserved_ = volume_.ReservedRanges();
  free_ = FreeSpace(used, reserved_);
  return true;
}

void Engine::ReportFreeSpace() {
  std::vector<ClusterRange> gaps = free_.Gaps();
  reporter_.SetPhase(Phase::FreeSpace, static_cast<std::int64_t>(gaps.size()));
  for (const ClusterRange& gap : gaps) {
    reporter_.Debug(DebugLevel::Detail, DebugMessage::GapFound, {gap.first, gap.count});
    reporter_.AddDone(1);
  }
  std::int64_t top = volume_.TotalClusters();
  if (!gaps.empty() && gaps.back().end() == top) top = gaps.back().first;
  reporter_.Debug(DebugLevel::Detail, DebugMessage::FreeSpaceTop, {top});
}

void Engine::ReportReserved() {
  if (reserved_.empty()) return;
  reporter_.SetPhase(Phase::MftZone, static_cast<std::int64_t>(reserved_.size()));
  std::int64_t number = 0;
  for (const ClusterRange& range : reserved_) {
    reporter_.Debug(DebugLevel::Detail, DebugMessage::MftExclude, {number, range.first, number, range.end()});
    reporter_.AddDone(1);
    ++number;
  }
}

void Engine::Refresh(File& file) { SetExtents(file, volume_.Extents(file.listed)); }

void Engine::ReloadFreeSpace() {
  std::vector<bool> used;
  volume_.ReadBitmap(used);
  if (static_cast<std::int64_t>(used.size()) != volume_.TotalClusters()) {
    throw VolumeError("bitmap size does not match the volume");
  }
  free_ = FreeSpace(used, reserved_);
}

void Engine::BookMove(std::int64_t from, std::int64_t to, std::int64_t count) {
  // The volume moved what the file held at that VCN: should the file have
  // changed between the engine's last look and the move, the clusters freed
  // are not those the map expects, and the map is read again instead.
  if (free_.IsFree(to, count) && !free_.FreePartOf(from, count)) {
    free_.Allocate(to, count);
    free_.Release(from, count);
  } else {
    ReloadFreeSpace();
  }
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

bool Engine::MoveWholeOnce(File& file, std::int64_t target) {
  const std::int64_t clusters = file.clusters;
  reporter_.Draw(target, target + clusters, kDefragColorBusy);
  std::int64_t offset = 0;
  // A copy: Refresh may overwrite the file's extents half way.
  const std::span<const Extent> stored = ExtentsOf(file);
  const std::vector<Extent> extents(stored.begin(), stored.end());
  try {
    for (const Extent& extent : extents) {
      if (extent.lcn == kVirtualLcn) continue;
      for (std::int64_t done = 0; done < extent.count;) {
        if (Stopping()) throw MoveRefused("stopped");
        const std::int64_t count = std::min(chunkClusters_, extent.count - done);
        const std::int64_t from = extent.lcn + done;
        const std::int64_t to = target + offset;
        reporter_.Move(count, from, to);
        volume_.MoveClusters(file.listed, extent.vcn + done, count, to);
        BookMove(from, to, count);
        reporter_.Draw(from, from + count, kDefragColorEmpty);
        ++stats_.moves;
        stats_.clustersMoved += count;
        done += count;
        offset += count;
      }
    }
  } catch (const MoveRefused&) {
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
  std::optional<ClusterRange> gap = free_.FirstFit(file.clusters);
  if (gap && MoveWholeOnce(file, gap->first)) return true;
  if (Stopping()) return false;
  reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
  file.stuck = true;
  DrawFile(file);
  return false;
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
    std::optional<ClusterRange> gap = free_.FirstFit(file->clusters);
    if (!gap) {
      reporter_.Debug(DebugLevel::Warning, DebugMessage::NoGapBigEnough, {firstLcn, file->clusters});
    } else {
      MoveWhole(*file, gap->first);
    }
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
    std::optional<ClusterRange> gap = free_.FirstFit(file.clusters);
    if (gap) MoveWhole(file, gap->first);
  }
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
    if (!file.movable || file.stuck || file.fragmented || file.clusters == 0) return;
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
    std::optional<ClusterRange> gap = free_.GapAtOrAfter(position);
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
    const std::size_t slot = find(fitsUpTo(gap->count));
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
    MoveWhole(file, gap->first);
    position = gap->first;
  }
}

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
  // than the distance, each into what the one before it left.
  const std::int64_t distance = from > to ? from - to : to - from;
  const std::int64_t piece = std::min(chunkClusters_, std::max<std::int64_t>(distance, 1));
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
  BookMove(move.from, move.to, move.count);
  reporter_.Draw(move.from, move.from + move.count, kDefragColorEmpty);
  ++stats_.moves;
  stats_.clustersMoved += move.count;
  reporter_.AddDone(move.count);
  Untrack(index);
  moves_[index].pending = false;
  pendingClusters_[static_cast<int>(move.phase)] -= move.count;
  if (--movesLeft_[move.file] == 0) FinishFile(move.file);
  WakeMovesInto(move.from, move.count);
  return true;
}

std::optional<ClusterRange> Engine::ParkingSpace(std::int64_t count) const {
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
    const std::size_t split = moves_.size();
    QueueIfReady(SplitOff(move, part.first - moves_[move].to, part.count));
    for (std::size_t rest = split; rest < moves_.size(); ++rest) QueueIfReady(rest);
    return true;
  }
  return false;
}

bool Engine::BreakDeadlock() {
  while (firstPending_ < moves_.size() && !moves_[firstPending_].pending) ++firstPending_;
  if (firstPending_ >= moves_.size()) {
    // Only pieces split off later are left, further on.
    auto it = std::find_if(moves_.begin(), moves_.end(), [](const PlannedMove& m) { return m.pending; });
    if (it == moves_.end()) return false;
    firstPending_ = static_cast<std::size_t>(it - moves_.begin());
  }
  // Follow who waits for whom until a run comes round again: that is the
  // cycle. It is broken where the fewest clusters have to step aside.
  std::vector<std::pair<std::size_t, Blocker>> chain;
  std::map<std::size_t, std::size_t> seen;
  std::size_t at = firstPending_;
  std::size_t cycleStart = 0;
  for (;;) {
    auto again = seen.find(at);
    if (again != seen.end()) {
      cycleStart = again->second;
      break;
    }
    const Blocker blocker = FindBlocker(at);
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
  const std::optional<ClusterRange> space = ParkingSpace(cheapest.count);
  if (!space) {
    DropFile(moves_[chain[cycleStart].first].file);
    return true;
  }
  // Only the clusters that stand in the way step aside, as a run of their own.
  const std::size_t parked = SplitOff(cheapest.move, cheapest.first - moves_[cheapest.move].from, space->count);
  const PlannedMove move = moves_[parked];
  File& file = files_[move.file];
  if (!StillWherePlanned(move)) return true;
  reporter_.Draw(space->first, space->first + move.count, kDefragColorBusy);
  reporter_.Move(move.count, move.from, space->first);
  try {
    volume_.MoveClusters(file.listed, move.vcn, move.count, space->first);
  } catch (const MoveRefused&) {
    reporter_.Draw(space->first, space->first + move.count, kDefragColorEmpty);
    reporter_.Debug(DebugLevel::Warning, DebugMessage::AlternativeFailed);
    file.stuck = true;
    DropFile(move.file);
    ReloadFreeSpace();
    return true;
  }
  BookMove(move.from, space->first, move.count);
  reporter_.Draw(move.from, move.from + move.count, kDefragColorEmpty);
  ++stats_.moves;
  stats_.clustersMoved += move.count;
  stats_.clustersParked += move.count;
  Untrack(parked);
  moves_[parked].from = space->first;
  Track(parked);
  QueueIfReady(parked);
  WakeMovesInto(move.from, move.count);
  return true;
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
