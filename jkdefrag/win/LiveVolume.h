// A mounted Windows volume: the device-volume back end with the real system
// calls under it (the volume opened by name, its files by path).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceVolume.h"

namespace jkdefrag {

class LiveVolume : public DeviceVolume {
 public:
  // volumeName: "\\?\Volume{...}\"; mountPoint: "c:\" or a folder. Throws
  // VolumeError with the system's reason when the volume cannot be opened
  // (no rights, not a local disk).
  static std::unique_ptr<LiveVolume> Open(const std::wstring& volumeName, const std::wstring& mountPoint);

  // What Open found; use Open.
  LiveVolume(std::unique_ptr<device::VolumeDevice> device, const std::wstring& mountPoint, DeviceGeometry geometry,
             std::vector<std::int64_t> mftFigures);

  // The NTFS master file table's position and zone, for the debug text;
  // empty on other file systems.
  std::vector<std::int64_t> MftFigures() const { return mftFigures_; }

 private:
  std::vector<std::int64_t> mftFigures_;
};

}  // namespace jkdefrag
