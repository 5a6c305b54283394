// The file system's defragmentation control codes as the live back end uses
// them: their numbers, the byte layout of their input and output records (as
// on 64-bit Windows, so the same code parses real answers and simulated ones),
// the error codes they answer with, and the seam under the calls themselves.
// Platform-neutral: the native build tests the back end's parsing against a
// simulated volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace jkdefrag::device {

// Control codes (FSCTL_GET_VOLUME_BITMAP, FSCTL_GET_RETRIEVAL_POINTERS, FSCTL_MOVE_FILE).
inline constexpr std::uint32_t kGetVolumeBitmap = 0x0009006F;
inline constexpr std::uint32_t kGetRetrievalPointers = 0x00090073;
inline constexpr std::uint32_t kMoveFile = 0x00090074;

// Win32 error codes the codes answer with.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorHandleEof = 38;  // no clusters from the VCN asked for on
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;  // not even the record's header fits
inline constexpr std::uint32_t kErrorMoreData = 234;            // a part answered; ask again for the rest

// File attributes the listing reports (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeTemporary = 0x100;
inline constexpr std::uint32_t kAttributeSparse = 0x200;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeCompressed = 0x800;
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeEncrypted = 0x4000;

// Sparse and compressed files move in units of this many clusters: "If the
// file to be moved is a sparse or compressed file, the granularity of the move
// is 16 clusters" (FSCTL_MOVE_FILE).
inline constexpr std::int64_t kCompressionUnitClusters = 16;

// STARTING_LCN_INPUT_BUFFER
struct StartingLcnInput {
  std::int64_t startingLcn;
};
// VOLUME_BITMAP_BUFFER without its bits, which follow at kVolumeBitmapBits:
// bit i of the bytes is cluster startingLcn + i, 1 for in use. startingLcn is
// the cluster asked for rounded down to a multiple of 8; bitmapSize counts the
// clusters from there to the end of the volume, however many bits fitted.
struct VolumeBitmapHeader {
  std::int64_t startingLcn;
  std::int64_t bitmapSize;
};
inline constexpr std::size_t kVolumeBitmapBits = 16;

// STARTING_VCN_INPUT_BUFFER
struct StartingVcnInput {
  std::int64_t startingVcn;
};
// RETRIEVAL_POINTERS_BUFFER without its runs, which follow at
// kRetrievalExtents. startingVcn may lie before the VCN asked for: the first
// VCN of the run holding it.
struct RetrievalPointersHeader {
  std::uint32_t extentCount;
  std::uint32_t padding;
  std::int64_t startingVcn;
};
inline constexpr std::size_t kRetrievalExtents = 16;
// One run: it ends before nextVcn and starts at lcn, or is virtual (lcn -1:
// a hole of a sparse file, or the part of a compression unit saved by
// compressing it).
struct RetrievalExtent {
  std::int64_t nextVcn;
  std::int64_t lcn;
};

// MOVE_FILE_DATA, sent to the volume: fileHandle is the opened file's handle.
struct MoveFileInput {
  std::uint64_t fileHandle;
  std::int64_t startingVcn;
  std::int64_t startingLcn;
  std::uint32_t clusterCount;
  std::uint32_t padding;
};

static_assert(sizeof(VolumeBitmapHeader) == kVolumeBitmapBits);
static_assert(sizeof(RetrievalPointersHeader) == kRetrievalExtents);
static_assert(offsetof(RetrievalPointersHeader, startingVcn) == 8);
static_assert(sizeof(RetrievalExtent) == 16);
static_assert(offsetof(MoveFileInput, clusterCount) == 24 && sizeof(MoveFileInput) == 32);

// One control call: the error code (kSuccess, kErrorMoreData with a part of
// the answer, or a failure) and the bytes written to out.
struct ControlResult {
  std::uint32_t error = kSuccess;
  std::size_t returned = 0;
};

// Who an opened file is (NTFS: its file ID) and how many names it has.
struct FileIdentityAnswer {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t names = 1;
};

// An opened file of the volume.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  // False when the system cannot tell: the file is then taken as its only name.
  virtual bool Identity(FileIdentityAnswer& answer) const = 0;
  // What MoveFileInput::fileHandle carries for this file.
  virtual std::uint64_t HandleValue() const = 0;
  virtual ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                std::size_t outSize) = 0;
};

struct FolderEntry {
  std::wstring name;
  std::uint32_t attributes = 0;
  std::int64_t bytes = 0;
};

// The system calls under the live back end: the opened volume, its files and
// folders. Windows answers them on a real volume; the tests answer them from a
// simulated one.
class VolumeDevice {
 public:
  virtual ~VolumeDevice() = default;
  // A control code on the volume itself.
  virtual ControlResult Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                std::size_t outSize) = 0;
  // Opens a file for the retrieval-pointer and move codes without keeping
  // anybody else from using it. withData adds the data access an encrypted
  // file's move needs. Null, with error set, when it cannot be opened.
  virtual std::unique_ptr<DeviceFile> OpenFile(const std::wstring& path, bool withData, std::uint32_t& error) = 0;
  // Every name in the folder ("." and ".." left out); false when it cannot be listed.
  virtual bool ListFolder(const std::wstring& folder, const std::function<void(const FolderEntry&)>& entry) = 0;
  // The system's words for an error code, for the debug texts.
  virtual std::string ErrorText(std::uint32_t error) const = 0;
  // Lets time pass (the file system's checkpoint frees the clusters moves emptied).
  virtual void Pause(std::uint32_t milliseconds) = 0;
};

}  // namespace jkdefrag::device
