// The deadline timer and the clock task of the server clock.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/sync.hpp"
#include "services/time/time_state.hpp"

namespace vorla::services::time {
namespace {

using namespace std::chrono_literals;
using json::DateTime;

// Upper bound for waits that are expected to succeed; it is reached only when a test is failing.
constexpr auto kGenerous = 20s;
const DateTime kServerStart{1'740'819'600, 0};  // 2025-03-01T09:00:00Z

// Shifts whole seconds and keeps the fraction unchanged.
DateTime plus_seconds(DateTime t, int64_t s) { return DateTime{t.seconds + s, t.nanos}; }

// Fixture with a manual steady clock installed through ScopedClock, so the scheduler's time moves
// only on manual_->advance. state_ is synchronised so that server time equals kServerStart at the
// manual clock's current reading. Members are built in declaration order, so manual_ exists before
// scoped_ and state_ use it. They are destroyed in reverse order, so rt_ outlives state_.
class TimeStateTest : public ::testing::Test {
 protected:
  TimeStateTest()
      : manual_(std::make_shared<runtime::ManualClock>()),
        scoped_(manual_),
        state_(TimeSync{manual_->steady_now(), kServerStart}) {}

  // A step that counts its runs and says when it ran.
  ScheduledWork counting(std::shared_ptr<std::promise<void>> ran, std::shared_ptr<std::atomic<int>> runs) {
    // Returns a step that can run any number of times and reports each run.
    return [ran, runs]() -> runtime::awaitable<void> {
      // Only the first run fulfils the promise, because a second set_value would throw
      // std::future_error; later runs show up in runs alone.
      if (runs->fetch_add(1) == 0) ran->set_value();
      co_return;
    };
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{2}};
  std::shared_ptr<runtime::ManualClock> manual_;
  // Keeps manual_ as the clock in use while the fixture lives.
  runtime::ScopedClock scoped_;
  TimeState state_;
};

TEST_F(TimeStateTest, PastDeadlineRunsAtOnce) {
  auto ran = std::make_shared<std::promise<void>>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  // A deadline 5s before the synchronised server time is already due, so the step runs at once.
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, -5), counting(ran, runs)));
  ASSERT_EQ(ran->get_future().wait_for(kGenerous), std::future_status::ready);
  // After it has run, no step is left stored.
  EXPECT_FALSE(state_.has_scheduled_work());
}

TEST_F(TimeStateTest, FiresWhenTheServerClockReachesTheDeadline) {
  auto ran = std::make_shared<std::promise<void>>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto fired = ran->get_future();
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 3600), counting(ran, runs)));
  // 50ms with no run shows the timer is really waiting for a deadline one hour ahead.
  EXPECT_EQ(fired.wait_for(50ms), std::future_status::timeout);
  // A re-synchronisation that puts the server past the deadline is obeyed by the waiting timer.
  state_.replace_sync(TimeSync{manual_->steady_now(), plus_seconds(kServerStart, 3601)});
  ASSERT_EQ(fired.wait_for(kGenerous), std::future_status::ready);
  // Fired exactly once, despite the re-synchronisation.
  EXPECT_EQ(runs->load(), 1);
}

TEST_F(TimeStateTest, RearmingRunsOnlyTheLastStep) {
  // The first step's lambda owns first_alive, so first_watch expires exactly when that lambda is
  // destroyed.
  auto first_alive = std::make_shared<int>(0);
  std::weak_ptr<int> first_watch = first_alive;
  auto first_runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 60),
                                 [first_alive = std::move(first_alive), first_runs]() -> runtime::awaitable<void> {
                                   first_runs->fetch_add(1);
                                   co_return;
                                 }));
  auto ran = std::make_shared<std::promise<void>>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  // Arming again replaces the pending step, here with an earlier deadline (30s instead of 60s).
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 30), counting(ran, runs)));
  // The first step is dropped unrun the moment the second is armed.
  EXPECT_TRUE(first_watch.expired());

  // 120s passes both 30s and 60s; only the surviving step may run.
  manual_->advance(120s);
  ASSERT_EQ(ran->get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(first_runs->load(), 0);
  EXPECT_EQ(runs->load(), 1);
}

TEST_F(TimeStateTest, StoppedTimerKeepsItsStepForRunNow) {
  auto ran = std::make_shared<std::promise<void>>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 10), counting(ran, runs)));
  // Stopping the timer keeps the step stored (checked next), unlike disarm.
  ASSERT_TRUE(state_.cancel_scheduled());
  EXPECT_TRUE(state_.has_scheduled_work());

  // The first call runs the kept step; the second finds nothing and must still succeed.
  auto run_twice = [this]() -> runtime::awaitable<bool> {
    auto first = co_await state_.run_scheduled_now();
    auto second = co_await state_.run_scheduled_now();  // nothing left: does nothing
    co_return first.has_value() && second.has_value();
  };
  auto handle = rt_.spawn(run_twice());
  auto both = handle.blocking_join();
  ASSERT_TRUE(both);
  EXPECT_TRUE(*both);
  // The step ran once, through run_scheduled_now alone.
  EXPECT_EQ(runs->load(), 1);

  // The stopped timer never runs it again, even past its deadline.
  manual_->advance(60s);
  auto probe = std::make_shared<std::promise<void>>();
  auto probe_runs = std::make_shared<std::atomic<int>>(0);
  // The probe's deadline is the start time, already past after the advance, so it runs at once.
  // Waiting for it gives the stopped timer a chance to misfire; runs staying 1 shows it did not.
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 0), counting(probe, probe_runs)));
  ASSERT_EQ(probe->get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(runs->load(), 1);
}

TEST_F(TimeStateTest, RunningStepIsNotCutByStopOrRearm) {
  auto release = std::make_shared<runtime::Notify>();
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  // The deadline equals the current server time, so the step starts at once and then parks on
  // release.
  ASSERT_TRUE(state_.schedule_at(rt_, kServerStart, [release, started, finished]() -> runtime::awaitable<void> {
    started->set_value();
    co_await release->notified();
    finished->set_value();
  }));
  ASSERT_EQ(started->get_future().wait_for(kGenerous), std::future_status::ready);

  // Stopping and re-arming while the step is suspended mid-run.
  ASSERT_TRUE(state_.cancel_scheduled());
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 3600), []() -> runtime::awaitable<void> { co_return; }));
  release->notify_one();
  // The step still reaches its end after release, so neither stop nor re-arm cancelled it.
  EXPECT_EQ(finished->get_future().wait_for(kGenerous), std::future_status::ready);
}

TEST_F(TimeStateTest, StepThatRearmsFromInsideRunsToItsEnd) {
  auto finished = std::make_shared<std::promise<void>>();
  // Raw pointers are enough here because the test waits for finished before the fixture goes away.
  auto* rt = &rt_;
  auto* state = &state_;
  ASSERT_TRUE(state_.schedule_at(rt_, kServerStart, [rt, state, finished]() -> runtime::awaitable<void> {
    // As the setup transition arms the exam end from inside its own timer.
    (void)state->schedule_at(*rt, plus_seconds(kServerStart, 3600), []() -> runtime::awaitable<void> { co_return; });
    // The step keeps running after it has re-armed the timer; the sleep makes it suspend after
    // that.
    co_await runtime::sleep(20ms);
    finished->set_value();
  }));
  EXPECT_EQ(finished->get_future().wait_for(kGenerous), std::future_status::ready);
  // The re-arm from inside survived the end of the step that made it.
  EXPECT_TRUE(state_.has_scheduled_work());  // the newly armed step waits for its own deadline
}

TEST_F(TimeStateTest, DisarmDropsTheStep) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(state_.schedule_at(rt_, plus_seconds(kServerStart, 10),
                                 counting(std::make_shared<std::promise<void>>(), runs)));
  // Unlike cancel_scheduled, disarm also drops the stored step.
  state_.disarm();
  EXPECT_FALSE(state_.has_scheduled_work());
}

TEST(TimeClockTask, AnnouncesEachWholeSecondOnce) {
  runtime::Runtime rt{runtime::RuntimeOptions{2}};
  // Uses the real monotonic clock, with server time 0.3s past a whole second.
  TimeState state(TimeSync{monotonic_now(), DateTime{1'740'819'600, 300'000'000}});
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // The callback runs on runtime threads, so it records under m and wakes the test thread.
  state.ensure_clock(rt, [&](std::string_view event, const json::Value& payload) {
    std::lock_guard lock(m);
    EXPECT_EQ(event, "update_time");
    seen.push_back(payload.get<std::string>());
    cv.notify_all();
  });
  // A second ensure_clock must not start another clock; its callback fails the test if it is ever
  // called.
  state.ensure_clock(rt, [](std::string_view, const json::Value&) { ADD_FAILURE() << "a second clock started"; });

  std::unique_lock lock(m);
  // Waits for three announcements with the lock held; cv.wait_for releases it while waiting.
  ASSERT_TRUE(cv.wait_for(lock, kGenerous, [&] { return seen.size() >= 3; }));
  std::vector<int64_t> seconds;
  for (const auto& text : seen) {
    auto parsed = json::parse_date_time(text);
    ASSERT_TRUE(parsed) << text;
    // The announced text is in UTC, ending in Z.
    EXPECT_EQ(text.back(), 'Z');
    seconds.push_back(parsed->seconds);
  }
  // The first event comes at the next whole second, never at once; no second comes twice.
  EXPECT_GE(seconds[0], 1'740'819'601);
  // Strictly increasing seconds: each whole second is announced at most once.
  EXPECT_LT(seconds[0], seconds[1]);
  EXPECT_LT(seconds[1], seconds[2]);
}

}  // namespace
}  // namespace vorla::services::time
