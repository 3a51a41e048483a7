/*
 * Tests that ScopedClock installs a ManualClock only for its own scope, with steady and system
 * time moving together under advance. It also tests that a TimeConstant, shortened by ScopedTime
 * or set, returns to its constructed value when the scope ends or reset is called.
 */
#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

namespace vorla::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ATestClockIsInstalledForItsScopeOnly) {
  auto manual = std::make_shared<ManualClock>();
  auto before = clock();
  {
    ScopedClock scoped(manual);
    auto t0 = clock()->steady_now();
    auto s0 = clock()->system_now();
    // Advancing by 1500 ms moves both readings by exactly 1500 ms; set_system then puts system
    // time at the epoch, a count of 0.
    manual->advance(1500ms);
    EXPECT_EQ(clock()->steady_now() - t0, 1500ms);
    EXPECT_EQ(clock()->system_now() - s0, 1500ms);
    manual->set_system(std::chrono::system_clock::time_point{});
    EXPECT_EQ(clock()->system_now().time_since_epoch().count(), 0);
  }
  EXPECT_EQ(clock(), before);
}

TEST(Clock, TimeConstantsCanBeShortenedAndRestored) {
  static TimeConstant ack_wait(5s);
  EXPECT_EQ(ack_wait.get(), 5s);
  {
    ScopedTime shorter(ack_wait, 20ms);
    EXPECT_EQ(std::chrono::nanoseconds(ack_wait), 20ms);
  }
  EXPECT_EQ(ack_wait.get(), 5s);
  // set changes the value outside any scope, and reset restores the 5 s given at construction.
  ack_wait.set(1ms);
  ack_wait.reset();
  EXPECT_EQ(ack_wait.get(), 5s);
}

}  // namespace
}  // namespace vorla::runtime
