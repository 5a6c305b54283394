/*
 * Passes each report of a pass to the program's callbacks, skipping any the program left null, and
 * keeps the pass record that the phase, draw and analysis callbacks get by pointer. BeginVolume
 * clears that record, then SetPhase starts each phase's count, which AddDone raises. Debug texts
 * come from the program's message table where it has an entry, else from the library's own text.
 */
#include "Reporter.h"

#include <utility>

namespace jkdefrag {

Reporter::Reporter(const Callbacks& callbacks, std::function<bool()> stopRequested)
    : callbacks_(callbacks), stopRequested_(std::move(stopRequested)) {}

std::string Reporter::Text(DebugMessage message, std::initializer_list<TextArg> args) const {
  int index = static_cast<int>(message);
  const char* format = callbacks_.messages != nullptr ? callbacks_.messages[index] : nullptr;
  // A null table or a null entry at this index both fall back to the library's text.
  return format != nullptr ? FormatText(format, args) : FallbackText(index, args);
}

void Reporter::Debug(DebugLevel level, DebugMessage message, std::initializer_list<TextArg> args) {
  if (callbacks_.debug == nullptr) return;
  std::string text = Text(message, args);
  callbacks_.debug(static_cast<std::int32_t>(level), 0, text.c_str());
}

void Reporter::DebugWithReason(DebugLevel level, DebugMessage message, std::initializer_list<TextArg> args,
                               const std::string& reason) {
  if (callbacks_.debug == nullptr) return;
  std::string text = Text(message, args) + " " + reason;
  callbacks_.debug(static_cast<std::int32_t>(level), 0, text.c_str());
}

void Reporter::BeginVolume(std::int64_t totalClusters) {
  // Resets every field, Phase and counts included, before the new scale is set.
  data_ = DefragVolumeData{};
  data_.TotalClusters = totalClusters;
}

void Reporter::SetPhase(Phase phase, std::int64_t todo) {
  data_.Phase = static_cast<std::int32_t>(phase);
  data_.PhaseTodo = todo;
  data_.PhaseDone = 0;
  if (callbacks_.phase != nullptr) callbacks_.phase(&data_);
}

void Reporter::Draw(std::int64_t first, std::int64_t end, DefragColor color) {
  // An empty or reversed range is dropped: Draw(10, 10, color) calls nothing.
  if (callbacks_.draw != nullptr && end > first) callbacks_.draw(&data_, first, end, color);
}

void Reporter::Move(std::int64_t clusters, std::int64_t from, std::int64_t to) {
  if (callbacks_.move != nullptr) callbacks_.move(0, clusters, from, to);
}

void Reporter::Analysis() {
  if (callbacks_.analysis != nullptr) callbacks_.analysis(&data_, nullptr);
}

void Reporter::Clear() {
  if (callbacks_.clear != nullptr) callbacks_.clear(0);
}

}  // namespace jkdefrag
