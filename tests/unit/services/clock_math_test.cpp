#include <gtest/gtest.h>

#include "services/time/clock_math.hpp"

namespace vorla::services::time {
namespace {

using namespace std::chrono_literals;
using json::DateTime;

TEST(ClockMath, ClockWaitAimsAtTheNextWholeSecond) {
  struct Case {
    uint32_t nanos;
    int64_t wait_ms;
  } cases[] = {
      {0, 1000},            // on the second: the next one, not this one again
      {400'000, 1000},      // .0004 still counts as on the second
      {999'999, 1000},
      {1'000'000, 999},
      {500'000'000, 500},
      {999'900'000, 1},     // .9999
      {999'999'999, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_wait(DateTime{1'740'819'600, c.nanos}).count(), c.wait_ms) << "nanos " << c.nanos;
  }
}

TEST(ClockMath, DeadlineSleepIsRemainingMillisecondsBetweenOneAndAThousand) {
  const DateTime now{1'740'819'600, 999'500'000};
  auto plus = [&](int64_t ns) {
    int64_t total = static_cast<int64_t>(now.nanos) + ns;
    return DateTime{now.seconds + total / 1'000'000'000, static_cast<uint32_t>(total % 1'000'000'000)};
  };
  struct Case {
    int64_t remaining_ns;
    int64_t sleep_ms;
  } cases[] = {
      {700'000, 1},            // 0.7 ms: never a zero sleep
      {2'900'000, 2},          // truncated, across a second boundary
      {999'900'000, 999},
      {1'000'000'000, 1000},
      {5'200'000'000, 1000},   // far away: a second at a time
      {400'000'000'000'000, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deadline_sleep(now, plus(c.remaining_ns)).count(), c.sleep_ms) << "remaining " << c.remaining_ns;
  }
}

TEST(ClockMath, MidpointIsHalfTheTimeToTheAnswerHead) {
  const Monotonic::time_point t0{std::chrono::seconds{1000}};
  EXPECT_EQ(midpoint(t0, t0 + 180ms), t0 + 90ms);
  EXPECT_EQ(midpoint(t0, t0 + 3ns), t0 + 1ns);  // truncated to whole nanoseconds
  EXPECT_EQ(midpoint(t0, t0), t0);
}

TEST(ClockMath, ServerTimeRunsOnFromTheSynchronisation) {
  const Monotonic::time_point at{std::chrono::seconds{50}};
  const TimeSync sync{at, DateTime{1'740'819'600, 999'999'999}};
  EXPECT_EQ(server_time_at(sync, at), (DateTime{1'740'819'600, 999'999'999}));
  EXPECT_EQ(server_time_at(sync, at + 1ns), (DateTime{1'740'819'601, 0}));
  EXPECT_EQ(server_time_at(sync, at + 2500ms), (DateTime{1'740'819'603, 499'999'999}));
  // A counter reading before the synchronisation never moves the clock back.
  EXPECT_EQ(server_time_at(sync, at - 5s), sync.server_time);
}

}  // namespace
}  // namespace vorla::services::time
