// A volume defragmented through the file system's own control codes (see
// DeviceControl.h): the volume bitmap, each file's retrieval pointers, and
// moves only through the move-file code, so the file system keeps every file
// consistent at every moment. Platform-neutral over the VolumeDevice seam; the
// live Windows back end (win/LiveVolume) puts the real calls under it.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceControl.h"
#include "Volume.h"

namespace jkdefrag {

struct DeviceGeometry {
  std::int64_t totalClusters = 0;
  std::int64_t bytesPerCluster = 0;
  bool solidState = false;
  std::vector<ClusterRange> reserved;
  std::string fileSystem = "NTFS";  // as GetVolumeInformationW names it
  bool shadowCopies = false;        // the volume keeps shadow copies (System Restore)
};

// Whether the drive under a volume is taken as solid-state (analysed, never
// moved). The storage stack's seek-penalty answer decides when it gives one;
// when it refuses the query, a drive with TRIM enabled is taken as
// solid-state (TRIM is a flash drive's command, though thin-provisioned
// virtual disks have it too, and are left alone then); with neither known the
// drive is taken as rotating, since defragmenting it is what was asked for.
bool TakenAsSolidState(std::optional<bool> incursSeekPenalty, std::optional<bool> trimEnabled);

class DeviceVolume : public Volume {
 public:
  // root: the folder the listing starts from, with its trailing backslash.
  // The answer buffers are sized for real volumes; tests pass small ones so
  // that answers come in parts.
  DeviceVolume(std::unique_ptr<device::VolumeDevice> device, std::wstring root, DeviceGeometry geometry,
               std::size_t bitmapBufferBytes = 1 << 20, std::size_t pointerBufferBytes = 64 * 1024);

  std::int64_t TotalClusters() const override { return geometry_.totalClusters; }
  std::int64_t BytesPerCluster() const override { return geometry_.bytesPerCluster; }
  bool IsSolidState() const override { return geometry_.solidState; }
  std::vector<ClusterRange> ReservedRanges() const override { return geometry_.reserved; }
  std::string FileSystem() const override { return geometry_.fileSystem; }
  // NTFS keeps the clusters a move empties until its next checkpoint ("Freed
  // clusters ... are not available for reuse until the next checkpoint":
  // https://learn.microsoft.com/windows/win32/fileio/defragmenting-files).
  // Assumed of every file system behind the codes: where the clusters come
  // free at once, the engine finds them free when it reads the bitmap again.
  bool FreesMovedClustersLater() const override { return true; }
  void WaitForCheckpoint() override;
  // "A block starting at offset X (on-disk) can be moved to a starting offset
  // Y if the absolute value of X minus Y is an even multiple of 16 KB"
  // (https://learn.microsoft.com/windows/win32/api/winioctl/ns-winioctl-move_file_data;
  // also https://learn.microsoft.com/windows/win32/fileio/defragmenting-files).
  std::int64_t MoveAlignment() const override {
    constexpr std::int64_t kShadowCopyBlockBytes = 16 * 1024;
    if (!geometry_.shadowCopies || geometry_.bytesPerCluster <= 0) return 1;
    return std::max<std::int64_t>(kShadowCopyBlockBytes / geometry_.bytesPerCluster, 1);
  }
  // "If the file to be moved is a sparse or compressed file, the granularity
  // of the move is 16 clusters" (FSCTL_MOVE_FILE,
  // https://learn.microsoft.com/windows/win32/api/winioctl/ni-winioctl-fsctl_move_file).
  std::int64_t CompressionUnitClusters() const override { return device::kCompressionUnitClusters; }
  // Clusters the answers never covered count as used: nothing is ever moved there.
  void ReadBitmap(std::vector<bool>& used) override;
  // A file that cannot be opened or asked where it lies (locked, encrypted
  // with a key this user lacks) is listed as unmovable.
  void ListFiles(const FileSink& sink) override;
  void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) override;
  // Empty when the file is gone or cannot be opened any more.
  std::vector<Extent> Extents(std::size_t file) override;

 private:
  struct ListedFile {
    std::wstring path;
    bool withData = false;  // encrypted: opened with data access for its moves
  };
  std::unique_ptr<device::DeviceFile> Open(const ListedFile& file, std::uint32_t& error) const;
  // Throws VolumeError when the answers make no sense or stop making progress.
  std::vector<Extent> QueryExtents(device::DeviceFile& file) const;

  std::unique_ptr<device::VolumeDevice> device_;
  std::wstring root_;
  DeviceGeometry geometry_;
  std::size_t bitmapBufferBytes_;
  std::size_t pointerBufferBytes_;
  std::vector<ListedFile> files_;  // file index -> what to open
};

}  // namespace jkdefrag
