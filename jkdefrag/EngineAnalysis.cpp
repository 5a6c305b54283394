// Phase: analysis. Reads the volume's bitmap and every file's extents into
// the engine's records, and reports the free space and the reserved areas.
#include "Engine.h"

#include <algorithm>
#include <unordered_set>

#include "EngineShared.h"

namespace jkdefrag {

using namespace engine_detail;

namespace {

// The analysis counters reach the program every this many files.
constexpr std::size_t kAnalysisReportEvery = 256;

}  // namespace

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
    file.inUnits = entry.movesInUnits;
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

}  // namespace jkdefrag
