#include "win/LiveVolume.h"

#include <winioctl.h>

#include <cstring>
#include <optional>
#include <utility>

#include "MessageText.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "win/WinImageFile.h"

namespace jkdefrag {

// The record layouts the device-volume back end parses are those of this system.
static_assert(device::kGetVolumeBitmap == FSCTL_GET_VOLUME_BITMAP);
static_assert(device::kGetRetrievalPointers == FSCTL_GET_RETRIEVAL_POINTERS);
static_assert(device::kMoveFile == FSCTL_MOVE_FILE);
static_assert(device::kErrorMoreData == ERROR_MORE_DATA && device::kErrorHandleEof == ERROR_HANDLE_EOF);
static_assert(device::kVolumeBitmapBits == offsetof(VOLUME_BITMAP_BUFFER, Buffer));
static_assert(offsetof(VOLUME_BITMAP_BUFFER, BitmapSize) == offsetof(device::VolumeBitmapHeader, bitmapSize));
static_assert(device::kRetrievalExtents == offsetof(RETRIEVAL_POINTERS_BUFFER, Extents));
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn) ==
              offsetof(device::RetrievalPointersHeader, startingVcn));
static_assert(sizeof(std::declval<RETRIEVAL_POINTERS_BUFFER>().Extents[0]) == sizeof(device::RetrievalExtent));
static_assert(sizeof(MOVE_FILE_DATA) == sizeof(device::MoveFileInput));
static_assert(offsetof(MOVE_FILE_DATA, StartingVcn) == offsetof(device::MoveFileInput, startingVcn));
static_assert(offsetof(MOVE_FILE_DATA, StartingLcn) == offsetof(device::MoveFileInput, startingLcn));
static_assert(offsetof(MOVE_FILE_DATA, ClusterCount) == offsetof(device::MoveFileInput, clusterCount));
static_assert(device::kAttributeEncrypted == FILE_ATTRIBUTE_ENCRYPTED &&
              device::kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT &&
              device::kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY &&
              device::kAttributeOffline == FILE_ATTRIBUTE_OFFLINE);

namespace {

std::wstring WithoutTrailingBackslash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

device::ControlResult Control(HANDLE handle, std::uint32_t code, const void* in, std::size_t inSize, void* out,
                              std::size_t outSize) {
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(handle, code, const_cast<void*>(in), static_cast<DWORD>(inSize), out,
                                    static_cast<DWORD>(outSize), &returned, nullptr);
  return {ok ? device::kSuccess : ::GetLastError(), returned};
}

class WinDeviceFile : public device::DeviceFile {
 public:
  explicit WinDeviceFile(kx::UniqueFileHandle file) : file_(std::move(file)) {}
  std::uint64_t HandleValue() const override { return reinterpret_cast<std::uintptr_t>(file_.get()); }
  bool Identity(device::FileIdentityAnswer& answer) const override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file_.get(), &info)) return false;
    answer.names = info.nNumberOfLinks;
    // The 128-bit ID where the file system has one (ReFS needs all of it);
    // NTFS's 64-bit file index otherwise. Both come from the same volume.
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(file_.get(), FileIdInfo, &id, sizeof id)) {
      std::memcpy(&answer.low, id.FileId.Identifier, sizeof answer.low);
      std::memcpy(&answer.high, id.FileId.Identifier + sizeof answer.low, sizeof answer.high);
    } else {
      answer.high = 0;
      answer.low = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return true;
  }
  device::ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                std::size_t outSize) override {
    return jkdefrag::Control(file_.get(), code, in, inSize, out, outSize);
  }

 private:
  kx::UniqueFileHandle file_;
};

class WinVolumeDevice : public device::VolumeDevice {
 public:
  explicit WinVolumeDevice(kx::UniqueFileHandle volume) : volume_(std::move(volume)) {}
  HANDLE Handle() const { return volume_.get(); }

  device::ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                std::size_t outSize) override {
    return jkdefrag::Control(volume_.get(), code, in, inSize, out, outSize);
  }

  std::unique_ptr<device::DeviceFile> OpenFile(const std::wstring& path, bool withData, std::uint32_t& error) override {
    // Reading attributes is all the retrieval-pointer and move codes need,
    // except for an encrypted file's move, which needs data access too. The
    // file stays usable by everybody else meanwhile.
    const DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE | (withData ? FILE_READ_DATA : 0);
    kx::UniqueFileHandle file(
        ::CreateFileW(kx::ToExtendedPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      error = ::GetLastError();
      return nullptr;
    }
    return std::make_unique<WinDeviceFile>(std::move(file));
  }

  bool ListFolder(const std::wstring& folder, const std::function<void(const device::FolderEntry&)>& entry) override {
    WIN32_FIND_DATAW found{};
    kx::UniqueFindHandle find(::FindFirstFileExW(kx::ToExtendedPath(folder + L"*").c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return false;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      entry({name, found.dwFileAttributes,
             static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow)});
    } while (::FindNextFileW(find.get(), &found));
    return true;
  }

  std::string ErrorText(std::uint32_t error) const override { return SystemErrorText(error); }
  void Pause(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  kx::UniqueFileHandle volume_;
};

// The seek-penalty and TRIM answers of the storage stack
// (IOCTL_STORAGE_QUERY_PROPERTY); nothing when the driver refuses the query.
template <typename Descriptor>
std::optional<Descriptor> QueryStorageProperty(HANDLE volume, STORAGE_PROPERTY_ID property) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = PropertyStandardQuery;
  Descriptor answer{};
  DWORD returned = 0;
  if (::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &answer, sizeof(answer), &returned,
                        nullptr) &&
      returned >= sizeof(answer)) {
    return answer;
  }
  return std::nullopt;
}

bool SolidState(HANDLE volume) {
  std::optional<bool> seekPenalty;
  if (auto answer = QueryStorageProperty<DEVICE_SEEK_PENALTY_DESCRIPTOR>(volume, StorageDeviceSeekPenaltyProperty)) {
    seekPenalty = answer->IncursSeekPenalty != FALSE;
  }
  std::optional<bool> trim;
  if (auto answer = QueryStorageProperty<DEVICE_TRIM_DESCRIPTOR>(volume, StorageDeviceTrimProperty)) {
    trim = answer->TrimEnabled != FALSE;
  }
  return TakenAsSolidState(seekPenalty, trim);
}

}  // namespace

LiveVolume::LiveVolume(std::unique_ptr<device::VolumeDevice> device, const std::wstring& mountPoint,
                       DeviceGeometry geometry, std::vector<std::int64_t> mftFigures)
    : DeviceVolume(std::move(device), kx::AddTrailingBackslash(mountPoint), std::move(geometry)),
      mftFigures_(std::move(mftFigures)) {}

std::unique_ptr<LiveVolume> LiveVolume::Open(const std::wstring& volumeName, const std::wstring& mountPoint) {
  // The volume device itself: its name without the trailing backslash. Read
  // access is all the bitmap, the move and the storage queries need, but only
  // an administrator gets it (code 5, access denied, otherwise).
  kx::UniqueFileHandle volume(::CreateFileW(WithoutTrailingBackslash(volumeName).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume) throw VolumeError(SystemErrorText(::GetLastError()));

  DeviceGeometry geometry;
  std::vector<std::int64_t> mftFigures;
  // The cluster size from GetDiskFreeSpaceW, whose cluster counts may stop
  // at 2 GB worth; the volume's size from GetDiskFreeSpaceExW, which has no
  // such limit (exFAT and FAT32 volumes have no NTFS figures below; they
  // have no per-user quotas either, which would make its figure smaller).
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  ULARGE_INTEGER available{}, totalBytes{}, freeBytes{};
  if (!::GetDiskFreeSpaceW(mountPoint.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) ||
      !::GetDiskFreeSpaceExW(mountPoint.c_str(), &available, &totalBytes, &freeBytes)) {
    throw VolumeError(SystemErrorText(::GetLastError()));
  }
  geometry.bytesPerCluster = static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
  if (geometry.bytesPerCluster <= 0) throw VolumeError("the volume reports no cluster size");
  geometry.totalClusters = static_cast<std::int64_t>(totalBytes.QuadPart / geometry.bytesPerCluster);
  wchar_t fileSystem[MAX_PATH + 1] = {};
  geometry.fileSystem.clear();  // unknown: analysed only
  if (::GetVolumeInformationW(mountPoint.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
    geometry.fileSystem = ToUtf8(fileSystem);
  }
  // Whether an NTFS volume keeps shadow copies would take the Volume Shadow
  // Copy service to find out; System Restore keeps them on the system drive
  // by default, and aligned moves cost little elsewhere: taken as yes.
  geometry.shadowCopies = geometry.fileSystem == "NTFS";

  NTFS_VOLUME_DATA_BUFFER ntfs{};
  DWORD returned = 0;
  if (::DeviceIoControl(volume.get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &ntfs, sizeof(ntfs), &returned,
                        nullptr)) {
    // More exact than the free-space figures, which stop at 32 bits.
    geometry.totalClusters = ntfs.TotalClusters.QuadPart;
    geometry.bytesPerCluster = ntfs.BytesPerCluster;
    // NTFS keeps this zone free for its master file table to grow into.
    if (ntfs.MftZoneEnd.QuadPart > ntfs.MftZoneStart.QuadPart) {
      geometry.reserved.push_back({ntfs.MftZoneStart.QuadPart, ntfs.MftZoneEnd.QuadPart - ntfs.MftZoneStart.QuadPart});
    }
    mftFigures = {ntfs.MftStartLcn.QuadPart, ntfs.MftZoneStart.QuadPart, ntfs.MftZoneEnd.QuadPart,
                  ntfs.Mft2StartLcn.QuadPart, ntfs.MftValidDataLength.QuadPart};
  }
  geometry.solidState = SolidState(volume.get());
  return std::make_unique<LiveVolume>(std::make_unique<WinVolumeDevice>(std::move(volume)), mountPoint,
                                      std::move(geometry), std::move(mftFigures));
}

}  // namespace jkdefrag
