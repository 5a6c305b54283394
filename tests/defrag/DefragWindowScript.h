// How a test drives the scripted stand-in library inside the real program,
// where it cannot call the library's test exports itself: the script is handed
// over in a file named by KX_SCRIPT_FILE, gates are opened and the run
// information asked for through named events under KX_SCRIPT_TAG.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ScriptedDefrag.h"

namespace kx::test::window_script {

inline constexpr int kGates = 8;

// The script file: this header, then `count` ScriptStep records.
struct FileHeader {
  std::uint32_t magic;  // kMagic
  std::int32_t repeat;
  std::int32_t count;
};
inline constexpr std::uint32_t kMagic = 0x4B585331;  // "KXS1"

// What the library writes to "<script file>.info" when asked.
struct InfoRecord {
  ScriptedRunInfo info;
  std::int32_t arrivals[kGates];
};

inline std::wstring GateEventName(const std::wstring& tag, int gate) {
  return L"Local\\KxScript." + tag + L".Gate" + std::to_wstring(gate);
}
inline std::wstring DumpEventName(const std::wstring& tag) { return L"Local\\KxScript." + tag + L".Dump"; }
inline std::wstring DumpedEventName(const std::wstring& tag) { return L"Local\\KxScript." + tag + L".Dumped"; }

}  // namespace kx::test::window_script

namespace kx::test::window_script {

// Script steps, as the tests write them.
inline ScriptStep PhaseStep(std::int64_t phase) {
  ScriptStep s;
  s.op = ScriptOp::Phase;
  s.value = phase;
  return s;
}
// The library's end-of-pass report: it comes after a stop too.
inline ScriptStep FinishStep() {
  ScriptStep s = PhaseStep(7);
  s.afterStop = true;
  return s;
}
inline ScriptStep MoveStep(std::int64_t count, std::int64_t source, std::int64_t target) {
  ScriptStep s;
  s.op = ScriptOp::Move;
  s.value = count;
  s.source = source;
  s.target = target;
  return s;
}
inline ScriptStep AnalysisStep(std::int64_t files, std::int64_t directories, std::int64_t clusters) {
  ScriptStep s;
  s.op = ScriptOp::Analysis;
  s.files = files;
  s.directories = directories;
  s.clusters = clusters;
  return s;
}
inline ScriptStep DrawStep(std::int64_t first, std::int64_t end, std::int32_t colour, std::int64_t done,
                           std::int64_t todo, std::int64_t total) {
  ScriptStep s;
  s.op = ScriptOp::Draw;
  s.value = first;
  s.source = end;
  s.target = colour;
  s.done = done;
  s.todo = todo;
  s.total = total;
  return s;
}
// ignoreStop: the gate stays shut after StopDefrag, and the steps behind it
// still run, as a library that takes its time to notice a stop.
inline ScriptStep GateStep(std::int32_t gate, bool ignoreStop = false) {
  ScriptStep s;
  s.op = ScriptOp::Gate;
  s.value = gate;
  s.ignoreStop = ignoreStop;
  s.afterStop = ignoreStop;
  return s;
}

}  // namespace kx::test::window_script
