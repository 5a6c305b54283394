/*
 * Lists the machine's volumes through the system's volume enumeration, or through the drive-letter
 * strings when that enumeration gives nothing, and maps a mount point to its volume name. Each
 * entry pairs a volume name with at most one mount point, and the caller's error is written only
 * when a listing fails outright.
 */
#include "win/VolumeList.h"

#include <cwchar>
#include <iterator>

namespace jkdefrag {

std::wstring VolumeNameOf(const std::wstring& mountPoint) {
  wchar_t name[MAX_PATH] = {};
  // Any failure, such as a path that is not a mount point, gives an empty name, and GetLastError
  // still holds the reason for the caller.
  if (!::GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), name, MAX_PATH)) return {};
  return name;
}

std::vector<MountedVolume> ListVolumesByName(DWORD& error) {
  std::vector<MountedVolume> volumes;
  wchar_t name[MAX_PATH] = {};
  HANDLE find = ::FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return volumes;
  }
  do {
    MountedVolume volume{name, {}};
    DWORD needed = 0;
    ::GetVolumePathNamesForVolumeNameW(name, nullptr, 0, &needed);
    // The first call only asks for the size. A size of one or less is an empty list holding just
    // its final NUL, so the volume keeps no mount point.
    if (needed > 1) {
      std::wstring names(needed, L'\0');
      if (::GetVolumePathNamesForVolumeNameW(name, names.data(), needed, &needed)) {
        volume.mountPoint = names.c_str();  // the first of the NUL-separated list
      }
    }
    volumes.push_back(std::move(volume));
  } while (::FindNextVolumeW(find, name, MAX_PATH));
  ::FindVolumeClose(find);
  return volumes;
}

std::vector<MountedVolume> ListVolumesByDriveLetter(DWORD& error) {
  std::vector<MountedVolume> volumes;
  wchar_t drives[512] = {};
  // One character is held back so the array's last zero always ends the list, even when the system
  // fills every slot it was given.
  const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
  // Zero is a failure. A value not below the buffer size is the size the list would need, so the
  // list did not fit and counts as failed.
  if (length == 0 || length >= std::size(drives)) {
    error = ::GetLastError();
    return volumes;
  }
  // The list is a run of NUL-ended roots such as "C:\", ended by an empty string.
  for (const wchar_t* drive = drives; *drive != L'\0'; drive += std::wcslen(drive) + 1) {
    // An empty volume name is kept when the root is not a mount point.
    volumes.push_back({VolumeNameOf(drive), drive});
  }
  return volumes;
}

std::vector<MountedVolume> ListVolumes(DWORD& error) {
  std::vector<MountedVolume> volumes = ListVolumesByName(error);
  // Only an empty first list starts the drive-letter pass. If that pass fails too, it writes error
  // again.
  if (volumes.empty()) volumes = ListVolumesByDriveLetter(error);
  return volumes;
}

}  // namespace jkdefrag
