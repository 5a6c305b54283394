// The idle rule of the monitor tick: while memory is scarce, the last speed-up
// run is more than an hour old and processor 0 is quiet, count idle samples;
// after more than 250 of them, tell the tick to show "Now". The rule never
// starts a run. The window's tick feeds it its inputs and applies the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace kx {

inline constexpr int kIdleFreePercentBelow = 30;        // free physical memory must be below this
inline constexpr std::int64_t kIdleRestSeconds = 3600;  // the last run must be more than this old
inline constexpr double kBusyPercent = 30.0;            // a sample at or above this is busy
inline constexpr std::int32_t kIdleSampleLimit = 250;   // "Now" once the count exceeds this
inline constexpr wchar_t kIdleNowMessage[] = L"Now";

// What the tick does with the indicator light.
enum class LedAction {
  MakeInactive,  // a test failed: stop blinking, keep the colour it shows
  MakeActive,    // an idle sample: blink
  Leave,         // a busy sample: leave it as it is
};

struct IdleTickResult {
  LedAction led = LedAction::MakeInactive;
  bool showNow = false;  // show the plain "Now" message
};

struct IdleInputs {
  bool autoSpeedChecked = false;  // the "speed up when not busy" option
  int freePercent = 100;          // the tray bar's position: 100 - memory load
  // Whole seconds since the last run; nullopt when there is no previous run
  // ("Never.", or a stamp that no longer reads as a date). Called only when the
  // tests before it pass.
  std::function<std::optional<std::int64_t>()> secondsSinceLastRun;
  // Takes a processor sample and gives the usage of processor 0 in percent.
  // Called only when every test passes; may throw (the sampler's errors).
  std::function<double()> cpuUsagePercent;
};

class IdleRule {
 public:
  // One evaluation, in the order: box checked, free memory below 30 %, a
  // previous run more than 3600 s ago, then one processor sample. An exception
  // from either callback passes through with the count unchanged; the tick then
  // leaves the indicator as it is.
  IdleTickResult Tick(const IdleInputs& inputs);

  // Idle samples since the last busy one. Changed by processor samples only.
  std::int32_t IdleTicks() const { return idleTicks_; }

 private:
  std::int32_t idleTicks_ = 0;
};

}  // namespace kx
