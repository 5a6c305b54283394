// A simulated volume behind the live back end's device seam, answering the
// defragmentation control codes as their documentation says: the volume
// bitmap from a cluster rounded down to a byte and in parts (ERROR_MORE_DATA)
// when the buffer is short, retrieval pointers from the start of the run that
// holds the VCN asked for, in parts too, virtual runs (LCN -1) for holes and
// compressed units, ERROR_HANDLE_EOF for a file without clusters, moves only
// into free clusters of a file opened with the access they need, and files
// with several names (hard links) that share one identity and one set of runs.
//
// Optionally as NTFS really behaves (Microsoft's "Defragmenting Files" and
// FSCTL_MOVE_FILE pages): clusters a move empties stay in use, in the bitmap
// and for moves, until the next checkpoint. Always as NTFS: sparse and
// compressed files move in compression units of 16 clusters, and a move
// that cuts a unit succeeds having moved only the units it holds whole.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceControl.h"
#include "Volume.h"

namespace jkdefrag::test {

// Runs of a fragmented file: count pieces of `size` clusters, `stride` apart from `first`.
inline std::vector<Extent> Scattered(std::int64_t first, int count, std::int64_t size, std::int64_t stride) {
  std::vector<Extent> runs;
  for (int i = 0; i < count; ++i) runs.push_back({i * size, first + i * stride, size});
  return runs;
}

class SimulatedDevice : public device::VolumeDevice {
 public:
  struct File {
    std::wstring path;  // full path; a folder's without its trailing backslash
    std::uint32_t attributes = 0;
    std::vector<Extent> runs;  // ascending vcn, no gaps; lcn kVirtualLcn for virtual runs
    bool locked = false;       // opened exclusively by somebody else
    bool refuseMoves = false;  // the file system will not move it
    bool keyMissing = false;   // encrypted with a key this user lacks: no data access
    bool unlistable = false;   // a folder that cannot be listed
    // More full paths of the same file (hard links): listed, opened and
    // moved like the first, sharing its runs.
    std::vector<std::wstring> otherNames;
  };

  explicit SimulatedDevice(std::int64_t totalClusters);

  // Set-up. Clusters of the runs become used; they must be free.
  std::size_t AddFile(File file);
  void MarkUsed(std::int64_t first, std::int64_t count);  // the file system's own clusters

  // Extends the file by count clusters from the lowest free ones (as a write
  // that grows it would), returning the clusters it took.
  std::vector<Extent> Grow(std::size_t file, std::int64_t count);
  // The file's attributes change (compressed, say) behind the back end.
  void SetAttributes(std::size_t file, std::uint32_t attributes) { files_.at(file).attributes = attributes; }
  // Moves the file's clusters as another program's defragmenter would.
  void Relocate(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t lcn);

  // How answers are cut short beyond the caller's buffer size.
  std::size_t maxBitmapBytes = std::numeric_limits<std::size_t>::max();
  std::size_t maxRunsPerAnswer = std::numeric_limits<std::size_t>::max();
  // The volume size the bitmap reports (less than the total: a shrunk volume).
  std::int64_t bitmapClusters = -1;
  // Clusters a move empties come free at the checkpoint after this many
  // calls of the control codes, or after a pause; 0: at once.
  int checkpointAfterCalls = 0;
  // Shadow copies kept in blocks of this many clusters (16 KB): moves counted
  // by whether source and target lie a whole number of blocks apart; 0: no
  // shadow copies.
  std::int64_t shadowBlockClusters = 0;
  // Runs before each move is looked at: the file may change meanwhile.
  std::function<void(std::size_t file)> beforeMove;
  // Runs after each retrieval-pointer answer, with the number of answers so far.
  std::function<void(std::size_t file, int answers)> afterPointers;

  // Inspection.
  bool Used(std::int64_t lcn) const { return used_.at(static_cast<std::size_t>(lcn)); }
  const File& FileAt(std::size_t file) const { return files_.at(file); }
  std::size_t FileIndex(const std::wstring& path) const;
  // Every cluster in use belongs to exactly one run or to the file system.
  bool Consistent() const;
  int bitmapCalls = 0;
  int pointerCalls = 0;
  int moveCalls = 0;
  int movesDone = 0;
  int movesRefused = 0;
  int partialMoves = 0;    // moves answered as done that left some of the clusters asked for where they were
  int unalignedMoves = 0;  // moves done by a distance that is not a whole number of blocks
  int checkpoints = 0;
  int pauses = 0;

  // device::VolumeDevice
  device::ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                std::size_t outSize) override;
  std::unique_ptr<device::DeviceFile> OpenFile(const std::wstring& path, bool withData, std::uint32_t& error) override;
  bool ListFolder(const std::wstring& folder, const std::function<void(const device::FolderEntry&)>& entry) override;
  std::string ErrorText(std::uint32_t error) const override { return "system error " + std::to_string(error); }
  // Time passes: the file system has had its checkpoint.
  void Pause(std::uint32_t milliseconds) override;

 private:
  class Handle;
  struct OpenFileRecord {
    std::size_t file = 0;
    bool withData = false;
  };
  device::ControlResult VolumeBitmap(const void* in, std::size_t inSize, void* out, std::size_t outSize);
  device::ControlResult RetrievalPointers(std::size_t file, const void* in, std::size_t inSize, void* out,
                                          std::size_t outSize);
  device::ControlResult MoveFile(const void* in, std::size_t inSize);
  void SetRuns(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t lcn);
  bool Free(std::int64_t first, std::int64_t count) const;
  // The parts of [vcn, vcn + count) of the file that a move really takes.
  std::vector<ClusterRange> MovedParts(const File& file, std::int64_t vcn, std::int64_t count) const;
  // One more call of a control code; the checkpoint when it is due.
  void CountCall();
  void Checkpoint();
  device::ControlResult Refuse(std::uint32_t error);

  std::int64_t total_;
  std::vector<bool> used_;
  std::vector<bool> systemUsed_;
  std::vector<std::int64_t> releasing_;  // emptied by a move, free at the next checkpoint
  int callsSinceCheckpoint_ = 0;
  std::vector<File> files_;
  std::map<std::uint64_t, OpenFileRecord> open_;
  std::uint64_t nextHandle_ = 0x100;
};

// The files of a tight volume as a full disk leaves it: small files of 1-4
// clusters fill 85 % of the volume from cluster 16 (the clusters below are
// the file system's); every other one is deleted; large files of 64-768 KB
// are then written into the lowest free clusters until about 21 % of the
// volume is free. With compressedEvery > 0, every so many files are
// compressed: each 16-cluster unit of them stored in 4-16 clusters, the rest
// of the unit virtual.
std::vector<SimulatedDevice::File> TightVolumeFiles(std::int64_t clusters, unsigned seed, int compressedEvery = 0);

}  // namespace jkdefrag::test
