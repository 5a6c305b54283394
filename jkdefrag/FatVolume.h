// The FAT12/16/32 volume image back end. Opening reads the boot sector, every
// FAT copy and the whole directory tree and refuses (VolumeError with the
// reason) anything it cannot trust: broken or looping chains, clusters claimed
// twice, FAT copies that differ, sizes that do not match their chains.
//
// A move copies the clusters to free space and flushes; only then does it
// write the new chain into every FAT copy, link it in (the previous cluster's
// entry, or the directory entry together with "." and the ".." of
// subdirectories) and finally free the old clusters, flushing after each
// step. Whenever the process ends, the FATs and the directories describe
// every file with its full content (as the first FAT copy has it); the worst left behind is an orphan chain
// or FAT copies that differ, which a checker repairs without loss.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ImageFile.h"
#include "Volume.h"

namespace jkdefrag {

enum class FatType { Fat12, Fat16, Fat32 };

struct FatGeometry {
  FatType type = FatType::Fat12;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t clusterBytes = 0;
  std::uint32_t fatCount = 0;
  std::uint64_t fatBytes = 0;     // one copy
  std::uint64_t fatOffset = 0;    // first copy
  std::uint32_t rootEntries = 0;  // FAT12/16 fixed root directory
  std::uint64_t rootDirOffset = 0;
  std::uint32_t rootCluster = 0;   // FAT32
  std::uint64_t dataOffset = 0;    // cluster 2
  std::uint32_t clusterCount = 0;  // data clusters: numbers 2 .. clusterCount + 1
};

class FatVolume : public Volume {
 public:
  // Throws VolumeError when the image is not a FAT volume this back end can
  // move files on safely.
  explicit FatVolume(ImageFile& image);

  std::int64_t TotalClusters() const override { return geometry_.clusterCount; }
  std::int64_t BytesPerCluster() const override { return geometry_.clusterBytes; }
  void ReadBitmap(std::vector<bool>& used) override;
  void ListFiles(const FileSink& sink) override;
  void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) override;
  std::vector<Extent> Extents(std::size_t file) override;

  const FatGeometry& Geometry() const { return geometry_; }
  struct LayoutEntry {
    std::string path;  // "\DIR\FILE.TXT", in the case the directory entry shows
    bool directory = false;
    std::vector<Extent> extents;
  };
  // Every file and directory below the root, in the order of the tree walk.
  std::vector<LayoutEntry> Layout() const;

 private:
  struct Node {
    std::int32_t parent = -1;      // -1: the root
    std::uint32_t entryIndex = 0;  // slot of its entry in the parent
    bool directory = false;
    bool movable = true;
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    std::string path;
    std::vector<std::uint32_t> chain;  // cluster numbers
    std::int32_t dotIndex = -1;        // directories: slots of "." and ".."
    std::int32_t dotDotIndex = -1;
    std::vector<std::int32_t> subdirectories;
  };

  void ReadBootSector();
  void ReadFats();
  void ReadTree();
  void ReadDirectory(std::int32_t node, std::vector<std::int32_t>& pending, std::vector<bool>& claimed);
  std::vector<std::uint32_t> FollowChain(std::uint32_t first, const std::string& path,
                                         std::vector<bool>& claimed) const;
  std::vector<std::uint8_t> ReadDirectoryBytes(const Node& node) const;

  std::uint32_t Entry(std::uint32_t cluster) const;
  bool IsEndOfChain(std::uint32_t value) const;
  // Writes the entries into the in-memory FAT and then into every copy, in
  // order, each sector once.
  void SetEntries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& updates);
  std::uint64_t ClusterOffset(std::uint32_t cluster) const;
  // Where slot entryIndex of a directory lies in the image (root: node -1).
  std::uint64_t EntryOffset(std::int32_t directory, std::uint32_t entryIndex) const;
  void WriteStartCluster(std::uint64_t entryOffset, std::uint32_t cluster);
  void CopyClusters(const Node& node, std::int64_t vcn, const std::vector<std::uint32_t>& from, std::uint32_t to,
                    bool patchDot);
  std::vector<Extent> ExtentsOf(const Node& node) const;

  ImageFile& image_;
  FatGeometry geometry_;
  std::vector<std::uint8_t> fat_;     // the first copy, kept current
  std::vector<Node> nodes_;           // 0: the root
  std::vector<std::int32_t> listed_;  // file index -> node
};

}  // namespace jkdefrag
