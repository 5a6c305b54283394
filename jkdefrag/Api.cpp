#include "Api.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "Engine.h"
#include "FatVolume.h"

namespace jkdefrag {
namespace {

// Stop requests are counted. Initialize remembers the count; a pass stops as
// soon as the count differs from what Initialize saw before it started. So a
// request made between Initialize and the start of the pass still counts, and
// a new Initialize does not revive a pass that was asked to stop.
std::atomic<std::uint64_t> g_stopRequests{0};

std::mutex g_stateMutex;
Callbacks g_callbacks;
std::uint64_t g_stopMark = 0;
int g_activePasses = 0;
std::condition_variable g_passEnded;

std::mutex g_passMutex;  // one pass at a time: two over one volume would fight
thread_local bool t_inPass = false;

Platform& ThePlatform() {
  static std::unique_ptr<Platform> platform = MakePlatform();
  return *platform;
}

}  // namespace

void PassContext::RunImage(ImageFile& image, const std::string& name) {
  std::unique_ptr<FatVolume> volume;
  reporter_.BeginVolume(0);
  reporter_.SetPhase(Phase::Analyze, 0);
  try {
    volume = std::make_unique<FatVolume>(image);
  } catch (const VolumeError& error) {
    reporter_.Debug(DebugLevel::Error, DebugMessage::CannotProcessClusterMap, {name, std::string(error.what())});
    return;
  }
  RunVolume(*volume, name);
}

void PassContext::RunVolume(Volume& volume, const std::string& name) {
  Engine engine(volume, reporter_);
  engine.Run(name);
}

void Initialize(const Callbacks& callbacks) {
  std::lock_guard lock(g_stateMutex);
  g_callbacks = callbacks;
  g_stopMark = g_stopRequests.load();
}

void Run(const wchar_t* path) {
  Callbacks callbacks;
  std::uint64_t mark = 0;
  {
    std::lock_guard lock(g_stateMutex);
    callbacks = g_callbacks;
    mark = g_stopMark;
    ++g_activePasses;
  }
  {
    std::lock_guard passLock(g_passMutex);
    t_inPass = true;
    Reporter reporter(callbacks, [mark] { return g_stopRequests.load() != mark; });
    try {
      const std::string shown = path != nullptr ? ToUtf8(path) : std::string("(every volume)");
      reporter.Debug(DebugLevel::Progress, DebugMessage::StartingDefragmenter, {shown});
      PassContext pass(reporter);
      if (!reporter.StopRequested()) ThePlatform().Defragment(path, pass);
    } catch (const std::exception& error) {
      reporter.Debug(DebugLevel::Error, DebugMessage::CouldNotOpen,
                     {path != nullptr ? ToUtf8(path) : std::string(), std::string(error.what())});
    } catch (...) {
    }
    // Whatever happened, the program learns that the pass is over.
    reporter.Debug(DebugLevel::Progress, DebugMessage::Finished);
    reporter.SetPhase(Phase::Finished, 0);
    t_inPass = false;
  }
  std::lock_guard lock(g_stateMutex);
  --g_activePasses;
  g_passEnded.notify_all();
}

void Stop(bool waitForFinish) {
  ++g_stopRequests;
  if (!waitForFinish || t_inPass) return;
  std::unique_lock lock(g_stateMutex);
  g_passEnded.wait(lock, [] { return g_activePasses == 0; });
}

}  // namespace jkdefrag
