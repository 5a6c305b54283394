// The volumes of this machine with their mount points, two ways: the volume
// list (reaches volumes mounted in folders too) and, where that list is not
// available, the drive letters.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace jkdefrag {

struct MountedVolume {
  std::wstring volumeName;  // "\\?\Volume{...}\", empty when unknown
  std::wstring mountPoint;  // "C:\" (the first one), empty when not mounted
};

// Both return an empty list and set error when the system cannot list.
std::vector<MountedVolume> ListVolumesByName(DWORD& error);
std::vector<MountedVolume> ListVolumesByDriveLetter(DWORD& error);
// The first that gives an answer.
std::vector<MountedVolume> ListVolumes(DWORD& error);

// "\\?\Volume{...}\" of a mount point, empty when it is none.
std::wstring VolumeNameOf(const std::wstring& mountPoint);

}  // namespace jkdefrag
