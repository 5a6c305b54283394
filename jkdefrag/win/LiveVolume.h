// A mounted Windows volume, defragmented through the file system's own
// control codes: the volume bitmap, each file's retrieval pointers, and
// moves only through the move-file control code, so the file system keeps
// every file consistent at every moment.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Volume.h"
#include "platform/Handles.h"

namespace jkdefrag {

class LiveVolume : public Volume {
 public:
  // volumeName: "\\?\Volume{...}\"; mountPoint: "c:\" or a folder. Throws
  // VolumeError with the system's reason when the volume cannot be opened
  // (no rights, not a local disk).
  LiveVolume(const std::wstring& volumeName, const std::wstring& mountPoint);

  std::int64_t TotalClusters() const override { return totalClusters_; }
  std::int64_t BytesPerCluster() const override { return bytesPerCluster_; }
  bool IsSolidState() const override { return solidState_; }
  std::vector<ClusterRange> ReservedRanges() const override { return reserved_; }
  void ReadBitmap(std::vector<bool>& used) override;
  void ListFiles(const FileSink& sink) override;
  void MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) override;
  std::vector<Extent> Extents(std::size_t file) override;

  // The NTFS master file table's position and zone, for the debug text;
  // empty on other file systems.
  std::vector<std::int64_t> MftFigures() const { return mftFigures_; }

 private:
  kx::UniqueFileHandle OpenFile(const std::wstring& path) const;
  std::vector<Extent> QueryExtents(HANDLE file) const;
  bool QuerySeekPenalty() const;

  std::wstring mountPoint_;
  kx::UniqueFileHandle volume_;
  std::int64_t totalClusters_ = 0;
  std::int64_t bytesPerCluster_ = 0;
  bool solidState_ = false;
  std::vector<ClusterRange> reserved_;
  std::vector<std::int64_t> mftFigures_;
  std::vector<std::wstring> paths_;  // file index -> full path
};

}  // namespace jkdefrag
