// Date-time values for the stamp tests, built from their parts.
#pragma once

#include <gtest/gtest.h>

#include "speedup/StampText.h"

namespace kx {

inline DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  const std::optional<DateTime> value = EncodeDateTime({year, month, day, hour, minute, second, ms});
  EXPECT_TRUE(value.has_value());
  return value.value_or(0);
}

inline DateTime PlusSeconds(DateTime t, double seconds) { return t + seconds / 86400.0; }

}  // namespace kx
