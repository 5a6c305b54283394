// A stand-in for the defragmentation library: the same three exports, replaying
// a script of callback calls, plus exports the tests use to load the script,
// hold the pass at gates and read back what the program handed over.
#pragma once

#include <cstdint>

#include "JkDefragDLL.h"

#if defined(KX_SCRIPTED_BUILDING_DLL)
#define KX_SCRIPTED_API extern "C" __declspec(dllexport)
#else
#define KX_SCRIPTED_API extern "C" __declspec(dllimport)
#endif

enum class ScriptOp : std::int32_t {
  Phase,     // phase callback with record.Phase = value
  Move,      // move callback (count, source, target)
  Analysis,  // analysis callback with files, directories, clusters
  Draw,      // draw callback (first, end, colour) after setting T, to-do, done
  Clear,     // clear callback; its result is kept in ScriptedRunInfo
  Debug,     // debug callback with `text`, or when it is empty the program's message table entry `value`
  Gate,      // blocks until the gate `value` is released (or the pass stopped)
  Sleep,     // sleeps `value` milliseconds
  // `value` draw calls in a row over T = `total` clusters: call i paints
  // clusters [i T / value, (i + 1) T / value) in colour `target`, with work
  // done i + 1 of `value`; together they paint the range 0..T once.
  DrawBurst,
};

struct ScriptStep {
  ScriptOp op = ScriptOp::Phase;
  std::int64_t value = 0;                                 // phase, count, first cluster, message index, gate, ms
  std::int64_t source = 0;                                // Move: source; Draw: end cluster
  std::int64_t target = 0;                                // Move: target; Draw: colour index
  std::int64_t total = 0;                                 // Draw: T
  std::int64_t todo = 0;                                  // Draw: work to do
  std::int64_t done = 0;                                  // Draw: work done
  std::int64_t files = 0, directories = 0, clusters = 0;  // Analysis
  bool noRecord = false;                                  // Phase, Analysis, Draw: pass a null record
  bool afterStop = false;                                 // still runs after StopDefrag (the end-of-pass report)
  bool ignoreStop = false;                                // Gate: StopDefrag does not open it
  char text[160] = {};                                    // Debug: the text as the library formatted it
};

struct ScriptedRunInfo {
  std::int32_t initializeCalls;
  std::int32_t stopCalls;
  std::int32_t runsStarted;
  std::int32_t runsEnded;
  std::int32_t mostRunsAtOnce;
  bool lastPathNull;
  wchar_t lastPath[64];
  std::int32_t lastMode;
  std::int32_t lastSpeed;
  double lastFreeSpace;
  bool lastExcludesNull;
  const void* lastMessages;  // the table handed to DefragInitialize
  bool callbacksComplete;    // all six callbacks were non-null
  std::int32_t lastClearResult;
  std::int32_t stepsRun;  // steps of the last run actually executed
};

// Replaces the script; the body runs `repeat` times per pass. Resets gates and counters.
KX_SCRIPTED_API void ScriptedLoad(const ScriptStep* steps, std::int32_t count, std::int32_t repeat);
KX_SCRIPTED_API void ScriptedRelease(std::int32_t gate);
// How many times a pass has arrived at gate since the script was loaded.
KX_SCRIPTED_API std::int32_t ScriptedGateArrivals(std::int32_t gate);
KX_SCRIPTED_API void ScriptedInfo(ScriptedRunInfo* info);
