// A volume held in memory and generated from a few figures: files of random
// sizes laid out one after the other with gaps between them, some in several
// pieces that lie among other files. It follows the volume interface's
// contract (moves only into free clusters, refused when not), so the engine
// can be tested and measured on volumes of any size without a file system.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Volume.h"

namespace jkdefrag::test {

struct VolumeRecipe {
  std::int64_t clusters = 10000;
  std::int64_t files = 500;
  double fill = 0.7;                 // share of the clusters held by files
  double fragmentedShare = 0.1;      // files written in several pieces
  double directoryShare = 0.05;      // of the files, directories
  double unmovableShare = 0.005;     // of the files, never to be moved
  std::int64_t systemClusters = 16;  // held by the file system at the start
  unsigned seed = 1;
};

class GeneratedVolume : public Volume {
 public:
  explicit GeneratedVolume(const VolumeRecipe& recipe);

  std::int64_t TotalClusters() const override { return static_cast<std::int64_t>(used_.size()); }
  std::int64_t BytesPerCluster() const override { return 4096; }
  void ReadBitmap(std::vector<bool>& used) override { used = used_; }
  void ListFiles(const FileSink& sink) override;
  void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) override;
  std::vector<Extent> Extents(std::size_t file) override { return FileExtents(file); }

  std::size_t FileCount() const { return files_.size(); }
  std::vector<Extent> FileExtents(std::size_t file) const {
    const std::span<const Extent> extents = files_.at(file).View();
    return {extents.begin(), extents.end()};
  }
  bool Movable(std::size_t file) const { return files_[file].movable; }
  std::int64_t LargestGap() const;

 private:
  // A file in one cache line when it lies in one piece, as most do (and all
  // of them after a pass): the volume stands in for a file system, and its
  // own misses should not be what a benchmark of the engine measures.
  struct alignas(64) File {
    Extent only;               // the extent, when there is one
    std::vector<Extent> many;  // every extent, when there are several
    std::uint32_t count = 0;
    bool directory = false;
    bool movable = true;

    std::span<const Extent> View() const {
      return count == 1 ? std::span<const Extent>(&only, 1) : std::span<const Extent>(many);
    }
    void Set(const std::vector<Extent>& extents);
  };
  std::vector<bool> used_;
  std::vector<File> files_;
  std::vector<Extent> scratch_;  // a move's new extents, kept to save a heap block a call
};

// Clusters (file, vcn) that lie somewhere else in after than in before.
std::int64_t ClustersRelocated(const std::vector<std::vector<Extent>>& before,
                               const std::vector<std::vector<Extent>>& after);
// The least any defragmentation must move: for every file in several pieces,
// its clusters outside its largest piece.
std::int64_t DefragmentationBound(const std::vector<std::vector<Extent>>& layout);

}  // namespace jkdefrag::test
