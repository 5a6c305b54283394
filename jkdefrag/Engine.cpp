#include "Engine.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace jkdefrag {
namespace {

// Moves are split into pieces of about this size so that a stop request is
// honoured quickly even while a large file is on its way.
constexpr std::int64_t kChunkBytes = 8 * 1024 * 1024;
// The analysis counters reach the program every this many files.
constexpr std::size_t kAnalysisReportEvery = 256;

}  // namespace

std::int64_t Engine::File::FirstLcn() const {
  for (const Extent& extent : entry.extents) {
    if (extent.lcn != kVirtualLcn && extent.count > 0) return extent.lcn;
  }
  return std::numeric_limits<std::int64_t>::max();
}

Engine::Engine(Volume& volume, Reporter& reporter) : volume_(volume), reporter_(reporter), free_({}, {}) {}

bool Engine::Stopping() {
  if (!stats_.stopped && reporter_.StopRequested()) stats_.stopped = true;
  return stats_.stopped;
}

DefragColor Engine::ColorOf(const File& file) const {
  if (!file.entry.movable || file.stuck) return kDefragColorUnmovable;
  if (file.entry.directory) return kDefragColorDirectory;
  if (file.fragmented) return kDefragColorFragmented;
  if (file.moved) return kDefragColorUnfragmented;
  return kDefragColorAllocated;
}

void Engine::DrawFile(const File& file) {
  DefragColor color = ColorOf(file);
  for (const Extent& extent : file.entry.extents) {
    if (extent.lcn != kVirtualLcn) reporter_.Draw(extent.lcn, extent.lcn + extent.count, color);
  }
}

void Engine::Run(const std::string& name) {
  stats_ = EngineStats{};
  files_.clear();
  try {
    const std::int64_t bytesPerCluster = std::max<std::int64_t>(volume_.BytesPerCluster(), 1);
    chunkClusters_ = std::max<std::int64_t>(kChunkBytes / bytesPerCluster, 1);
    if (!Analyze(name) || Stopping()) return;
    for (const File& file : files_) stats_.fragmentsBefore += FragmentCount(file.entry.extents);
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
    if (!Stopping()) DefragmentFiles(true, true);
    if (!Stopping()) DefragmentFiles(false, true);
    if (!Stopping()) Optimize();
    // Closing gaps may have made room for files that fitted nowhere before.
    if (!Stopping()) DefragmentFiles(false, false);
    if (!Stopping()) DefragmentFiles(true, false);
  } catch (const std::exception& error) {
    // VolumeError from the back end; anything else would be a fault of the
    // engine's own bookkeeping, which must not go on moving clusters either.
    stats_.failed = true;
    reporter_.Debug(DebugLevel::Error, DebugMessage::CannotProcessClusterMap, {name, std::string(error.what())});
  }
  stats_.fragmentsAfter = 0;
  for (const File& file : files_) stats_.fragmentsAfter += FragmentCount(file.entry.extents);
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
  volume_.ListFiles([&](FileEntry&& entry) {
    if (Stopping()) return false;
    File file;
    file.index = files_.size();
    file.entry = std::move(entry);
    file.clusters = AllocatedClusters(file.entry.extents);
    file.fragmented = FragmentCount(file.entry.extents) > 1;
    reporter_.Debug(DebugLevel::Detail, DebugMessage::AnalyzingFile, {file.entry.path});
    for (DebugMessage attribute : file.entry.attributes) reporter_.Debug(DebugLevel::Detail, attribute);
    if (file.clusters > 0) {
      reporter_.Debug(DebugLevel::Detail, DebugMessage::ClustersAtBytes,
                      {file.clusters, file.FirstLcn(), file.entry.bytes});
    }
    if (file.fragmented) {
      for (const Extent& extent : file.entry.extents) {
        if (extent.lcn == kVirtualLcn) {
          reporter_.Debug(DebugLevel::Detail, DebugMessage::VirtualExtentLine, {extent.vcn, extent.vcn + extent.count});
        } else {
          reporter_.Debug(DebugLevel::Detail, DebugMessage::ExtentLine,
                          {extent.lcn, extent.vcn, extent.vcn + extent.count});
        }
      }
    }
    if (file.entry.directory) {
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

void Engine::Refresh(File& file) {
  file.entry.extents = volume_.Extents(file.index);
  file.clusters = AllocatedClusters(file.entry.extents);
  file.fragmented = FragmentCount(file.entry.extents) > 1;
}

void Engine::ReloadFreeSpace() {
  std::vector<bool> used;
  volume_.ReadBitmap(used);
  if (static_cast<std::int64_t>(used.size()) != volume_.TotalClusters()) {
    throw VolumeError("bitmap size does not match the volume");
  }
  free_ = FreeSpace(used, reserved_);
}

bool Engine::MoveWholeOnce(File& file, std::int64_t target) {
  const std::int64_t clusters = file.clusters;
  reporter_.Draw(target, target + clusters, kDefragColorBusy);
  std::int64_t offset = 0;
  const std::vector<Extent> extents = file.entry.extents;
  try {
    for (const Extent& extent : extents) {
      if (extent.lcn == kVirtualLcn) continue;
      for (std::int64_t done = 0; done < extent.count;) {
        if (Stopping()) throw MoveRefused("stopped");
        const std::int64_t count = std::min(chunkClusters_, extent.count - done);
        const std::int64_t from = extent.lcn + done;
        const std::int64_t to = target + offset;
        reporter_.Move(count, from, to);
        volume_.MoveClusters(file.index, extent.vcn + done, count, to);
        free_.Allocate(to, count);
        free_.Release(from, count);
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

bool Engine::MoveWhole(File& file, std::int64_t target) {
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

void Engine::DefragmentFiles(bool directories, bool setPhase) {
  std::vector<File*> todo;
  std::int64_t clusters = 0;
  for (File& file : files_) {
    if (file.entry.directory == directories && file.entry.movable && !file.stuck && file.fragmented) {
      todo.push_back(&file);
      clusters += file.clusters;
    }
  }
  if (setPhase) reporter_.SetPhase(directories ? Phase::Directories : Phase::Defragment, clusters);
  std::sort(todo.begin(), todo.end(), [](const File* a, const File* b) { return a->FirstLcn() < b->FirstLcn(); });
  for (File* file : todo) {
    if (Stopping()) return;
    std::optional<ClusterRange> gap = free_.FirstFit(file->clusters);
    if (!gap) {
      reporter_.Debug(DebugLevel::Warning, DebugMessage::NoGapBigEnough, {file->FirstLcn(), file->clusters});
    } else {
      MoveWhole(*file, gap->first);
    }
    if (setPhase) reporter_.AddDone(file->clusters);
  }
}

void Engine::Optimize() {
  // Candidates: movable files in one piece. bySize finds the largest file that
  // fits a gap (the one furthest up among equals); byLcn drops the files that
  // the gap scan has passed, which can never move down again.
  std::set<std::pair<std::int64_t, std::int64_t>> bySize;  // (clusters, first lcn)
  std::map<std::int64_t, File*> byLcn;
  const std::optional<ClusterRange> firstGap = free_.GapAtOrAfter(0);
  std::int64_t todo = 0;
  for (File& file : files_) {
    if (!file.entry.movable || file.stuck || file.fragmented || file.clusters == 0) continue;
    const std::int64_t lcn = file.FirstLcn();
    if (!firstGap || lcn < firstGap->first) continue;
    bySize.emplace(file.clusters, lcn);
    byLcn.emplace(lcn, &file);
    todo += file.clusters;
  }
  reporter_.SetPhase(Phase::Optimize, todo);

  std::int64_t position = 0;
  while (!bySize.empty() && !Stopping()) {
    std::optional<ClusterRange> gap = free_.GapAtOrAfter(position);
    if (!gap) break;
    while (!byLcn.empty() && byLcn.begin()->first < gap->first) {
      bySize.erase({byLcn.begin()->second->clusters, byLcn.begin()->first});
      byLcn.erase(byLcn.begin());
    }
    if (bySize.empty()) break;
    reporter_.Debug(DebugLevel::Detail, DebugMessage::LookingForBestFit, {gap->first, gap->count});
    auto it = bySize.upper_bound({gap->count, std::numeric_limits<std::int64_t>::max()});
    if (it == bySize.begin()) {
      reporter_.Debug(DebugLevel::Detail, DebugMessage::NoFilesFitGap);
      reporter_.Debug(DebugLevel::Detail, DebugMessage::SkippingGap, {gap->first, gap->count});
      position = gap->end();
      continue;
    }
    --it;
    const auto [clusters, lcn] = *it;
    reporter_.Debug(DebugLevel::Detail,
                    clusters == gap->count ? DebugMessage::ReturningPerfectFit : DebugMessage::ReturningBestFit,
                    {lcn, clusters});
    File* file = byLcn.at(lcn);
    bySize.erase(it);
    byLcn.erase(lcn);
    MoveWhole(*file, gap->first);
    reporter_.AddDone(clusters);
    position = gap->first;
  }
}

}  // namespace jkdefrag
