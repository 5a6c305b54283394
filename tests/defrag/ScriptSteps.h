// Builders of the scripted library's steps, as the tests write them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "ScriptedDefrag.h"

namespace kx::test {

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
inline ScriptStep DrawStep(std::int64_t first, std::int64_t end, std::int32_t colour, std::int64_t done = 0,
                           std::int64_t todo = 0, std::int64_t total = 200 * 165) {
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
inline ScriptStep DebugStep(std::int32_t index) {
  ScriptStep s;
  s.op = ScriptOp::Debug;
  s.value = index;
  return s;
}
// A debug text as the library formatted it (truncated to the step's room).
inline ScriptStep DebugTextStep(std::string_view text) {
  ScriptStep s;
  s.op = ScriptOp::Debug;
  const std::size_t length = std::min(text.size(), sizeof s.text - 1);
  std::copy_n(text.data(), length, s.text);
  return s;
}
inline ScriptStep DrawBurstStep(std::int64_t calls, std::int32_t colour, std::int64_t total = 200 * 165) {
  ScriptStep s;
  s.op = ScriptOp::DrawBurst;
  s.value = calls;
  s.target = colour;
  s.total = total;
  return s;
}
inline ScriptStep ClearStep() {
  ScriptStep s;
  s.op = ScriptOp::Clear;
  return s;
}

}  // namespace kx::test
