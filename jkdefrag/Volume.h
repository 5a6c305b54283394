// The small interface between the defragmentation engine and a volume back end
// (a FAT image file, a live Windows volume). The engine sees clusters, extents
// and moves; it never knows which file system or device is underneath.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "DebugMessages.h"

namespace jkdefrag {

// Cluster numbers are logical cluster numbers (LCN): 0 is the first cluster a
// file can occupy, TotalClusters() - 1 the last.
struct Extent {
  std::int64_t vcn = 0;    // first cluster of the run inside the file
  std::int64_t lcn = 0;    // where it lies on the volume; kVirtualLcn for a hole
  std::int64_t count = 0;  // clusters in the run
  bool operator==(const Extent&) const = default;
};
inline constexpr std::int64_t kVirtualLcn = -1;

struct ClusterRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::int64_t end() const { return first + count; }
};

// Who a file is on its volume, whatever name it was listed under: the names
// of one file (NTFS hard links) carry the same identity.
struct FileIdentity {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return static_cast<std::size_t>(id.low * 0x9E3779B97F4A7C15ull ^ id.high);
  }
};

struct FileEntry {
  std::string path;  // UTF-8, for texts only
  bool directory = false;
  bool movable = true;                   // false: system file, locked, volume root ...
  std::vector<Extent> extents;           // ascending vcn
  std::int64_t bytes = 0;                // file size, for texts
  std::vector<DebugMessage> attributes;  // special attributes worth a debug text
  // Set when the file may have other names on the volume; empty: this entry
  // is the file's only name.
  std::optional<FileIdentity> identity;
  // Sparse or compressed: its moves take whole compression units (see
  // Volume::CompressionUnitClusters).
  bool movesInUnits = false;
};

// Clusters on the volume held by a file's extents (holes not counted).
std::int64_t AllocatedClusters(std::span<const Extent> extents);
// Number of separate pieces the file's clusters lie in (0 for an empty file).
std::int64_t FragmentCount(std::span<const Extent> extents);

// The back end cannot go on: the pass over this volume ends, with the message.
class VolumeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One move was refused but the volume is as it was before: the engine may try
// another place or leave the file where it is.
class MoveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns false to stop the listing early (the pass was asked to stop).
using FileSink = std::function<bool(FileEntry&&)>;

class Volume {
 public:
  virtual ~Volume() = default;

  virtual std::int64_t TotalClusters() const = 0;
  virtual std::int64_t BytesPerCluster() const = 0;
  // A volume on a device without seek penalty is analysed but never moved.
  virtual bool IsSolidState() const { return false; }
  // Free clusters the engine must never fill (the file system keeps them for
  // its own growth, like the NTFS master file table's zone).
  virtual std::vector<ClusterRange> ReservedRanges() const { return {}; }
  // The file system's name as the system gives it ("NTFS", "FAT32", "exFAT",
  // "ReFS"); the engine moves clusters only on those whose moves it knows.
  virtual std::string FileSystem() const { return "FAT"; }
  // True when clusters a move empties stay in use until the file system's
  // next checkpoint (NTFS): until then ReadBitmap reports them used and a move
  // into them is refused. WaitForCheckpoint gives the file system time for one.
  virtual bool FreesMovedClustersLater() const { return false; }
  virtual void WaitForCheckpoint() {}
  // Moves go a whole number of this many clusters from where the clusters
  // lie: on a volume with shadow copies, a move by any other distance makes
  // the shadow storage grow and can push out the user's restore points.
  virtual std::int64_t MoveAlignment() const { return 1; }
  // Sparse and compressed files move in units of this many clusters (NTFS:
  // 16): a move that cuts a unit leaves that unit where it was and may still
  // succeed, having moved only part of what was asked. Above 1 the engine
  // asks for whole units and reads a file's extents again after each of its
  // moves to learn what really moved.
  virtual std::int64_t CompressionUnitClusters() const { return 1; }

  // used[lcn] is true for every cluster in use (by files or by the file
  // system itself). Throws VolumeError.
  virtual void ReadBitmap(std::vector<bool>& used) = 0;
  // Hands every file and directory to the sink, in an order that stays fixed
  // for this Volume object: the n-th entry is file n for MoveClusters and
  // Extents. A file with several names is handed over once per name, each
  // with the same identity. Throws VolumeError.
  virtual void ListFiles(const FileSink& sink) = 0;
  // Moves clusters [vcn, vcn + count) of file n to [targetLcn, targetLcn +
  // count), which must be free. Throws MoveRefused when nothing changed, and
  // VolumeError when the back end cannot go on.
  virtual void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) = 0;
  // The current extents of file n (after moves). Throws VolumeError.
  virtual std::vector<Extent> Extents(std::size_t file) = 0;
};

}  // namespace jkdefrag
