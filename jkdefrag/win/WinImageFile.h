// A FAT volume image in a file, opened for reading and writing with nobody
// else allowed to write while a pass works on it.
#pragma once

#include <windows.h>

#include <string>

#include "ImageFile.h"
#include "platform/Handles.h"

namespace jkdefrag {

class WinImageFile : public ImageFile {
 public:
  // Throws VolumeError with the system's reason.
  explicit WinImageFile(const std::wstring& path);
  std::uint64_t Size() const override { return size_; }
  void Read(std::uint64_t offset, void* data, std::size_t size) override;
  void Write(std::uint64_t offset, const void* data, std::size_t size) override;
  void Flush() override;

 private:
  kx::UniqueFileHandle file_;
  std::uint64_t size_ = 0;
};

// "text of the system's message (code n)" for a Win32 error code, in UTF-8.
std::string SystemErrorText(DWORD code);

}  // namespace jkdefrag
