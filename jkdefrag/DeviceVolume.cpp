#include "DeviceVolume.h"

#include <algorithm>
#include <cstring>

#include "MessageText.h"

namespace jkdefrag {

using namespace device;

namespace {

template <typename T>
T ReadRecord(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
  T record;
  std::memcpy(&record, buffer.data() + offset, sizeof record);
  return record;
}

}  // namespace

bool TakenAsSolidState(std::optional<bool> incursSeekPenalty, std::optional<bool> trimEnabled) {
  if (incursSeekPenalty) return !*incursSeekPenalty;
  return trimEnabled.value_or(false);
}

DeviceVolume::DeviceVolume(std::unique_ptr<VolumeDevice> device, std::wstring root, DeviceGeometry geometry,
                           std::size_t bitmapBufferBytes, std::size_t pointerBufferBytes)
    : device_(std::move(device)),
      root_(std::move(root)),
      geometry_(std::move(geometry)),
      bitmapBufferBytes_(std::max<std::size_t>(bitmapBufferBytes, kVolumeBitmapBits + 1)),
      pointerBufferBytes_(std::max<std::size_t>(pointerBufferBytes, kRetrievalExtents + sizeof(RetrievalExtent))) {}

void DeviceVolume::WaitForCheckpoint() {
  // NTFS checkpoints every few seconds; a second at a time lets the engine
  // look again as soon as one has passed.
  constexpr std::uint32_t kCheckpointWaitMilliseconds = 1000;
  device_->Pause(kCheckpointWaitMilliseconds);
}

void DeviceVolume::ReadBitmap(std::vector<bool>& used) {
  const std::int64_t total = geometry_.totalClusters;
  used.assign(static_cast<std::size_t>(total), true);
  std::vector<std::uint8_t> buffer(bitmapBufferBytes_);
  std::int64_t next = 0;
  while (next < total) {
    const StartingLcnInput start{next};
    const ControlResult answer = device_->Control(kGetVolumeBitmap, &start, sizeof start, buffer.data(), buffer.size());
    if (answer.error != kSuccess && answer.error != kErrorMoreData) {
      throw VolumeError(device_->ErrorText(answer.error));
    }
    if (answer.returned < kVolumeBitmapBits || answer.returned > buffer.size()) {
      throw VolumeError("the volume bitmap makes no sense");
    }
    const auto header = ReadRecord<VolumeBitmapHeader>(buffer, 0);
    // The answer starts at or before the cluster asked for (rounded down to a byte).
    const std::int64_t first = header.startingLcn;
    if (first > next || first < 0) throw VolumeError("the volume bitmap makes no sense");
    const std::int64_t bits = std::min<std::int64_t>(
        {header.bitmapSize, static_cast<std::int64_t>(answer.returned - kVolumeBitmapBits) * 8, total - first});
    const std::uint8_t* bytes = buffer.data() + kVolumeBitmapBits;
    for (std::int64_t i = std::max<std::int64_t>(next - first, 0); i < bits; ++i) {
      used[static_cast<std::size_t>(first + i)] = ((bytes[i / 8] >> (i % 8)) & 1) != 0;
    }
    if (answer.error == kSuccess) break;  // the rest, if any, is beyond the volume's end as the system sees it
    // A part that does not reach past where it was asked for would be asked for forever.
    if (first + bits <= next) throw VolumeError("the volume bitmap makes no progress");
    next = first + bits;
  }
}

std::vector<Extent> DeviceVolume::QueryExtents(DeviceFile& file) const {
  std::vector<Extent> extents;
  std::vector<std::uint8_t> buffer(pointerBufferBytes_);
  std::int64_t known = 0;  // every VCN below this one is in extents
  for (;;) {
    const StartingVcnInput start{known};
    const ControlResult answer =
        file.Control(kGetRetrievalPointers, &start, sizeof start, buffer.data(), buffer.size());
    if (answer.error == kErrorHandleEof) break;  // no clusters from here on (a small file kept in its record)
    if (answer.error != kSuccess && answer.error != kErrorMoreData) {
      throw VolumeError(device_->ErrorText(answer.error));
    }
    if (answer.returned < kRetrievalExtents || answer.returned > buffer.size()) {
      throw VolumeError("retrieval pointers make no sense");
    }
    const auto header = ReadRecord<RetrievalPointersHeader>(buffer, 0);
    const std::size_t room = (answer.returned - kRetrievalExtents) / sizeof(RetrievalExtent);
    const std::size_t count = std::min<std::size_t>(header.extentCount, room);
    // The answer starts at the first VCN of the run that holds the one asked
    // for; a file changed since the last part may start it before `known`.
    std::int64_t vcn = header.startingVcn;
    if (vcn > known || vcn < 0) throw VolumeError("retrieval pointers make no sense");
    for (std::size_t i = 0; i < count; ++i) {
      const auto run = ReadRecord<RetrievalExtent>(buffer, kRetrievalExtents + i * sizeof(RetrievalExtent));
      if (run.nextVcn <= vcn) throw VolumeError("retrieval pointers make no sense");
      if (run.nextVcn > known) {
        // Only the part not already known; the run's clusters are contiguous.
        const std::int64_t from = std::max(vcn, known);
        const std::int64_t lcn = run.lcn < 0 ? kVirtualLcn : run.lcn + (from - vcn);
        extents.push_back({from, lcn, run.nextVcn - from});
        known = run.nextVcn;
      }
      vcn = run.nextVcn;
    }
    if (answer.error == kSuccess) break;
    if (count == 0 || known <= start.startingVcn) throw VolumeError("retrieval pointers make no progress");
  }
  return extents;
}

std::unique_ptr<DeviceFile> DeviceVolume::Open(const ListedFile& file, std::uint32_t& error) const {
  return device_->OpenFile(file.path, file.withData, error);
}

void DeviceVolume::ListFiles(const FileSink& sink) {
  files_.clear();
  std::vector<std::wstring> folders{root_};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    folders.pop_back();
    std::vector<FolderEntry> entries;
    // No rights to list it: its files are not seen, and so never moved.
    if (!device_->ListFolder(folder, [&](const FolderEntry& entry) { entries.push_back(entry); })) continue;
    for (const FolderEntry& found : entries) {
      const std::wstring path = folder + found.name;
      const std::uint32_t attributes = found.attributes;
      FileEntry entry;
      entry.path = ToUtf8(path);
      entry.directory = (attributes & kAttributeDirectory) != 0;
      entry.bytes = found.bytes;
      if (attributes & kAttributeCompressed) entry.attributes.push_back(DebugMessage::AttributeCompressed);
      if (attributes & kAttributeEncrypted) entry.attributes.push_back(DebugMessage::AttributeEncrypted);
      if (attributes & kAttributeOffline) entry.attributes.push_back(DebugMessage::AttributeOffline);
      if (attributes & kAttributeReadOnly) entry.attributes.push_back(DebugMessage::AttributeReadOnly);
      if (attributes & kAttributeSparse) entry.attributes.push_back(DebugMessage::AttributeSparse);
      if (attributes & kAttributeTemporary) entry.attributes.push_back(DebugMessage::AttributeTemporary);
      // An offline file's data lives elsewhere.
      entry.movable = (attributes & kAttributeOffline) == 0;
      entry.movesInUnits = !entry.directory && (attributes & (kAttributeCompressed | kAttributeSparse)) != 0;
      const ListedFile listed{path, (attributes & kAttributeEncrypted) != 0 && !entry.directory};
      std::uint32_t error = kSuccess;
      // A file that cannot be opened (the paging file, a locked system file,
      // an encrypted file without its key) cannot be asked where it lies.
      if (std::unique_ptr<DeviceFile> file = Open(listed, error)) {
        // Only a file with more than one name needs telling apart from its twins.
        FileIdentityAnswer identity;
        if (file->Identity(identity) && identity.names > 1) entry.identity = FileIdentity{identity.high, identity.low};
        try {
          entry.extents = QueryExtents(*file);
        } catch (const VolumeError&) {
          entry.extents.clear();
          entry.movable = false;
        }
      } else {
        entry.movable = false;
      }
      // Junctions and symbolic links are listed but never followed: their
      // target may be another volume or a loop.
      if (entry.directory && (attributes & kAttributeReparsePoint) == 0) folders.push_back(path + L"\\");
      files_.push_back(listed);
      if (!sink(std::move(entry))) return;
    }
  }
}

std::vector<Extent> DeviceVolume::Extents(std::size_t file) {
  std::uint32_t error = kSuccess;
  std::unique_ptr<DeviceFile> handle = Open(files_.at(file), error);
  if (!handle) return {};
  try {
    return QueryExtents(*handle);
  } catch (const VolumeError&) {
    return {};
  }
}

void DeviceVolume::MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) {
  if (count <= 0 || count > 0xFFFFFFFF) throw MoveRefused("cluster count out of range");
  std::uint32_t error = kSuccess;
  std::unique_ptr<DeviceFile> handle = Open(files_.at(file), error);
  if (!handle) throw MoveRefused(device_->ErrorText(error));
  MoveFileInput move{};
  move.fileHandle = handle->HandleValue();
  move.startingVcn = vcn;
  move.startingLcn = targetLcn;
  move.clusterCount = static_cast<std::uint32_t>(count);
  // The file system copies the clusters and switches the file over itself;
  // when it refuses (target taken meanwhile, file in use) nothing changed.
  const ControlResult answer = device_->Control(kMoveFile, &move, sizeof move, nullptr, 0);
  if (answer.error != kSuccess) throw MoveRefused(device_->ErrorText(answer.error));
}

}  // namespace jkdefrag
