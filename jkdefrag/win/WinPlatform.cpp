// What a path handed to RunDefrag names on Windows: a FAT image file, one
// mounted volume, or (null) every fixed volume in turn.
#include <windows.h>

#include <vector>

#include "Api.h"
#include "MessageText.h"
#include "platform/Paths.h"
#include "win/LiveVolume.h"
#include "win/VolumeList.h"
#include "win/WinImageFile.h"

namespace jkdefrag {
namespace {

// Makes a relative path absolute against the current directory. When the system cannot, the path
// is used as given.
std::wstring FullPath(const wchar_t* path) {
  DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
  // This sizing call returns the length needed, including the NUL.
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(path, needed, full.data(), nullptr);
  // A length not below the buffer size means the result did not fit, so the input path is kept.
  if (length == 0 || length >= needed) return path;
  // The returned length excludes the NUL, so this drops the terminator.
  full.resize(length);
  return full;
}

class WinPlatform : public Platform {
 public:
  void Defragment(const wchar_t* path, PassContext& pass) override {
    // A null path means every listed volume, one after another.
    if (path == nullptr) return DefragmentEveryVolume(pass);
    const std::wstring full = FullPath(path);
    // An existing path that is not a folder is taken as an image file. Anything else, including a
    // path that does not exist, is tried as a mount point.
    const DWORD attributes = ::GetFileAttributesW(kx::ToExtendedPath(full).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return DefragmentImage(full, pass);
    }
    // The volume-name lookup takes a mount point with its trailing backslash.
    const std::wstring mountPoint = kx::AddTrailingBackslash(full);
    const std::wstring volumeName = VolumeNameOf(mountPoint);
    if (volumeName.empty()) {
      std::string reason(1, '(');  // built piece by piece: GCC 12 warns wrongly about "(" + text
      reason += SystemErrorText(::GetLastError());
      reason += ')';
      pass.Report().DebugWithReason(DebugLevel::Error, DebugMessage::NoVolumeForMountPoint, {ToUtf8(mountPoint)},
                                    reason);
      return;
    }
    // A volume named explicitly is checked like every volume in the list.
    if (Eligible(volumeName, mountPoint, pass.Report())) DefragmentVolume(volumeName, mountPoint, pass);
  }

 private:
  // An image that cannot be opened is reported and skipped, and no exception leaves this method.
  static void DefragmentImage(const std::wstring& path, PassContext& pass) {
    const std::string name = ToUtf8(path);
    std::unique_ptr<WinImageFile> image;
    try {
      image = std::make_unique<WinImageFile>(path);
    } catch (const VolumeError& error) {
      pass.Report().Debug(DebugLevel::Error, DebugMessage::CouldNotOpen, {name, std::string(error.what())});
      return;
    }
    // The image is destroyed when this method returns, after RunImage has finished with it.
    pass.RunImage(*image, name);
  }

  static void DefragmentVolume(const std::wstring& volumeName, const std::wstring& mountPoint, PassContext& pass) {
    Reporter& report = pass.Report();
    const std::string volumeText = ToUtf8(volumeName);
    const std::string mountText = ToUtf8(mountPoint);
    report.Debug(DebugLevel::Progress, DebugMessage::OpeningVolume, {volumeText, mountText});
    std::unique_ptr<LiveVolume> volume;
    try {
      volume = LiveVolume::Open(volumeName, mountPoint);
    } catch (const VolumeError& error) {
      report.Debug(DebugLevel::Error, DebugMessage::ErrorOpeningVolume,
                   {volumeText, mountText, std::string(error.what())});
      return;
    }
    const std::vector<std::int64_t> mft = volume->MftFigures();
    // The MFT figures are logged only when all five are present. Other file systems give an empty
    // list, so nothing is logged.
    if (mft.size() == 5) {
      report.Debug(DebugLevel::Detail, DebugMessage::MftZone, {mft[0], mft[1], mft[2], mft[3], mft[4]});
    }
    pass.RunVolume(*volume, mountText);
  }

  // Each listed volume goes through the same checks as a named one. An empty list is reported with
  // the error the listing left.
  static void DefragmentEveryVolume(PassContext& pass) {
    Reporter& report = pass.Report();
    DWORD error = ERROR_SUCCESS;
    const std::vector<MountedVolume> volumes = ListVolumes(error);
    if (volumes.empty()) {
      report.Debug(DebugLevel::Error, DebugMessage::CouldNotListVolumes, {SystemErrorText(error)});
      return;
    }
    for (const MountedVolume& volume : volumes) {
      // The stop request is checked before each volume, so it ends the run before the next volume
      // is opened.
      if (pass.StopRequested()) return;
      const std::string volumeText = ToUtf8(volume.volumeName);
      // A volume with no mount point cannot be opened by path, and a drive letter with no volume
      // name was not resolved. Both are warned about and skipped.
      if (volume.mountPoint.empty() || volume.volumeName.empty()) {
        report.Debug(DebugLevel::Warning, DebugMessage::VolumeNotMounted, {volumeText, ToUtf8(volume.mountPoint)});
        continue;
      }
      if (Eligible(volume.volumeName, volume.mountPoint, report)) {
        DefragmentVolume(volume.volumeName, volume.mountPoint, pass);
      }
    }
  }

  // Only local fixed disks that can be written are defragmented: a removable
  // disk may be pulled out mid-move, and a read-only one cannot change. (A
  // solid-state disk is analysed and left as it is by the engine.)
  static bool Eligible(const std::wstring& volumeName, const std::wstring& mountPoint, Reporter& report) {
    const std::string mountText = ToUtf8(mountPoint);
    // GetDriveTypeW takes a root path with its trailing backslash, which these mount points have.
    const UINT type = ::GetDriveTypeW(mountPoint.c_str());
    if (type == DRIVE_REMOVABLE) {
      report.Debug(DebugLevel::Warning, DebugMessage::IgnoringRemovable, {mountText});
      return false;
    }
    if (type == DRIVE_CDROM) {
      report.Debug(DebugLevel::Warning, DebugMessage::IgnoringReadOnly, {mountText});
      return false;
    }
    // Network, RAM-disk and unknown drive types all end here.
    if (type != DRIVE_FIXED) {
      report.DebugWithReason(DebugLevel::Warning, DebugMessage::CannotDefragmentVolume, {ToUtf8(volumeName), mountText},
                             "(not a local fixed disk)");
      return false;
    }
    DWORD flags = 0;
    // When the flags cannot be read, the volume is still taken as writable. Only a read-only flag
    // that was actually read excludes it.
    if (::GetVolumeInformationW(mountPoint.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
      report.Debug(DebugLevel::Warning, DebugMessage::IgnoringReadOnly, {mountText});
      return false;
    }
    return true;
  }
};

}  // namespace

// Each call makes a new platform object, owned by the caller.
std::unique_ptr<Platform> MakePlatform() { return std::make_unique<WinPlatform>(); }

}  // namespace jkdefrag
