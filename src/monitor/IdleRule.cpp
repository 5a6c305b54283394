/*
 * Applies the idle rule once per tick. Early returns keep the count and the MakeInactive result, a
 * busy sample clears the count, and an idle sample raises it.
 */
#include "monitor/IdleRule.h"

#include <limits>

namespace kx {

IdleTickResult IdleRule::Tick(const IdleInputs& inputs) {
  IdleTickResult result;
  if (!inputs.autoSpeedChecked || inputs.freePercent >= kIdleFreePercentBelow) return result;
  const std::optional<std::int64_t> elapsed = inputs.secondsSinceLastRun();
  if (!elapsed || *elapsed <= kIdleRestSeconds) return result;

  if (inputs.cpuUsagePercent() >= kBusyPercent) {
    idleTicks_ = 0;
    result.led = LedAction::Leave;
    return result;
  }
  // Saturates rather than wrapping after 2^31 samples (34 years of ticks).
  if (idleTicks_ < std::numeric_limits<std::int32_t>::max()) ++idleTicks_;
  result.led = LedAction::MakeActive;
  // With a limit of 250, the 251st idle sample is the first to show "Now", and every idle sample
  // after it shows it too.
  result.showNow = idleTicks_ > kIdleSampleLimit;
  return result;
}

}  // namespace kx
