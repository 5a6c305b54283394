/*
 * Builds an in-memory volume from a VolumeRecipe and serves the Volume interface from it. The
 * constructor draws file sizes and piece counts and orders the pieces so a fragmented file's later
 * pieces land further on. It then lays them out after the system clusters with random skips that
 * leave gaps, keeping used_ and each file's extents in step. MoveClusters checks a request against
 * that state, rewrites the file's extents around the moved vcn range, and frees and marks clusters
 * in used_. Two free functions compare layouts.
 */
#include "GeneratedVolume.h"

#include <algorithm>
#include <random>
#include <string>

namespace jkdefrag::test {
namespace {

// One contiguous vcn range of a file; order is its place in the write sequence.
struct Piece {
  std::size_t file;
  std::int64_t vcn;
  std::int64_t count;
  std::int64_t order;
};

// Merges into the last extent when both vcn and lcn continue it, so extent lists keep the fewest
// runs; empty counts are dropped.
void Append(std::vector<Extent>& extents, std::int64_t vcn, std::int64_t lcn, std::int64_t count) {
  if (count <= 0) return;
  if (!extents.empty() && extents.back().vcn + extents.back().count == vcn &&
      extents.back().lcn + extents.back().count == lcn) {
    extents.back().count += count;
  } else {
    extents.push_back({vcn, lcn, count});
  }
}

}  // namespace

GeneratedVolume::GeneratedVolume(const VolumeRecipe& recipe) : used_(static_cast<std::size_t>(recipe.clusters)) {
  std::mt19937_64 random(recipe.seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  const double meanSize = std::max(1.0, recipe.fill * static_cast<double>(recipe.clusters) /
                                            static_cast<double>(std::max<std::int64_t>(recipe.files, 1)));
  std::geometric_distribution<std::int64_t> size(1.0 / meanSize);

  // Pieces in the order they are written: a fragmented file's later pieces
  // land some way further on, among other files.
  std::vector<Piece> pieces;
  std::int64_t written = 0;
  files_.resize(static_cast<std::size_t>(recipe.files));
  for (std::size_t f = 0; f < files_.size(); ++f) {
    File& file = files_[f];
    file.directory = share(random) < recipe.directoryShare;
    file.movable = share(random) >= recipe.unmovableShare;
    const std::int64_t clusters = 1 + size(random);
    written += clusters;
    std::int64_t parts = 1;
    if (clusters > 1 && share(random) < recipe.fragmentedShare) {
      // Two to five pieces, never more than the file's clusters, so each piece gets at least one.
      parts = std::min<std::int64_t>(clusters, 2 + static_cast<std::int64_t>(random() % 4));
    }
    const std::int64_t order = static_cast<std::int64_t>(pieces.size());
    for (std::int64_t p = 0; p < parts; ++p) {
      // An even split: 10 clusters in 3 parts gives vcns 0, 3, 6 with counts 3, 3, 4.
      const std::int64_t vcn = clusters * p / parts;
      // The first piece keeps the file's place; later pieces are pushed 1 to 200 places on, among
      // other files' pieces.
      const std::int64_t later = p == 0 ? 0 : 1 + static_cast<std::int64_t>(random() % 200);
      pieces.push_back({f, vcn, clusters * (p + 1) / parts - vcn, order + later});
    }
  }
  // Stable, so pieces with equal order keep the order they were generated in.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.order < b.order; });

  // Half of the free space lies between the pieces, half at the end.
  const std::int64_t free = std::max<std::int64_t>(recipe.clusters - recipe.systemClusters - written, 0);
  // Half the free space spread per piece. A skip happens with chance 0.3, and this geometric draw
  // averages meanSkip / 0.3, so the expected skip per piece is meanSkip.
  const double meanSkip =
      0.5 * static_cast<double>(free) / static_cast<double>(std::max<std::size_t>(pieces.size(), 1));
  constexpr double kSkipChance = 0.3;
  std::geometric_distribution<std::int64_t> skip(1.0 / (1.0 + meanSkip / kSkipChance));
  std::int64_t cursor = std::min(recipe.systemClusters, recipe.clusters);
  for (std::int64_t c = 0; c < cursor; ++c) used_[static_cast<std::size_t>(c)] = true;
  for (const Piece& piece : pieces) {
    if (meanSkip > 0 && share(random) < kSkipChance) cursor += skip(random);
    // A piece reaching past the end is cut to fit; once cursor is at the end, every remaining
    // piece is dropped.
    const std::int64_t count = std::min(piece.count, recipe.clusters - cursor);
    if (count <= 0) break;
    std::vector<Extent>& extents = files_[piece.file].extents;
    // A piece that lost its predecessor to the end of the volume is dropped
    // with everything after it, so every file's vcns stay in one run.
    if (extents.empty() ? piece.vcn != 0 : extents.back().vcn + extents.back().count != piece.vcn) continue;
    // Consecutive pieces of one file with no skip between them merge into one extent.
    Append(extents, piece.vcn, cursor, count);
    for (std::int64_t c = cursor; c < cursor + count; ++c) used_[static_cast<std::size_t>(c)] = true;
    cursor += count;
  }
}

void GeneratedVolume::ListFiles(const FileSink& sink) {
  for (std::size_t f = 0; f < files_.size(); ++f) {
    FileEntry entry;
    // Files are grouped 1000 to a folder by index; the sink returning false stops the listing.
    entry.path = "\\Folder" + std::to_string(f / 1000) + "\\File" + std::to_string(f) + ".dat";
    entry.directory = files_[f].directory;
    entry.movable = files_[f].movable;
    entry.extents = files_[f].extents;
    entry.bytes = AllocatedClusters(entry.extents) * BytesPerCluster();
    if (!sink(std::move(entry))) return;
  }
}

void GeneratedVolume::MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) {
  // Every check comes before any change, so a refused move leaves used_ and the extents as they
  // were.
  if (file >= files_.size()) throw MoveRefused("no such file");
  File& moving = files_[file];
  if (!moving.movable) throw MoveRefused("the file may not be moved");
  if (count <= 0 || vcn < 0 || vcn + count > AllocatedClusters(moving.extents)) {
    throw MoveRefused("clusters outside the file");
  }
  if (targetLcn < 0 || targetLcn + count > TotalClusters()) throw MoveRefused("target outside the volume");
  for (std::int64_t c = targetLcn; c < targetLcn + count; ++c) {
    if (used_[static_cast<std::size_t>(c)]) throw MoveRefused("target clusters are not free");
  }
  std::vector<Extent> extents;
  bool placed = false;
  // The list is rebuilt in vcn order. An overlapped extent is split into its part before the
  // range, the moved range (inserted once), and its part after. For example, {0,100,10} with vcn
  // 3, count 4 to 500 gives {0,100,3}, {3,500,4}, {7,107,3}.
  for (const Extent& extent : moving.extents) {
    const std::int64_t end = extent.vcn + extent.count;
    const std::int64_t overlapFirst = std::max(extent.vcn, vcn);
    const std::int64_t overlapEnd = std::min(end, vcn + count);
    if (overlapFirst >= overlapEnd) {
      if (!placed && extent.vcn >= vcn + count) {
        Append(extents, vcn, targetLcn, count);
        placed = true;
      }
      Append(extents, extent.vcn, extent.lcn, extent.count);
      continue;
    }
    Append(extents, extent.vcn, extent.lcn, overlapFirst - extent.vcn);
    for (std::int64_t c = 0; c < overlapEnd - overlapFirst; ++c) {
      // Frees the old clusters of the overlapping part, offset from the extent's lcn by the
      // distance from its first vcn.
      used_[static_cast<std::size_t>(extent.lcn + overlapFirst - extent.vcn + c)] = false;
    }
    if (!placed) {
      Append(extents, vcn, targetLcn, count);
      placed = true;
    }
    Append(extents, overlapEnd, extent.lcn + overlapEnd - extent.vcn, end - overlapEnd);
  }
  // The target was checked free, so it cannot share a cluster with the source freed above.
  for (std::int64_t c = targetLcn; c < targetLcn + count; ++c) used_[static_cast<std::size_t>(c)] = true;
  moving.extents = std::move(extents);
}

std::int64_t GeneratedVolume::LargestGap() const {
  std::int64_t largest = 0;
  std::int64_t run = 0;
  for (bool used : used_) {
    // The longest run of free clusters, found in one linear scan.
    run = used ? 0 : run + 1;
    largest = std::max(largest, run);
  }
  return largest;
}

std::int64_t ClustersRelocated(const std::vector<std::vector<Extent>>& before,
                               const std::vector<std::vector<Extent>>& after) {
  std::int64_t relocated = 0;
  for (std::size_t f = 0; f < before.size() && f < after.size(); ++f) {
    // Walk both extent lists by vcn.
    const auto& a = before[f];
    const auto& b = after[f];
    std::size_t i = 0;
    std::size_t j = 0;
    // A merge walk by vcn: each overlap of a before and an after extent counts when their lcn -
    // vcn offsets differ, then the extent that ends first advances. For {0,100,10} before and
    // {0,100,4}, {4,500,6} after it counts 6. Files past the shorter layout are ignored.
    while (i < a.size() && j < b.size()) {
      const std::int64_t first = std::max(a[i].vcn, b[j].vcn);
      const std::int64_t end = std::min(a[i].vcn + a[i].count, b[j].vcn + b[j].count);
      if (first < end && a[i].lcn - a[i].vcn != b[j].lcn - b[j].vcn) relocated += end - first;
      if (a[i].vcn + a[i].count <= b[j].vcn + b[j].count) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  return relocated;
}

std::int64_t DefragmentationBound(const std::vector<std::vector<Extent>>& layout) {
  std::int64_t bound = 0;
  for (const auto& extents : layout) {
    if (FragmentCount(extents) <= 1) continue;
    // Pieces as FragmentCount sees them: runs that continue on the volume join.
    std::int64_t largest = 0;
    std::int64_t piece = 0;
    // The walk skips virtual extents, so the first real extent never equals this start value and
    // always begins a new piece.
    std::int64_t expected = kVirtualLcn;
    for (const Extent& extent : extents) {
      if (extent.lcn == kVirtualLcn || extent.count <= 0) continue;
      // A skipped virtual or empty extent leaves expected unchanged, so a piece continues across
      // it when the next lcn follows on.
      piece = extent.lcn == expected ? piece + extent.count : extent.count;
      expected = extent.lcn + extent.count;
      largest = std::max(largest, piece);
    }
    bound += AllocatedClusters(extents) - largest;
  }
  return bound;
}

}  // namespace jkdefrag::test
