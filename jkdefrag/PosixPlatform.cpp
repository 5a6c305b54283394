// The platform seam for builds outside Windows: a path names a FAT image
// file; there are no volumes to walk.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Api.h"
#include "MessageText.h"

namespace jkdefrag {
namespace {

class PosixImageFile : public ImageFile {
 public:
  PosixImageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixImageFile() override { ::close(fd_); }
  PosixImageFile(const PosixImageFile&) = delete;
  PosixImageFile& operator=(const PosixImageFile&) = delete;

  std::uint64_t Size() const override { return size_; }

  void Read(std::uint64_t offset, void* data, std::size_t size) override {
    CheckImageRange(size_, offset, size);
    auto* bytes = static_cast<std::uint8_t*>(data);
    // pread may transfer less than asked, so the loop goes on from where the last call stopped; an
    // interrupted call is retried, while an error or zero bytes throws.
    while (size > 0) {
      ssize_t got = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw VolumeError(std::string("read error: ") + (got < 0 ? std::strerror(errno) : "end of file"));
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
  }

  void Write(std::uint64_t offset, const void* data, std::size_t size) override {
    CheckImageRange(size_, offset, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      ssize_t put = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw VolumeError(std::string("write error: ") + (put < 0 ? std::strerror(errno) : "no progress"));
      bytes += put;
      offset += static_cast<std::uint64_t>(put);
      size -= static_cast<std::size_t>(put);
    }
  }

  // Blocks until the written data are on the device; a failure becomes a VolumeError.
  void Flush() override {
    if (::fsync(fd_) != 0) throw VolumeError(std::string("flush error: ") + std::strerror(errno));
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class PosixPlatform : public Platform {
 public:
  void Defragment(const wchar_t* path, PassContext& pass) override {
    Reporter& report = pass.Report();
    // Without a path there is nothing to open: this platform handles only image files.
    if (path == nullptr) {
      report.Debug(DebugLevel::Error, DebugMessage::CouldNotListVolumes,
                   {std::string("no volumes on this system, only image files")});
      return;
    }
    const std::string name = ToUtf8(path);
    // Read-write, since moves write into the image; O_CLOEXEC keeps the descriptor out of child
    // processes.
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      report.Debug(DebugLevel::Error, DebugMessage::CouldNotOpen, {name, std::string(std::strerror(errno))});
      return;
    }
    struct stat info {};
    std::string problem;
    // Each check runs only if the ones before passed; the non-blocking exclusive flock refuses an
    // image another process holds locked instead of waiting.
    if (::fstat(fd, &info) != 0) {
      problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      problem = "not a volume image file";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      problem = "the image is in use";
    }
    if (!problem.empty()) {
      ::close(fd);
      report.Debug(DebugLevel::Error, DebugMessage::CouldNotOpen, {name, problem});
      return;
    }
    // From here the image object owns the descriptor and closes it when the pass returns or
    // throws; the size is fixed at open, and every access is checked against it.
    PosixImageFile image(fd, static_cast<std::uint64_t>(info.st_size));
    pass.RunImage(image, name);
  }
};

}  // namespace

std::unique_ptr<Platform> MakePlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace jkdefrag
