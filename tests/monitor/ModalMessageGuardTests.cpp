// One modal message at a time from a periodic handler.
#include <gtest/gtest.h>

#include <stdexcept>

#include "monitor/ModalMessageGuard.h"

namespace kx {
namespace {

TEST(ModalMessageGuard, SecondMessageWaitsForTheFirst) {
  ModalMessageGuard guard;
  int shown = 0;
  // A tick inside the message loop of the first message tries again.
  auto tick = [&](auto&& nested) -> void {
    if (auto open = guard.TryOpen()) {
      ++shown;
      nested();
    }
  };
  tick([&] {
    EXPECT_TRUE(guard.IsOpen());
    tick([] {});
    tick([] {});
  });
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(guard.IsOpen());
  tick([] {});
  EXPECT_EQ(shown, 2);
}

TEST(ModalMessageGuard, ReleasedWhenTheMessageThrows) {
  ModalMessageGuard guard;
  try {
    auto open = guard.TryOpen();
    ASSERT_TRUE(open);
    throw std::runtime_error("error report failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guard.IsOpen());
  EXPECT_TRUE(guard.TryOpen());
}

TEST(ModalMessageGuard, MovedScopeKeepsItOpen) {
  ModalMessageGuard guard;
  ModalMessageGuard::Scope outer;
  {
    auto open = guard.TryOpen();
    outer = std::move(open);
  }
  EXPECT_TRUE(guard.IsOpen());
  EXPECT_FALSE(guard.TryOpen());
  outer = ModalMessageGuard::Scope();
  EXPECT_FALSE(guard.IsOpen());
}

}  // namespace
}  // namespace kx
