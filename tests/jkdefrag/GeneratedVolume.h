// A volume held in memory and generated from a few figures: files of random
// sizes laid out one after the other with gaps between them, some in several
// pieces that lie among other files. It follows the volume interface's
// contract (moves only into free clusters, refused when not), so the engine
// can be tested and measured on volumes of any size without a file system.
#pragma once

#include <cstdint>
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
  std::vector<Extent> Extents(std::size_t file) override { return files_.at(file).extents; }

  std::size_t FileCount() const { return files_.size(); }
  const std::vector<Extent>& FileExtents(std::size_t file) const { return files_[file].extents; }
  bool Movable(std::size_t file) const { return files_[file].movable; }
  std::int64_t LargestGap() const;

 private:
  struct File {
    std::vector<Extent> extents;
    bool directory = false;
    bool movable = true;
  };
  std::vector<bool> used_;
  std::vector<File> files_;
};

// Clusters (file, vcn) that lie somewhere else in after than in before.
std::int64_t ClustersRelocated(const std::vector<std::vector<Extent>>& before,
                               const std::vector<std::vector<Extent>>& after);
// The least any defragmentation must move: for every file in several pieces,
// its clusters outside its largest piece.
std::int64_t DefragmentationBound(const std::vector<std::vector<Extent>>& layout);

}  // namespace jkdefrag::test
