#include "win/LiveVolume.h"

#include <winioctl.h>

#include <algorithm>

#include "MessageText.h"
#include "platform/Paths.h"
#include "win/WinImageFile.h"

namespace jkdefrag {
namespace {

std::wstring WithoutTrailingBackslash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

LiveVolume::LiveVolume(const std::wstring& volumeName, const std::wstring& mountPoint) : mountPoint_(mountPoint) {
  // The volume device itself: its name without the trailing backslash. Read
  // access is all the bitmap, the move and the storage queries need.
  volume_.reset(::CreateFileW(WithoutTrailingBackslash(volumeName).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume_) throw VolumeError(SystemErrorText(::GetLastError()));

  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!::GetDiskFreeSpaceW(mountPoint.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    throw VolumeError(SystemErrorText(::GetLastError()));
  }
  bytesPerCluster_ = static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
  totalClusters_ = totalClusters;

  NTFS_VOLUME_DATA_BUFFER ntfs{};
  DWORD returned = 0;
  if (::DeviceIoControl(volume_.get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &ntfs, sizeof(ntfs), &returned,
                        nullptr)) {
    // More exact than the free-space figures, which stop at 32 bits.
    totalClusters_ = ntfs.TotalClusters.QuadPart;
    bytesPerCluster_ = ntfs.BytesPerCluster;
    // NTFS keeps this zone free for its master file table to grow into.
    if (ntfs.MftZoneEnd.QuadPart > ntfs.MftZoneStart.QuadPart) {
      reserved_.push_back({ntfs.MftZoneStart.QuadPart, ntfs.MftZoneEnd.QuadPart - ntfs.MftZoneStart.QuadPart});
    }
    mftFigures_ = {ntfs.MftStartLcn.QuadPart, ntfs.MftZoneStart.QuadPart, ntfs.MftZoneEnd.QuadPart,
                   ntfs.Mft2StartLcn.QuadPart, ntfs.MftValidDataLength.QuadPart};
  }
  solidState_ = !QuerySeekPenalty();
}

bool LiveVolume::QuerySeekPenalty() const {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  if (::DeviceIoControl(volume_.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &penalty, sizeof(penalty),
                        &returned, nullptr) &&
      returned >= sizeof(penalty)) {
    return penalty.IncursSeekPenalty != FALSE;
  }
  // Unknown (older systems, some drivers): a rotating disk is assumed, as
  // defragmenting one is what the user asked for.
  return true;
}

void LiveVolume::ReadBitmap(std::vector<bool>& used) {
  used.assign(static_cast<std::size_t>(totalClusters_), false);
  // One call answers for as many clusters as the buffer holds; ask again
  // from where the answer stopped.
  std::vector<std::uint8_t> buffer(1 << 20);
  std::int64_t next = 0;
  while (next < totalClusters_) {
    STARTING_LCN_INPUT_BUFFER start{};
    start.StartingLcn.QuadPart = next;
    DWORD returned = 0;
    BOOL ok = ::DeviceIoControl(volume_.get(), FSCTL_GET_VOLUME_BITMAP, &start, sizeof(start), buffer.data(),
                                static_cast<DWORD>(buffer.size()), &returned, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && error != ERROR_MORE_DATA) throw VolumeError(SystemErrorText(error));
    const auto* bitmap = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(buffer.data());
    const std::int64_t first = bitmap->StartingLcn.QuadPart;
    const std::size_t header = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
    if (returned < header || first > next) throw VolumeError("the volume bitmap makes no sense");
    const std::int64_t bits = std::min<std::int64_t>(
        {bitmap->BitmapSize.QuadPart, static_cast<std::int64_t>(returned - header) * 8, totalClusters_ - first});
    for (std::int64_t i = 0; i < bits; ++i) {
      if ((bitmap->Buffer[i / 8] >> (i % 8)) & 1) used[static_cast<std::size_t>(first + i)] = true;
    }
    if (ok || bits <= 0) break;
    next = first + bits;
  }
}

kx::UniqueFileHandle LiveVolume::OpenFile(const std::wstring& path) const {
  // Reading attributes is all the retrieval-pointer and move codes need; the
  // file stays usable by everybody else meanwhile.
  return kx::UniqueFileHandle(::CreateFileW(kx::ToExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
}

std::vector<Extent> LiveVolume::QueryExtents(HANDLE file) const {
  std::vector<Extent> extents;
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::int64_t nextVcn = 0;
  for (;;) {
    STARTING_VCN_INPUT_BUFFER start{};
    start.StartingVcn.QuadPart = nextVcn;
    DWORD returned = 0;
    BOOL ok = ::DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof(start), buffer.data(),
                                static_cast<DWORD>(buffer.size()), &returned, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && error == ERROR_HANDLE_EOF) break;  // no clusters at all (small file kept in its record)
    if (!ok && error != ERROR_MORE_DATA) throw VolumeError(SystemErrorText(error));
    const auto* pointers = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(buffer.data());
    const std::size_t header = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
    const std::size_t room = returned > header ? (returned - header) / sizeof(pointers->Extents[0]) : 0;
    const std::size_t count = std::min<std::size_t>(pointers->ExtentCount, room);
    std::int64_t vcn = pointers->StartingVcn.QuadPart;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t next = pointers->Extents[i].NextVcn.QuadPart;
      const std::int64_t lcn = pointers->Extents[i].Lcn.QuadPart;
      if (next <= vcn) throw VolumeError("retrieval pointers make no sense");
      extents.push_back({vcn, lcn < 0 ? kVirtualLcn : lcn, next - vcn});
      vcn = next;
    }
    if (ok || count == 0) break;
    nextVcn = vcn;
  }
  return extents;
}

void LiveVolume::ListFiles(const FileSink& sink) {
  paths_.clear();
  std::vector<std::wstring> folders{kx::AddTrailingBackslash(mountPoint_)};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW found{};
    kx::UniqueFindHandle find(::FindFirstFileExW(kx::ToExtendedPath(folder + L"*").c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) continue;  // no rights to list it: its files stay unmovable
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + name;
      const DWORD attributes = found.dwFileAttributes;
      FileEntry entry;
      entry.path = ToUtf8(path);
      entry.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.bytes = (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      if (attributes & FILE_ATTRIBUTE_COMPRESSED) entry.attributes.push_back(DebugMessage::AttributeCompressed);
      if (attributes & FILE_ATTRIBUTE_ENCRYPTED) entry.attributes.push_back(DebugMessage::AttributeEncrypted);
      if (attributes & FILE_ATTRIBUTE_OFFLINE) entry.attributes.push_back(DebugMessage::AttributeOffline);
      if (attributes & FILE_ATTRIBUTE_READONLY) entry.attributes.push_back(DebugMessage::AttributeReadOnly);
      if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) entry.attributes.push_back(DebugMessage::AttributeSparse);
      if (attributes & FILE_ATTRIBUTE_TEMPORARY) entry.attributes.push_back(DebugMessage::AttributeTemporary);
      // An offline file's data lives elsewhere; a file that cannot be opened
      // (the paging file, locked system files) cannot be asked where it lies.
      entry.movable = (attributes & FILE_ATTRIBUTE_OFFLINE) == 0;
      kx::UniqueFileHandle handle = OpenFile(path);
      if (handle) {
        try {
          entry.extents = QueryExtents(handle.get());
        } catch (const VolumeError&) {
          entry.movable = false;
        }
      } else {
        entry.movable = false;
      }
      // Junctions and symbolic links are listed but never followed: their
      // target may be another volume or a loop.
      if (entry.directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) folders.push_back(path + L"\\");
      paths_.push_back(path);
      if (!sink(std::move(entry))) return;
    } while (::FindNextFileW(find.get(), &found));
  }
}

std::vector<Extent> LiveVolume::Extents(std::size_t file) {
  kx::UniqueFileHandle handle = OpenFile(paths_.at(file));
  if (!handle) return {};
  try {
    return QueryExtents(handle.get());
  } catch (const VolumeError&) {
    return {};
  }
}

void LiveVolume::MoveClusters(std::size_t file, std::int64_t vcn, std::int64_t count, std::int64_t targetLcn) {
  kx::UniqueFileHandle handle = OpenFile(paths_.at(file));
  if (!handle) throw MoveRefused(SystemErrorText(::GetLastError()));
  MOVE_FILE_DATA move{};
  move.FileHandle = handle.get();
  move.StartingVcn.QuadPart = vcn;
  move.StartingLcn.QuadPart = targetLcn;
  move.ClusterCount = static_cast<DWORD>(count);
  DWORD returned = 0;
  // The file system copies the clusters and switches the file over itself;
  // when it refuses (target taken meanwhile, file in use) nothing changed.
  if (!::DeviceIoControl(volume_.get(), FSCTL_MOVE_FILE, &move, sizeof(move), nullptr, 0, &returned, nullptr)) {
    throw MoveRefused(SystemErrorText(::GetLastError()));
  }
}

}  // namespace jkdefrag
