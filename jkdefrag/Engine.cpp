// The pass as a whole: its phases in order, and the bookkeeping every phase
// shares (a file's extents, its colour on the map, the free-space map).
#include "Engine.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <limits>

#include "EngineShared.h"

namespace jkdefrag {

using namespace engine_detail;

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

bool MovesClustersOn(std::string_view fileSystem) {
  auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  for (std::string_view known : {"NTFS", "FAT", "FAT12", "FAT16", "FAT32", "exFAT"}) {
    if (same(fileSystem, known)) return true;
  }
  return false;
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
  keptFor_.clear();
  try {
    const std::int64_t bytesPerCluster = std::max<std::int64_t>(volume_.BytesPerCluster(), 1);
    chunkClusters_ = std::max<std::int64_t>(kChunkBytes / bytesPerCluster, 1);
    freesLater_ = volume_.FreesMovedClustersLater();
    alignment_ = std::max<std::int64_t>(volume_.MoveAlignment(), 1);
    unitClusters_ = std::max<std::int64_t>(volume_.CompressionUnitClusters(), 1);
    releasing_.clear();
    if (!Analyze(name) || Stopping()) return;
    stats_.fragmentsAfter = stats_.fragmentsBefore;

    if (volume_.IsSolidState()) {
      reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::CannotDefragmentVolume, {name, name},
                                "(solid-state disk: analysed, not defragmented)");
      return;
    }
    if (const std::string fileSystem = volume_.FileSystem(); !MovesClustersOn(fileSystem)) {
      // ReFS shares clusters between block-cloned files (a Dev Drive's
      // builds): a move would duplicate them. Other file systems are unknown.
      reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::CannotDefragmentVolume, {name, name},
                                "(" + (fileSystem.empty() ? std::string("unknown file system") : fileSystem) +
                                    " volume: analysed, not defragmented)");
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
    // Closing gaps may have made room for files that fitted nowhere before;
    // the pieces they leave are gaps to close again: rounds while files
    // still come whole.
    auto fragmentedLeft = [this] {
      std::size_t left = 0;
      for (std::size_t index : fragmentedAtStart_) {
        const File& file = files_[index];
        left += file.fragmented && file.movable && !file.stuck && !file.dropped ? 1 : 0;
      }
      return left;
    };
    for (int round = 0; round < kPlanRounds && !Stopping(); ++round) {
      const std::size_t before = fragmentedLeft();
      Optimize();
      if (!Stopping()) DefragmentFiles(false);
      if (!Stopping()) DefragmentFiles(true);
      if (const std::size_t after = fragmentedLeft(); after == 0 || after == before) break;
    }
    if (!Stopping()) KeepRoomForSplitUnits();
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
    if (freesLater_) {
      // Still in use as far as the file system is concerned: nothing may
      // move there before the bitmap shows the clusters free.
      releasing_.push_back({from, count});
    } else {
      free_.Release(from, count);
    }
  } else {
    ReloadFreeSpace();
  }
}

std::int64_t Engine::BookMoveDone(File& file, std::span<const Extent> before, std::int64_t vcn, std::int64_t count,
                                  std::int64_t to) {
  if (unitClusters_ <= 1) {
    // Every cluster asked for moved; from wherever each piece lay.
    for (const Extent& source : before) {
      const std::int64_t first = std::max(source.vcn, vcn);
      const std::int64_t end = std::min(source.vcn + source.count, vcn + count);
      if (first >= end || source.lcn == kVirtualLcn) continue;
      const std::int64_t from = source.lcn + (first - source.vcn);
      BookMove(from, to + (first - vcn), end - first);
      reporter_.Draw(from, from + (end - first), kDefragColorEmpty);
    }
    return count;
  }
  // The answer says nothing of what moved: the extents do. Walk both lists
  // in pieces over which each maps its clusters straight.
  const std::vector<Extent> after = volume_.Extents(file.listed);
  auto holding = [](std::span<const Extent> extents, std::size_t& at, std::int64_t v) -> const Extent* {
    while (at < extents.size() && extents[at].vcn + extents[at].count <= v) ++at;
    return at < extents.size() && extents[at].vcn <= v ? &extents[at] : nullptr;
  };
  std::size_t b = 0;
  std::size_t a = 0;
  std::int64_t moved = 0;
  for (std::int64_t v = vcn; v < vcn + count;) {
    const Extent* source = holding(before, b, v);
    if (!source || source->lcn == kVirtualLcn) break;  // not the file's clusters: nothing to book
    std::int64_t length = std::min(source->vcn + source->count, vcn + count) - v;
    const Extent* now = holding(after, a, v);
    if (now) length = std::min(length, now->vcn + now->count - v);
    const std::int64_t from = source->lcn + (v - source->vcn);
    if (now && now->lcn != kVirtualLcn && now->lcn + (v - now->vcn) == to + (v - vcn)) {
      BookMove(from, to + (v - vcn), length);
      reporter_.Draw(from, from + length, kDefragColorEmpty);
      moved += length;
    }
    v += length;
  }
  if (moved < count) {
    // Moved in part: the volume took the file in units it was not known to
    // need (compressed since it was listed). Its next moves take whole units.
    file.inUnits = true;
    ++stats_.movesPartial;
    reporter_.DebugWithReason(DebugLevel::Warning, DebugMessage::AnalyzingFile, {PathOf(file)}, "(moved only in part)");
  }
  return moved;
}

std::int64_t Engine::CutDown(const PlannedMove& move, std::int64_t offset) const {
  const std::int64_t unit = UnitOf(files_[move.file]);
  if (unit <= 1 || offset <= 0 || offset >= move.count) return std::clamp<std::int64_t>(offset, 0, move.count);
  return std::max<std::int64_t>((move.vcn + offset) / unit * unit - move.vcn, 0);
}

std::int64_t Engine::CutUp(const PlannedMove& move, std::int64_t offset) const {
  const std::int64_t unit = UnitOf(files_[move.file]);
  if (unit <= 1 || offset <= 0 || offset >= move.count) return std::clamp<std::int64_t>(offset, 0, move.count);
  return std::min((move.vcn + offset + unit - 1) / unit * unit - move.vcn, move.count);
}

bool Engine::SplitsAUnit(const File& file) const {
  if (!file.inUnits) return false;
  const std::span<const Extent> extents = ExtentsOf(file);
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const bool bothOnVolume = extents[i - 1].lcn != kVirtualLcn && extents[i].lcn != kVirtualLcn;
    if (bothOnVolume && extents[i].vcn % unitClusters_ != 0) return true;
  }
  return false;
}

}  // namespace jkdefrag
