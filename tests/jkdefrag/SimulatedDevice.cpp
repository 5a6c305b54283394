/*
 * Simulates a volume behind the device seam: a used-cluster bitmap, a second bitmap of the file
 * system's own clusters, a list of files with their runs, and a map of open handles. Control
 * answers bitmap and move requests, and each handle answers retrieval-pointer requests; both count
 * toward the next checkpoint. Apart from set-up in AddFile and Grow, runs change only in SetRuns,
 * which frees the old clusters at once or parks them in releasing_ until Checkpoint, reached
 * through CountCall or Pause. Consistent cross-checks the bitmaps against the runs, and
 * TightVolumeFiles builds a fragmented file set to load.
 */
#include "SimulatedDevice.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace jkdefrag::test {

using namespace device;

// A handle keeps a reference to its device and removes its entry from open_ when destroyed, so it
// must not outlive the device.
class SimulatedDevice::Handle : public DeviceFile {
 public:
  Handle(SimulatedDevice& owner, std::uint64_t value) : owner_(owner), value_(value) {}
  ~Handle() override { owner_.open_.erase(value_); }
  std::uint64_t HandleValue() const override { return value_; }
  // The low part comes from the file index, so every name of one file gives the same identity:
  // file 2 with one other name answers low 1002 and names 2.
  bool Identity(FileIdentityAnswer& answer) const override {
    const std::size_t file = owner_.open_.at(value_).file;
    answer.high = 0x5151;
    answer.low = 1000 + file;
    answer.names = static_cast<std::uint32_t>(1 + owner_.files_.at(file).otherNames.size());
    return true;
  }
  ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                        std::size_t outSize) override {
    // A handle answers only the retrieval-pointer code.
    if (code != kGetRetrievalPointers) return {kErrorInvalidParameter, 0};
    return owner_.RetrievalPointers(owner_.open_.at(value_).file, in, inSize, out, outSize);
  }

 private:
  SimulatedDevice& owner_;
  std::uint64_t value_;
};

SimulatedDevice::SimulatedDevice(std::int64_t totalClusters)
    : total_(totalClusters),
      used_(static_cast<std::size_t>(totalClusters), false),
      systemUsed_(static_cast<std::size_t>(totalClusters), false) {}

bool SimulatedDevice::Free(std::int64_t first, std::int64_t count) const {
  // Empty, negative or out-of-range spans count as not free.
  if (first < 0 || count <= 0 || first + count > total_) return false;
  for (std::int64_t c = first; c < first + count; ++c) {
    if (used_[static_cast<std::size_t>(c)]) return false;
  }
  return true;
}

void SimulatedDevice::CountCall() {
  // Only counts when checkpoints are enabled: with checkpointAfterCalls 3, the third call
  // checkpoints and restarts the count.
  if (checkpointAfterCalls > 0 && ++callsSinceCheckpoint_ >= checkpointAfterCalls) Checkpoint();
}

void SimulatedDevice::Checkpoint() {
  // Clusters a move emptied become free only here.
  for (std::int64_t lcn : releasing_) used_[static_cast<std::size_t>(lcn)] = false;
  releasing_.clear();
  callsSinceCheckpoint_ = 0;
  ++checkpoints;
}

// The duration is ignored; any pause reaches a checkpoint.
void SimulatedDevice::Pause(std::uint32_t) {
  ++pauses;
  Checkpoint();
}

ControlResult SimulatedDevice::Refuse(std::uint32_t error) {
  ++movesRefused;
  return {error, 0};
}

std::size_t SimulatedDevice::AddFile(File file) {
  for (const Extent& run : file.runs) {
    // Virtual runs occupy no clusters.
    if (run.lcn == kVirtualLcn) continue;
    if (!Free(run.lcn, run.count)) throw std::logic_error("simulated file on used clusters");
    for (std::int64_t c = run.lcn; c < run.lcn + run.count; ++c) used_[static_cast<std::size_t>(c)] = true;
  }
  files_.push_back(std::move(file));
  return files_.size() - 1;
}

// Marks both bitmaps; Consistent counts systemUsed_ as the owner of these clusters.
void SimulatedDevice::MarkUsed(std::int64_t first, std::int64_t count) {
  for (std::int64_t c = first; c < first + count; ++c) {
    used_[static_cast<std::size_t>(c)] = true;
    systemUsed_[static_cast<std::size_t>(c)] = true;
  }
}

std::size_t SimulatedDevice::FileIndex(const std::wstring& path) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].path == path) return i;
  }
  throw std::logic_error("no such simulated file");
}

std::vector<Extent> SimulatedDevice::Grow(std::size_t file, std::int64_t count) {
  File& f = files_.at(file);
  // New runs continue after the file's last VCN.
  std::int64_t vcn = f.runs.empty() ? 0 : f.runs.back().vcn + f.runs.back().count;
  std::vector<Extent> taken;
  // Takes free clusters lowest first and stops when the count is met or the volume runs out, so a
  // full volume grows the file by fewer. Free clusters 5, 6 and 9 with count 3 give runs at LCN 5
  // (2 clusters) and LCN 9 (1).
  for (std::int64_t c = 0; c < total_ && count > 0; ++c) {
    if (used_[static_cast<std::size_t>(c)]) continue;
    used_[static_cast<std::size_t>(c)] = true;
    if (!taken.empty() && taken.back().lcn + taken.back().count == c) {
      ++taken.back().count;
    } else {
      taken.push_back({vcn, c, 1});
    }
    ++vcn;
    --count;
  }
  for (const Extent& run : taken) f.runs.push_back(run);
  return taken;
}

void SimulatedDevice::Relocate(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t lcn) {
  // Checks only that the target is free; the attribute and access checks of MoveFile do not apply.
  if (!Free(lcn, count)) throw std::logic_error("relocation onto used clusters");
  SetRuns(file, vcn, count, lcn);
}

// Points [vcn, vcn + count) of the file at [lcn, lcn + count): the old
// clusters become free, the new ones used, and runs that now touch are joined.
void SimulatedDevice::SetRuns(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t lcn) {
  File& f = files_.at(file);
  std::vector<Extent> clusters;  // one entry per cluster, then joined again
  for (const Extent& run : f.runs) {
    for (std::int64_t i = 0; i < run.count; ++i) {
      clusters.push_back({run.vcn + i, run.lcn == kVirtualLcn ? kVirtualLcn : run.lcn + i, 1});
    }
  }
  for (Extent& c : clusters) {
    // Only clusters inside [vcn, vcn + count) are repointed.
    if (c.vcn < vcn || c.vcn >= vcn + count) continue;
    if (c.lcn != kVirtualLcn) {
      // Freed at once, or (as NTFS) in use until the next checkpoint.
      if (checkpointAfterCalls > 0) {
        // With checkpoints enabled the old cluster stays used until Checkpoint.
        releasing_.push_back(c.lcn);
      } else {
        used_[static_cast<std::size_t>(c.lcn)] = false;
      }
    }
    // Keeps the offset within the range: moving from VCN 4 to LCN 100 puts VCN 6 at LCN 102.
    c.lcn = lcn + (c.vcn - vcn);
    used_[static_cast<std::size_t>(c.lcn)] = true;
  }
  f.runs.clear();
  // Rejoins single clusters: LCNs 100, 101, 102 and then 200 become two runs of 3 and 1.
  for (const Extent& c : clusters) {
    if (!f.runs.empty()) {
      Extent& last = f.runs.back();
      const bool bothVirtual = last.lcn == kVirtualLcn && c.lcn == kVirtualLcn;
      const bool adjacent = last.lcn != kVirtualLcn && c.lcn == last.lcn + last.count;
      if (bothVirtual || adjacent) {
        ++last.count;
        continue;
      }
    }
    f.runs.push_back(c);
  }
}

bool SimulatedDevice::Consistent() const {
  // Counts owners per cluster, starting with the file system's own.
  std::vector<int> owners(static_cast<std::size_t>(total_), 0);
  for (std::int64_t c = 0; c < total_; ++c)
    owners[static_cast<std::size_t>(c)] = systemUsed_[static_cast<std::size_t>(c)] ? 1 : 0;
  for (const File& f : files_) {
    std::int64_t vcn = 0;
    for (const Extent& run : f.runs) {
      // Runs must cover VCNs from 0 without gaps or overlaps.
      if (run.vcn != vcn) return false;
      vcn += run.count;
      if (run.lcn == kVirtualLcn) continue;
      for (std::int64_t c = run.lcn; c < run.lcn + run.count; ++c) ++owners[static_cast<std::size_t>(c)];
    }
  }
  // A cluster waiting for the checkpoint must belong to no run.
  for (std::int64_t lcn : releasing_) {
    if (owners[static_cast<std::size_t>(lcn)] != 0) return false;
    owners[static_cast<std::size_t>(lcn)] = 1;  // in use until the checkpoint, by nobody
  }
  for (std::int64_t c = 0; c < total_; ++c) {
    // A used cluster needs exactly one owner and a free one none; a cluster in two runs fails
    // here.
    if (owners[static_cast<std::size_t>(c)] != (used_[static_cast<std::size_t>(c)] ? 1 : 0)) return false;
  }
  return true;
}

ControlResult SimulatedDevice::Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                       std::size_t outSize) {
  // Every call counts toward the checkpoint, even one with an unknown code.
  CountCall();
  if (code == kGetVolumeBitmap) return VolumeBitmap(in, inSize, out, outSize);
  if (code == kMoveFile) return MoveFile(in, inSize);
  return {kErrorInvalidParameter, 0};
}

ControlResult SimulatedDevice::VolumeBitmap(const void* in, std::size_t inSize, void* out, std::size_t outSize) {
  ++bitmapCalls;
  if (!in || inSize < sizeof(StartingLcnInput)) return {kErrorInvalidParameter, 0};
  if (!out || outSize < kVolumeBitmapBits) return {kErrorInsufficientBuffer, 0};
  StartingLcnInput start;
  std::memcpy(&start, in, sizeof start);
  const std::int64_t clusters = bitmapClusters >= 0 ? bitmapClusters : total_;
  if (start.startingLcn < 0 || start.startingLcn >= clusters) return {kErrorInvalidParameter, 0};
  // The answer starts at the requested cluster rounded down to a multiple of 8: with 100 clusters
  // and start 13 it starts at 8, covers 92 clusters and needs 12 bytes.
  VolumeBitmapHeader header{start.startingLcn & ~std::int64_t{7}, 0};
  header.bitmapSize = clusters - header.startingLcn;
  const auto needed = static_cast<std::size_t>((header.bitmapSize + 7) / 8);
  // The room is capped by both the caller's buffer and maxBitmapBytes.
  const std::size_t room = std::min(outSize - kVolumeBitmapBits, maxBitmapBytes);
  const std::size_t given = std::min(needed, room);
  auto* bytes = static_cast<std::uint8_t*>(out) + kVolumeBitmapBits;
  std::memset(bytes, 0, given);
  // Bit i of the answer is cluster startingLcn + i, low bit first in each byte; bits past the
  // reported volume stay zero.
  for (std::size_t i = 0; i < given * 8; ++i) {
    const std::int64_t lcn = header.startingLcn + static_cast<std::int64_t>(i);
    if (lcn < clusters && used_[static_cast<std::size_t>(lcn)])
      bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  std::memcpy(out, &header, sizeof header);
  // A cut answer reports more data; the size returned is the header plus the bytes filled.
  return {given < needed ? kErrorMoreData : kSuccess, kVolumeBitmapBits + given};
}

ControlResult SimulatedDevice::RetrievalPointers(std::size_t file, const void* in, std::size_t inSize, void* out,
                                                 std::size_t outSize) {
  ++pointerCalls;
  // Retrieval-pointer calls count toward the checkpoint as well.
  CountCall();
  if (!in || inSize < sizeof(StartingVcnInput)) return {kErrorInvalidParameter, 0};
  if (!out || outSize < kRetrievalExtents) return {kErrorInsufficientBuffer, 0};
  StartingVcnInput start;
  std::memcpy(&start, in, sizeof start);
  const std::vector<Extent>& runs = files_.at(file).runs;
  // The first run ending after the requested VCN; the answer starts at that run's VCN, not at the
  // VCN asked for.
  auto holding = std::find_if(runs.begin(), runs.end(),
                              [&](const Extent& run) { return start.startingVcn < run.vcn + run.count; });
  // A negative VCN, one past the file's end, or a file with no runs answers end of file.
  if (start.startingVcn < 0 || holding == runs.end()) return {kErrorHandleEof, 0};
  const std::size_t room = std::min((outSize - kRetrievalExtents) / sizeof(RetrievalExtent), maxRunsPerAnswer);
  const auto left = static_cast<std::size_t>(runs.end() - holding);
  const std::size_t given = std::min(left, room);
  RetrievalPointersHeader header{static_cast<std::uint32_t>(given), 0, holding->vcn};
  std::memcpy(out, &header, sizeof header);
  auto* at = static_cast<std::uint8_t*>(out) + kRetrievalExtents;
  for (std::size_t i = 0; i < given; ++i, ++holding) {
    // Each extent gives the VCN after its run and the run's LCN, a virtual run's unchanged.
    const RetrievalExtent run{holding->vcn + holding->count, holding->lcn};
    std::memcpy(at + i * sizeof run, &run, sizeof run);
  }
  const ControlResult result{given < left ? kErrorMoreData : kSuccess,
                             kRetrievalExtents + given * sizeof(RetrievalExtent)};
  // Runs once the answer is built, so the hook can change the file before the next request.
  if (afterPointers) afterPointers(file, pointerCalls);
  return result;
}

// "If the file to be moved is a sparse or compressed file, the granularity of
// the move is 16 clusters" (FSCTL_MOVE_FILE,
// https://learn.microsoft.com/windows/win32/api/winioctl/ni-winioctl-fsctl_move_file).
// A unit goes only when every cluster it holds on the volume lies in the
// range asked for; the units the range cuts stay where they are, and the call
// still answers success: the caller learns what moved only by asking for the
// file's retrieval pointers again.
std::vector<ClusterRange> SimulatedDevice::MovedParts(const File& file, std::int64_t vcn, std::int64_t count) const {
  // Other files move the whole range as asked.
  if ((file.attributes & (kAttributeCompressed | kAttributeSparse)) == 0) return {{vcn, count}};
  auto allocated = [&](std::int64_t first, std::int64_t end) {
    if (first >= end) return false;
    for (const Extent& run : file.runs) {
      if (run.lcn != kVirtualLcn && run.vcn < end && first < run.vcn + run.count) return true;
    }
    return false;
  };
  std::vector<ClusterRange> parts;
  const std::int64_t end = vcn + count;
  // Units start at multiples of kCompressionUnitClusters; with 16 and range [20, 40) the units at
  // 16 and 32 are checked, each moving only if nothing it holds lies outside the range.
  for (std::int64_t unit = vcn / kCompressionUnitClusters * kCompressionUnitClusters; unit < end;
       unit += kCompressionUnitClusters) {
    const std::int64_t unitEnd = unit + kCompressionUnitClusters;
    // Clusters of the unit outside the range keep it where it is.
    if (allocated(unit, std::max(unit, vcn)) || allocated(std::min(unitEnd, end), unitEnd)) continue;
    const std::int64_t first = std::max(unit, vcn);
    const std::int64_t last = std::min(unitEnd, end);
    // Neighbouring units that move are joined into one part.
    if (!parts.empty() && parts.back().end() == first) {
      parts.back().count += last - first;
    } else {
      parts.push_back({first, last - first});
    }
  }
  return parts;
}

ControlResult SimulatedDevice::MoveFile(const void* in, std::size_t inSize) {
  ++moveCalls;
  if (!in || inSize < sizeof(MoveFileInput)) return {kErrorInvalidParameter, 0};
  MoveFileInput move;
  std::memcpy(&move, in, sizeof move);
  const auto handle = open_.find(move.fileHandle);
  // An unknown handle value is refused.
  if (handle == open_.end()) return Refuse(kErrorInvalidParameter);
  const std::size_t file = handle->second.file;
  // The file is looked up after the hook, so changes it makes are seen.
  if (beforeMove) beforeMove(file);
  const File& f = files_.at(file);
  // An encrypted file's handle needs data access for its move.
  if ((f.attributes & kAttributeEncrypted) && !handle->second.withData) return Refuse(kErrorAccessDenied);
  if (f.refuseMoves) return Refuse(kErrorAccessDenied);
  // Every cluster moved must exist and lie on the volume (not virtual).
  const std::int64_t count = move.clusterCount;
  // Checks each VCN of the range separately against the runs.
  for (std::int64_t vcn = move.startingVcn; vcn < move.startingVcn + count; ++vcn) {
    const auto run = std::find_if(f.runs.begin(), f.runs.end(),
                                  [&](const Extent& r) { return vcn >= r.vcn && vcn < r.vcn + r.count; });
    if (run == f.runs.end() || run->lcn == kVirtualLcn) return Refuse(kErrorInvalidParameter);
  }
  // The target must be free now: what was free at listing time may not be.
  if (!Free(move.startingLcn, count)) return Refuse(kErrorAccessDenied);
  // "A block starting at offset X (on-disk) can be moved to a starting offset
  // Y if the absolute value of X minus Y is an even multiple of 16 KB"
  // (MOVE_FILE_DATA, https://learn.microsoft.com/windows/win32/api/winioctl/ns-winioctl-move_file_data).
  // One call may take several runs of the file, each going its own distance.
  if (shadowBlockClusters > 0) {
    const bool unaligned = std::any_of(f.runs.begin(), f.runs.end(), [&](const Extent& r) {
      const std::int64_t first = std::max(r.vcn, move.startingVcn);
      if (r.lcn == kVirtualLcn || first >= std::min(r.vcn + r.count, move.startingVcn + count)) return false;
      // Per run, target LCN minus current LCN at the first VCN moved: with blocks of 16, a run at
      // LCN 100 going to 132 is aligned, to 140 it is 8 off; either way the move goes on and is
      // only counted.
      const std::int64_t delta = move.startingLcn + (first - move.startingVcn) - (r.lcn + (first - r.vcn));
      return delta % shadowBlockClusters != 0;
    });
    if (unaligned) ++unalignedMoves;
  }
  std::int64_t moved = 0;
  for (const ClusterRange& part : MovedParts(f, move.startingVcn, count)) {
    // Each part lands at the target offset matching its VCN, so skipped units leave gaps in the
    // target.
    SetRuns(file, part.first, part.count, move.startingLcn + (part.first - move.startingVcn));
    moved += part.count;
  }
  ++movesDone;
  // Success is answered even when units stayed behind.
  if (moved < count) ++partialMoves;
  return {kSuccess, 0};
}

std::unique_ptr<DeviceFile> SimulatedDevice::OpenFile(const std::wstring& path, bool withData, std::uint32_t& error) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const File& f = files_[i];
    // Matches the first path or any other name of the file.
    if (f.path != path && std::find(f.otherNames.begin(), f.otherNames.end(), path) == f.otherNames.end()) continue;
    // A lock is reported before a missing key.
    if (f.locked) {
      error = kErrorSharingViolation;
      return nullptr;
    }
    if (withData && f.keyMissing) {
      error = kErrorAccessDenied;
      return nullptr;
    }
    // Handle values only increase and are never reused.
    const std::uint64_t value = nextHandle_++;
    open_[value] = {i, withData};
    return std::make_unique<Handle>(*this, value);
  }
  error = kErrorFileNotFound;
  return nullptr;
}

bool SimulatedDevice::ListFolder(const std::wstring& folder, const std::function<void(const FolderEntry&)>& entry) {
  for (const File& f : files_) {
    // Listing a folder that is marked unlistable fails before any entry is reported.
    if (f.path + L"\\" == folder && f.unlistable) return false;
  }
  for (const File& f : files_) {
    std::vector<std::wstring> names{f.path};
    names.insert(names.end(), f.otherNames.begin(), f.otherNames.end());
    for (const std::wstring& path : names) {
      // Only names directly under the folder, which is expected to end with a backslash, are
      // reported.
      if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
      const std::wstring name = path.substr(folder.size());
      if (name.find(L'\\') != std::wstring::npos) continue;  // deeper down
      // The size counts every VCN, virtual ones included, times 4096.
      std::int64_t clusters = f.runs.empty() ? 0 : f.runs.back().vcn + f.runs.back().count;
      entry({name, f.attributes, clusters * 4096});
    }
  }
  return true;
}

std::vector<SimulatedDevice::File> TightVolumeFiles(std::int64_t clusters, unsigned seed, int compressedEvery) {
  std::mt19937 random(seed);
  std::vector<SimulatedDevice::File> files;
  std::vector<bool> used(static_cast<std::size_t>(clusters), false);
  // Clusters 0 to 15 are left to the file system and files start at 16.
  std::int64_t at = 16;
  for (std::int64_t c = 0; c < at; ++c) used[static_cast<std::size_t>(c)] = true;
  int number = 0;
  bool keep = true;
  // Small files alternate between kept and skipped until 85 % of the volume is passed, leaving
  // gaps of 1 to 4 clusters.
  while (at < clusters * 85 / 100) {
    const std::int64_t size = 1 + static_cast<std::int64_t>(random() % 4);
    if (keep) {
      files.push_back({L"c:\\small" + std::to_wstring(number++), 0, {{0, at, size}}});
      for (std::int64_t c = at; c < at + size; ++c) used[static_cast<std::size_t>(c)] = true;
    }
    keep = !keep;
    at += size;
  }
  std::int64_t free = std::count(used.begin(), used.end(), false);
  while (free > clusters * 21 / 100) {
    std::int64_t size = 16 + static_cast<std::int64_t>(random() % 177);
    // Caps the last file so free space does not drop below 21 % of the volume.
    size = std::min(size, free - clusters * 21 / 100);
    // Selected by the running file number, which small files also advance.
    const bool compressed = compressedEvery > 0 && number % compressedEvery == 0;
    std::vector<Extent> runs;
    std::int64_t vcn = 0;
    std::int64_t taken = 0;
    // Clusters of the current unit still to store (compressed files).
    std::int64_t unitLeft = compressed ? 4 + static_cast<std::int64_t>(random() % 13) : size;
    for (std::int64_t c = 0; c < clusters && taken < size; ++c) {
      if (used[static_cast<std::size_t>(c)]) continue;
      used[static_cast<std::size_t>(c)] = true;
      // Runs are not joined across a virtual run.
      if (!runs.empty() && runs.back().lcn != kVirtualLcn && runs.back().lcn + runs.back().count == c) {
        ++runs.back().count;
      } else {
        runs.push_back({vcn, c, 1});
      }
      ++vcn;
      ++taken;
      if (compressed && --unitLeft == 0) {
        // The unit's virtual rest, then the next unit's share.
        const std::int64_t virtualRest = (16 - vcn % 16) % 16;
        if (virtualRest > 0) runs.push_back({vcn, kVirtualLcn, virtualRest});
        vcn += virtualRest;
        unitLeft = 4 + static_cast<std::int64_t>(random() % 13);
      }
    }
    free -= size;
    files.push_back({L"c:\\large" + std::to_wstring(number++), compressed ? kAttributeCompressed : 0u, runs});
  }
  return files;
}

}  // namespace jkdefrag::test
