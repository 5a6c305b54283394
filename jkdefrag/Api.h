// The library's three entry points behind the exported C functions, and the
// seam to the platform code that finds and opens what a path names.
#pragma once

#include <memory>
#include <string>

#include "ImageFile.h"
#include "Reporter.h"
#include "Volume.h"

namespace jkdefrag {

// One RunDefrag call, as the platform code sees it.
class PassContext {
 public:
  explicit PassContext(Reporter& reporter) : reporter_(reporter) {}
  Reporter& Report() { return reporter_; }
  bool StopRequested() const { return reporter_.StopRequested(); }
  // Reads the FAT volume in the image and defragments it; a volume that
  // cannot be trusted is refused with the reason in a debug text.
  void RunImage(ImageFile& image, const std::string& name);
  // Defragments a volume the platform has opened.
  void RunVolume(Volume& volume, const std::string& name);

 private:
  Reporter& reporter_;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // path: what RunDefrag was given (a volume, an image file), or null for
  // every volume the platform knows. Failures end in debug texts.
  virtual void Defragment(const wchar_t* path, PassContext& pass) = 0;
};

// Defined once per platform (PosixPlatform.cpp, win/WinPlatform.cpp).
std::unique_ptr<Platform> MakePlatform();

// Stores the callbacks and the message table for the passes that follow.
void Initialize(const Callbacks& callbacks);
// One whole pass; ends with phase 7 whatever happened. Passes run one at a
// time: a second call waits until the first has ended.
void Run(const wchar_t* path);
// Asks every pass running now, or started before the next Initialize, to
// stop at its next safe point. With waitForFinish, returns once they have
// ended (at once when called from inside a pass).
void Stop(bool waitForFinish);

}  // namespace jkdefrag
