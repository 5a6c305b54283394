// The idle rule of the monitor tick: its tests in order, the count changed by
// processor samples only, and "Now" after more than 250 idle samples.
#include <gtest/gtest.h>

#include <stdexcept>

#include "monitor/IdleRule.h"
#include "monitor/PerfData.h"
#include "PerfBlockBuilder.h"

namespace kx {
namespace {

// A tick's inputs with every test passing; counts the calls of the callbacks.
class IdleRuleTest : public ::testing::Test {
 protected:
  IdleTickResult Tick() {
    IdleInputs inputs;
    inputs.autoSpeedChecked = checked;
    inputs.freePercent = freePercent;
    inputs.secondsSinceLastRun = [this] {
      ++stampReads;
      return sinceLastRun;
    };
    inputs.cpuUsagePercent = [this] {
      ++samples;
      return usage;
    };
    return rule.Tick(inputs);
  }

  IdleRule rule;
  bool checked = true;
  int freePercent = 10;
  std::optional<std::int64_t> sinceLastRun = 7200;
  double usage = 5.0;
  int stampReads = 0;
  int samples = 0;
};

TEST_F(IdleRuleTest, IdleSampleCountsAndBlinks) {
  const IdleTickResult result = Tick();
  EXPECT_EQ(result.led, LedAction::MakeActive);
  EXPECT_FALSE(result.showNow);
  EXPECT_EQ(rule.IdleTicks(), 1);
  EXPECT_EQ(samples, 1);
}

TEST_F(IdleRuleTest, FailingTestsStopTheLightAndKeepTheCount) {
  Tick();
  Tick();
  ASSERT_EQ(rule.IdleTicks(), 2);
  struct Case {
    const char* what;
    bool checked;
    int freePercent;
    std::optional<std::int64_t> sinceLastRun;
    int stampReads;  // the stamp is read only once the tests before it pass
  };
  for (const Case& c : {
           Case{"box unchecked", false, 10, 7200, 0},
           Case{"load 70: 30 % free is not below 30", true, 30, 7200, 0},
           Case{"plenty free", true, 100, 7200, 0},
           Case{"never run, or a stamp that no longer reads", true, 10, std::nullopt, 1},
           Case{"run exactly 3600 s ago", true, 10, 3600, 1},
           Case{"run just now", true, 10, 0, 1},
           Case{"run in the future", true, 10, -5, 1},
       }) {
    checked = c.checked;
    freePercent = c.freePercent;
    sinceLastRun = c.sinceLastRun;
    stampReads = samples = 0;
    const IdleTickResult result = Tick();
    EXPECT_EQ(result.led, LedAction::MakeInactive) << c.what;
    EXPECT_FALSE(result.showNow) << c.what;
    EXPECT_EQ(stampReads, c.stampReads) << c.what;
    EXPECT_EQ(samples, 0) << c.what;
    EXPECT_EQ(rule.IdleTicks(), 2) << c.what;
  }
}

TEST_F(IdleRuleTest, BoundariesThatPass) {
  freePercent = 29;  // load 71
  sinceLastRun = 3601;
  EXPECT_EQ(Tick().led, LedAction::MakeActive);
  EXPECT_EQ(samples, 1);
}

TEST_F(IdleRuleTest, ThirtyPercentIsBusyAndLeavesTheLight) {
  Tick();
  Tick();
  usage = 30.0;
  const IdleTickResult result = Tick();
  EXPECT_EQ(result.led, LedAction::Leave);
  EXPECT_FALSE(result.showNow);
  EXPECT_EQ(rule.IdleTicks(), 0);
  usage = 29.999;
  EXPECT_EQ(Tick().led, LedAction::MakeActive);
  EXPECT_EQ(rule.IdleTicks(), 1);
}

TEST_F(IdleRuleTest, NowAfterMoreThan250IdleSamples) {
  for (int i = 1; i <= 250; ++i) {
    if (i % 50 == 0) {
      // Ticks that stop at the tests in between do not reset the count.
      checked = false;
      Tick();
      checked = true;
    }
    ASSERT_FALSE(Tick().showNow) << i;
  }
  EXPECT_EQ(rule.IdleTicks(), 250);
  IdleTickResult result = Tick();
  EXPECT_TRUE(result.showNow);
  EXPECT_EQ(result.led, LedAction::MakeActive);
  // Not reset by showing it: every further idle sample shows it again.
  EXPECT_TRUE(Tick().showNow);
  EXPECT_EQ(rule.IdleTicks(), 252);
  usage = 95.0;
  EXPECT_FALSE(Tick().showNow);
  EXPECT_EQ(rule.IdleTicks(), 0);
  usage = 1.0;
  EXPECT_FALSE(Tick().showNow);
}

TEST_F(IdleRuleTest, SamplerErrorPassesThroughWithTheCountKept) {
  Tick();
  IdleInputs inputs;
  inputs.autoSpeedChecked = true;
  inputs.freePercent = 5;
  inputs.secondsSinceLastRun = [] { return std::optional<std::int64_t>(9000); };
  inputs.cpuUsagePercent = []() -> double { throw std::runtime_error("CPU index out of bounds"); };
  EXPECT_THROW(rule.Tick(inputs), std::runtime_error);
  EXPECT_EQ(rule.IdleTicks(), 1);
}

TEST_F(IdleRuleTest, FirstSampleOfTheRunIsBusy) {
  // The sampler's first reading is measured from time 0, so the first tick that
  // samples always resets the count.
  ProcessorIdleHistory history;
  const auto block = test::PerfBlockBuilder().Build({test::ProcessorObject({36'000'000'000, 0})}, test::At(9, 0, 0));
  IdleInputs inputs;
  inputs.autoSpeedChecked = true;
  inputs.freePercent = 5;
  inputs.secondsSinceLastRun = [] { return std::optional<std::int64_t>(9000); };
  inputs.cpuUsagePercent = [&] {
    history.ApplyPerfBlock(block);
    return history.Usage(0) * 100.0;
  };
  Tick();
  ASSERT_EQ(rule.IdleTicks(), 1);
  EXPECT_EQ(rule.Tick(inputs).led, LedAction::Leave);
  EXPECT_EQ(rule.IdleTicks(), 0);
}

}  // namespace
}  // namespace kx
