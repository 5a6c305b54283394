// The lock that keeps two passes off one volume, whichever copy of the program
// runs them (the page of a window in the tray, a command-line run).
#pragma once

#include <string_view>

#include "platform/Handles.h"

namespace kx {

class DefragVolumeLock {
 public:
  // Takes the lock of drive ("x:\"); an image file or anything else that is
  // not a live volume needs none and always gets it.
  explicit DefragVolumeLock(std::wstring_view drive);
  // False when another pass holds the volume.
  bool Held() const { return held_; }
  // Gives the lock up before the object goes (from any thread).
  void Release() { handle_.reset(); }

 private:
  UniqueKernelHandle handle_;
  bool held_ = false;
};

}  // namespace kx
