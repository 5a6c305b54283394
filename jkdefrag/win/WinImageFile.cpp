/*
 * Backs an image file with a Win32 handle opened for reading and writing, while other processes
 * may only read it, and turns system error codes into UTF-8 text for VolumeError. The constructor
 * records the file's size once. Read and Write check each request against that size before
 * touching the file, then move the data in chunks, each placed at its own offset, so no shared
 * file pointer is involved.
 */
#include "win/WinImageFile.h"

#include <algorithm>

#include "MessageText.h"
#include "Volume.h"
#include "platform/Paths.h"

namespace jkdefrag {

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessage allocates the buffer itself, and the length it returns excludes the terminating
  // NUL.
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // Strips the line break, spaces and full stop that system texts end with, so the code can follow
  // on the same line.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  std::string result = ToUtf8(text);
  // A code the system has no text for still gives a readable message, for example "error (code
  // 12345)".
  if (result.empty()) result = "error";
  return result + " (code " + std::to_string(code) + ")";
}

WinImageFile::WinImageFile(const std::wstring& path) {
  // FILE_SHARE_READ alone lets others read the file but refuses any open for writing while this
  // handle lives.
  file_.reset(::CreateFileW(kx::ToExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) throw VolumeError(SystemErrorText(::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file_.get(), &size)) throw VolumeError(SystemErrorText(::GetLastError()));
  size_ = static_cast<std::uint64_t>(size.QuadPart);
}

void WinImageFile::Read(std::uint64_t offset, void* data, std::size_t size) {
  // The range is checked against the size taken at opening, not the file's current size.
  CheckImageRange(size_, offset, size);
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    // The OVERLAPPED offset places each call on its own. The handle is not opened for overlapped
    // use, so each call completes before it returns.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Each call moves at most 1 GiB so the count fits a DWORD. A 3 GiB read takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.get(), bytes, chunk, &got, &at)) {
      throw VolumeError("read error: " + SystemErrorText(::GetLastError()));
    }
    // Success with zero bytes means the end of the file. Throwing here keeps the loop from
    // spinning forever.
    if (got == 0) throw VolumeError("read error: end of file");
    bytes += got;
    offset += got;
    size -= got;
  }
}

void WinImageFile::Write(std::uint64_t offset, const void* data, std::size_t size) {
  CheckImageRange(size_, offset, size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file_.get(), bytes, chunk, &put, &at)) {
      throw VolumeError("write error: " + SystemErrorText(::GetLastError()));
    }
    // Same guard as in Read: a write that moves nothing would otherwise loop without end.
    if (put == 0) throw VolumeError("write error: no progress");
    bytes += put;
    offset += put;
    size -= put;
  }
}

void WinImageFile::Flush() {
  // Pushes the system's cached writes for this file out to the disk, and throws with the reason
  // when it cannot.
  if (!::FlushFileBuffers(file_.get())) throw VolumeError("flush error: " + SystemErrorText(::GetLastError()));
}

}  // namespace jkdefrag
