// The scripted stand-in library (see ScriptedDefrag.h).
#include "ScriptedDefrag.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Gate numbers used by Gate steps and ScriptedRelease are 0 to 7.
constexpr int kGates = 8;

// Set as a whole by DefragInitialize and copied by each run, so a later DefragInitialize does not
// change a run already under way.
struct Callbacks {
  DefragPhaseCallbackFn phase = nullptr;
  DefragMoveCallbackFn move = nullptr;
  DefragAnalysisCallbackFn analysis = nullptr;
  DefragDebugCallbackFn debug = nullptr;
  DefragDrawCallbackFn draw = nullptr;
  DefragClearCallbackFn clear = nullptr;
  const char* const* messages = nullptr;
};

// Guards every variable below. `changed` is notified on gate arrival, release, stop and run end,
// so gate waiters re-check their gate.
std::mutex lock;
std::condition_variable changed;
std::vector<ScriptStep> script;
int repeats = 1;
Callbacks callbacks;
// Set by StopDefrag and cleared only by DefragInitialize, so a stop carries over into later runs
// until the next initialize.
bool stopRequested = false;
int runsActive = 0;
std::array<bool, kGates> released{};
std::array<std::int32_t, kGates> arrivals{};
ScriptedRunInfo info{};

// Must be called with `lock` held. It is used as the predicate of the wait in the Gate case.
bool GateOpen(const ScriptStep& step) {
  const auto gate = static_cast<std::size_t>(step.value);
  return released[gate] || (stopRequested && !step.ignoreStop);
}

void RunStep(const ScriptStep& step, const Callbacks& cb, DefragVolumeData& record) {
  // With noRecord, the callbacks get a null record while the local record is still updated.
  DefragVolumeData* data = step.noRecord ? nullptr : &record;
  switch (step.op) {
    case ScriptOp::Phase:
      record.Phase = static_cast<std::int32_t>(step.value);
      cb.phase(data);
      break;
    case ScriptOp::Move:
      cb.move(0, step.value, step.source, step.target);
      break;
    case ScriptOp::Analysis:
      record.CountAllFiles = step.files;
      record.CountDirectories = step.directories;
      record.CountAllClusters = step.clusters;
      cb.analysis(data, nullptr);
      break;
    case ScriptOp::Draw:
      record.TotalClusters = step.total;
      record.PhaseTodo = step.todo;
      record.PhaseDone = step.done;
      cb.draw(data, step.value, step.source, static_cast<std::int32_t>(step.target));
      break;
    // The callback runs without `lock` held. Only storing its result takes the lock, so
    // ScriptedInfo reads a complete value.
    case ScriptOp::Clear: {
      const std::int32_t result = cb.clear(0);
      std::lock_guard guard(lock);
      info.lastClearResult = result;
      break;
    }
    case ScriptOp::Debug:
      // A step's own text takes precedence. Otherwise `value` indexes the message table passed to
      // DefragInitialize.
      cb.debug(1, 0, step.text[0] != '\0' ? step.text : cb.messages[step.value]);
      break;
    case ScriptOp::DrawBurst:
      record.TotalClusters = step.total;
      record.PhaseTodo = step.value;
      // Splits the total into `value` consecutive ranges. For example, value 4 and total 33000
      // give [0,8250), [8250,16500), [16500,24750), [24750,33000). PhaseDone counts 1 to 4. A
      // value of 0 draws nothing.
      for (std::int64_t i = 0; i < step.value; ++i) {
        record.PhaseDone = i + 1;
        cb.draw(data, i * step.total / step.value, (i + 1) * step.total / step.value,
                static_cast<std::int32_t>(step.target));
      }
      break;
    case ScriptOp::Gate: {
      std::unique_lock guard(lock);
      ++arrivals[static_cast<std::size_t>(step.value)];
      changed.notify_all();
      // Waits on the caller's thread until ScriptedRelease opens this gate or a stop arrives that
      // the step does not ignore.
      changed.wait(guard, [&] { return GateOpen(step); });
      break;
    }
    case ScriptOp::Sleep:
      std::this_thread::sleep_for(std::chrono::milliseconds(step.value));
      break;
  }
}

}  // namespace

JKDEFRAG_API void JKDEFRAG_CDECL DefragInitialize(DefragPhaseCallbackFn phase, DefragMoveCallbackFn move,
                                                  DefragAnalysisCallbackFn analysis, DefragDebugCallbackFn debug,
                                                  DefragDrawCallbackFn draw, DefragClearCallbackFn clear,
                                                  const char* const* debugMessages) {
  std::lock_guard guard(lock);
  callbacks = {phase, move, analysis, debug, draw, clear, debugMessages};
  stopRequested = false;
  ++info.initializeCalls;
  info.lastMessages = debugMessages;
  info.callbacksComplete = phase && move && analysis && debug && draw && clear;
}

JKDEFRAG_API void JKDEFRAG_CDECL RunDefrag(const wchar_t* path, std::int32_t mode, std::int32_t speed, double freeSpace,
                                           const wchar_t* const* excludes) {
  // The script, callbacks and repeat count are copied under the lock, so a ScriptedLoad during a
  // run leaves that run unchanged.
  std::vector<ScriptStep> steps;
  Callbacks cb;
  int times = 1;
  {
    std::lock_guard guard(lock);
    ++info.runsStarted;
    ++runsActive;
    info.mostRunsAtOnce = std::max(info.mostRunsAtOnce, runsActive);
    info.lastPathNull = path == nullptr;
    // The buffer is zeroed first because wcsncpy adds no terminator when the path has 63 or more
    // characters.
    std::memset(info.lastPath, 0, sizeof info.lastPath);
    if (path) wcsncpy(info.lastPath, path, 63);
    info.lastMode = mode;
    info.lastSpeed = speed;
    info.lastFreeSpace = freeSpace;
    info.lastExcludesNull = excludes == nullptr;
    info.stepsRun = 0;
    steps = script;
    cb = callbacks;
    times = repeats;
  }
  // One record persists across all steps and rounds, so the values a step sets remain visible to
  // later callbacks.
  DefragVolumeData record{};
  int executed = 0;
  for (int round = 0; round < times; ++round) {
    for (const ScriptStep& step : steps) {
      bool stopped;
      {
        std::lock_guard guard(lock);
        stopped = stopRequested;
      }
      // Stop is checked before each step. Skipped steps do not end the loops, so afterStop steps
      // such as the finish report still run in every remaining round.
      if (stopped && !step.afterStop) continue;
      RunStep(step, cb, record);
      ++executed;
    }
  }
  std::lock_guard guard(lock);
  info.stepsRun = executed;
  --runsActive;
  ++info.runsEnded;
  changed.notify_all();
}

// The stop code is ignored. Waiters are woken so that gates not set to ignore stop open at once.
JKDEFRAG_API void JKDEFRAG_CDECL StopDefrag(std::int32_t) {
  std::lock_guard guard(lock);
  stopRequested = true;
  ++info.stopCalls;
  changed.notify_all();
}

KX_SCRIPTED_API void ScriptedLoad(const ScriptStep* steps, std::int32_t count, std::int32_t repeat) {
  std::lock_guard guard(lock);
  script.assign(steps, steps + count);
  // A repeat count below 1 runs the script once.
  repeats = std::max(1, repeat);
  released.fill(false);
  arrivals.fill(0);
  // Also clears initializeCalls and the other recorded values, so a load made after
  // DefragInitialize erases what it recorded. Callbacks and stopRequested are kept.
  info = ScriptedRunInfo{};
}

KX_SCRIPTED_API void ScriptedRelease(std::int32_t gate) {
  std::lock_guard guard(lock);
  // A released gate stays open for every later arrival until the next ScriptedLoad.
  released[static_cast<std::size_t>(gate)] = true;
  changed.notify_all();
}

KX_SCRIPTED_API std::int32_t ScriptedGateArrivals(std::int32_t gate) {
  std::lock_guard guard(lock);
  return arrivals[static_cast<std::size_t>(gate)];
}

KX_SCRIPTED_API void ScriptedInfo(ScriptedRunInfo* out) {
  std::lock_guard guard(lock);
  *out = info;
}
