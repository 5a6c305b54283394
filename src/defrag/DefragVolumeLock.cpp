#include "defrag/DefragVolumeLock.h"

#include <windows.h>

#include <string>

#include "defrag/DefragRelayProtocol.h"
#include "defrag/DefragStatus.h"

namespace kx {

DefragVolumeLock::DefragVolumeLock(std::wstring_view drive) {
  if (!IsVolumeRoot(drive)) {
    held_ = true;
    return;
  }
  wchar_t volume[64] = {};
  const std::wstring root(drive);
  if (!::GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 64)) volume[0] = L'\0';
  const std::wstring name = DefragVolumeLockName(root, volume);
  // The lock is the object's existence, not a mutex's ownership: whichever
  // thread ends the pass may give it up, and a copy of the program that dies
  // mid-pass gives it up with its last handle. A copy started with
  // administrator rights makes an object a standard copy may not open: access
  // denied means held as well.
  handle_.reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
  held_ = handle_ && ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (!held_) handle_.reset();
}

}  // namespace kx
