/*
 * Exercises the task runtime's spawn, join, abort, detach and timeout rules, plus blocking work
 * and futures, through small coroutines at the top of the file. Those coroutines park on a Notify,
 * throw, or return fixed values. Each test builds its own Runtime and drives it from the test
 * thread with run, blocking_join or eventually. Aborts are sent only after Notify::waiting shows
 * the task already parked, so the abort meets a suspended task. ReporterCapture installs the
 * process-wide failure reporter for one test and clears it again on destruction.
 */
#include "platform/runtime/runtime.hpp"
#include "unit/runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorla::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run;

// Captures what the runtime reports about failed detached tasks.
class ReporterCapture {
 public:
  // The lambda captures this, so the capture must outlive every report the runtime can still make;
  // the destructor clears the reporter for that reason.
  ReporterCapture() {
    set_task_failure_reporter([this](std::string_view t) {
      // Reports can arrive from worker threads while the test thread reads lines(), hence the lock
      // on both sides.
      std::lock_guard lk(m_);
      lines_.emplace_back(t);
    });
  }
  ~ReporterCapture() { set_task_failure_reporter(nullptr); }
  // Returns a copy taken under the lock, so callers can inspect it while workers keep appending.
  std::vector<std::string> lines() const {
    std::lock_guard lk(m_);
    return lines_;
  }

 private:
  // Mutable so the const lines() can still lock it.
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

awaitable<int> answer() { co_return 42; }
// The zero sleep makes the task suspend once before throwing, so the failure comes from a resumed
// coroutine rather than from its first run.
awaitable<void> fail() {
  co_await sleep(0ms);
  throw std::runtime_error("boom");
}
// Ends only when n is notified or when the task is cancelled.
awaitable<void> wait_forever(Notify& n) { co_await n.notified(); }
// Cancellation surfaces as a boost::system::system_error thrown out of the awaited wait; catching
// it lets the task return 7, while a normal wake returns 0.
awaitable<int> return_seven_when_aborted(Notify& n) {
  try {
    co_await n.notified();
  } catch (const boost::system::system_error&) {
    co_return 7;
  }
  co_return 0;
}
// Throws only after go is notified, which gives the test time to detach or drop the handle before
// the failure happens.
awaitable<void> fail_after(Notify& go) {
  co_await go.notified();
  throw std::runtime_error("late boom");
}
// tx is moved into the coroutine frame, so the sender lives as long as the task and 5 is sent once
// go is signalled.
awaitable<void> send_after(Notify& go, OneshotSender<int> tx) {
  co_await go.notified();
  tx.send(5);
}
// The destructor sets the flag, so a test can see the moment the coroutine frame holding a Flag is
// destroyed.
struct Flag {
  std::atomic<bool>* set;
  ~Flag() { set->store(true); }
};
// f lives in the frame and is destroyed only with it, so *destroyed turns true when the frame
// goes, not when the wait ends.
awaitable<void> wait_with_flag(Notify& n, std::atomic<bool>* destroyed) {
  Flag f{destroyed};
  co_await n.notified();
}
// Each call adds 5 to counter. It reads the value, suspends while still holding the guard, then
// writes seen + 1. If two tasks ever held the lock at once, one update would be lost and the total
// would fall short of 5 per task.
awaitable<void> count_under_lock(AsyncMutex& m, long& counter) {
  for (int k = 0; k < 5; ++k) {
    // The guard lives for one loop pass, so the lock is released and retaken on every increment.
    auto g = co_await m.lock();
    long seen = counter;
    co_await sleep(Duration::zero());  // hold the lock across a suspension
    counter = seen + 1;
  }
}

TEST(Tasks, JoinGivesValueAndVoid) {
  Runtime rt({.workers = 2});
  // Inside a coroutine the join is awaited; value_or(-1) turns any join error into -1 so the
  // comparison fails visibly.
  EXPECT_EQ(run(rt, [&]() -> awaitable<int> {
              auto h = rt.spawn(answer());
              auto r = co_await h.join();
              co_return r.value_or(-1);
            }()),
            42);
  // A void task's join result carries no value, but has_value() still tells a normal end from an
  // error.
  auto h = rt.spawn([]() -> awaitable<void> { co_return; }());
  EXPECT_TRUE(h.blocking_join().has_value());
}

TEST(Tasks, AbortCancelsAtTheNextSuspensionAndLeavesTheWaitQueue) {
  Runtime rt({.workers = 2});
  Notify n;
  auto h = rt.spawn(wait_forever(n));
  // Waits until the task is parked in the queue, so the abort below hits a suspended wait.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  h.abort();
  auto r = h.blocking_join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), JoinError::aborted);
  // The aborted waiter must be removed from n's queue, not just left to be skipped later.
  EXPECT_EQ(n.waiting(), 0u);
  // The aborted waiter did not swallow the next signal.
  n.notify_one();
  // The test expects the signal sent while nobody waited to be kept for this later waiter, so the
  // task ends instead of parking for good.
  auto later = rt.spawn(wait_forever(n));
  EXPECT_TRUE(later.blocking_join().has_value());
}

TEST(Tasks, AbortAfterTheEndChangesNothing) {
  Runtime rt({.workers = 1});
  auto h = rt.spawn(answer());
  // Waits for completion first, so the abort reaches a task that has already produced 42.
  ASSERT_TRUE(eventually([&] { return h.is_finished(); }));
  h.abort();
  auto r = h.blocking_join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(Tasks, ATaskThatCatchesTheAbortMayStillReturn) {
  Runtime rt({.workers = 1});
  Notify n;
  auto h = rt.spawn(return_seven_when_aborted(n));
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  h.abort();
  // The task caught the abort and returned 7; the join reports that value, not JoinError::aborted.
  EXPECT_EQ(h.blocking_join().value_or(-1), 7);
}

TEST(Tasks, FailuresStayInsideTheTaskAndDetachedOnesAreReportedOnce) {
  // Declared before rt, so it is destroyed after the runtime and stays installed for anything
  // reported while rt shuts down.
  ReporterCapture cap;
  Runtime rt({.workers = 2});
  {
    // Joined: the owner sees the failure, nothing is reported.
    auto h = rt.spawn(fail());
    auto r = h.blocking_join();
    ASSERT_FALSE(r.has_value());
    // A failure seen by a join is given to the owner as JoinError::failed and is not passed to the
    // reporter.
    EXPECT_EQ(r.error(), JoinError::failed);
  }
  EXPECT_TRUE(cap.lines().empty());
  {
    // Dropped before it failed.
    Notify go;
    // Detached before go fires, so the task fails with no handle left and the runtime has to
    // report it.
    auto h = rt.spawn(fail_after(go));
    h.detach();
    go.notify_one();
    ASSERT_TRUE(eventually([&] { return cap.lines().size() == 1; }));
  }
  {
    // Failed while owned, then dropped without a join.
    auto h = rt.spawn(fail());
    // The task fails while the handle is still owned; the report is expected only once the scope
    // ends and the unjoined handle is dropped.
    ASSERT_TRUE(eventually([&] { return h.is_finished(); }));
  }
  ASSERT_TRUE(eventually([&] { return cap.lines().size() == 2; }));
  // The detached failure was reported when it happened, and the second failure only when its
  // handle was dropped, which fixes this order.
  EXPECT_EQ(cap.lines()[0], "Task failed: late boom");
  EXPECT_EQ(cap.lines()[1], "Task failed: boom");
  // An aborted task is not a failure.
  Notify n;
  auto h = rt.spawn(wait_forever(n));
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  h.abort();
  (void)h.blocking_join();
  // The join result is ignored on purpose; only the reporter count matters here, and an abort must
  // not raise it.
  EXPECT_EQ(cap.lines().size(), 2u);
}

TEST(Tasks, ADroppedHandleLetsTheTaskRunOn) {
  Runtime rt({.workers = 1});
  auto [tx, rx] = oneshot<int>();
  Notify go;
  // The returned handle is a temporary destroyed at the end of this statement, before go is
  // signalled.
  rt.spawn(send_after(go, std::move(tx)));  // handle dropped at once
  go.notify_one();
  // Getting 5 through rx shows the task ran to its end although nothing owned it any more.
  EXPECT_EQ(run(rt, [&]() -> awaitable<int> {
              auto v = co_await rx.recv();
              co_return v.value_or(-1);
            }()),
            5);
}

TEST(Tasks, APrimitiveThatGoesAwayReleasesItsParkedTasks) {
  Runtime rt({.workers = 1});
  std::atomic<bool> destroyed{false};
  // Held in a unique_ptr so the primitive can be destroyed mid-test while a task is still parked
  // on it.
  auto n = std::make_unique<Notify>();
  // Detached, so no handle keeps anything alive; only n's wait queue refers to the task.
  rt.spawn(wait_with_flag(*n, &destroyed)).detach();
  ASSERT_TRUE(eventually([&] { return n->waiting() == 1; }));
  // Parked, not finished: the frame and its Flag still exist.
  EXPECT_FALSE(destroyed.load());
  // Destroying the Notify while the task is parked on it.
  n.reset();
  // The frame goes with the primitive (its destruction is posted to the task's executor).
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST(Tasks, WithTimeoutReturnsTheValueOrTimesOut) {
  Runtime rt({.workers = 2});
  Notify never;
  // A 1ms deadline against a wait that never ends: the result holds no value.
  auto timed_out = run(rt, with_timeout(1ms, never.notified()));
  EXPECT_FALSE(timed_out.has_value());
  EXPECT_EQ(never.waiting(), 0u);  // the losing wait left the queue
  // A 60s deadline is far beyond what answer() needs, so the value wins and is passed through.
  auto value = run(rt, with_timeout(std::chrono::duration_cast<Duration>(60s), answer()));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
}

// Ignores the first cancellation and waits again, as a wait that must finish its work does.
awaitable<int> outlive_first_cancel(Notify& first, Notify& second) {
  try {
    // Swallows the cancellation caused by the deadline or an abort, so the coroutine goes on.
    co_await first.notified();
  } catch (const boost::system::system_error&) {
  }
  // Clears this coroutine's cancellation state after the swallowed cancellation, so the second
  // wait below is not cancelled at once and the task really parks on second.
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_await second.notified();
  co_return 1;
}

// seen is shared so the result outlives the task. It stays 0 when with_timeout never returns
// because the task was aborted first.
awaitable<void> record_timed(Duration limit, awaitable<int> op, std::shared_ptr<std::atomic<int>> seen) {
  auto timed = with_timeout(limit, std::move(op));
  auto r = co_await std::move(timed);
  seen->store(r ? *r : -1);  // -1: timed out
}

TEST(Tasks, WithTimeoutTellsTheDeadlineFromTheCallersCancellation) {
  Runtime rt({.workers = 2});
  {
    // The deadline cancelled the wait, which then returned a value all the same: still a timeout.
    Notify n;
    // The deadline cancels the wait and return_seven_when_aborted still returns 7, yet
    // with_timeout reports a timeout and no value.
    EXPECT_FALSE(run(rt, with_timeout(1ms, return_seven_when_aborted(n))).has_value());
  }
  {
    // The caller's own abort stays an abort, even where the wait turns it into a value.
    Notify n;
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The 60s deadline cannot fire during the test, so the only cancellation is the abort below.
    auto task = rt.spawn(record_timed(std::chrono::duration_cast<Duration>(60s), return_seven_when_aborted(n), seen));
    ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
    task.abort();
    EXPECT_EQ(task.blocking_join().error(), JoinError::aborted);
    // seen stays 0 because the abort leaves record_timed through with_timeout before the store,
    // although the inner wait turned it into 7.
    EXPECT_EQ(seen->load(), 0);
  }
  {
    // An abort that reaches the wait after its deadline fired: the deadline came first.
    Notify first, second;
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The 1ms deadline cancels the first wait; outlive_first_cancel swallows it and parks on
    // second.
    auto task = rt.spawn(record_timed(1ms, outlive_first_cancel(first, second), seen));
    // Once the task waits on second, the deadline has already fired.
    ASSERT_TRUE(eventually([&] { return second.waiting() == 1; }));
    task.abort();
    (void)task.blocking_join();
    // -1 means with_timeout reported a timeout: the deadline counts as the cause, not the later
    // abort.
    EXPECT_EQ(seen->load(), -1);
  }
}

TEST(Tasks, SpawnBlockingRunsOffTheWorkersAndCarriesResultsAndExceptions) {
  // With one worker, any thread id other than the worker's shows the blocking work ran elsewhere.
  Runtime rt({.workers = 1});
  auto [worker, blocking] = run(rt, []() -> awaitable<std::pair<std::thread::id, std::thread::id>> {
    auto here = std::this_thread::get_id();
    auto there = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{here, there};
  }());
  EXPECT_NE(worker, blocking);
  auto caught = run(rt, []() -> awaitable<std::string> {
    try {
      // An exception thrown in the blocking function is rethrown at this co_await.
      co_await spawn_blocking([]() -> int { throw std::runtime_error("disk"); });
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "";
  }());
  EXPECT_EQ(caught, "disk");
  // A void blocking function goes through run as well.
  run(rt, spawn_blocking([] {}));
}

TEST(Tasks, SpawnFutureHandsOverValueOrException) {
  Runtime rt({.workers = 1});
  // get() blocks the test thread until the task ends and hands over its value.
  EXPECT_EQ(spawn_future(rt, answer()).get(), 42);
  auto failed = spawn_future(rt, fail());
  // The task's exception is rethrown by get().
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(Tasks, ManyTasksOnFewThreads) {
  Runtime rt({.workers = 2});
  AsyncMutex m;
  long counter = 0;  // guarded by m only
  std::vector<JoinHandle<void>> handles;
  // 400 tasks × 5 increments each = 2000 expected, with only two workers to share them.
  constexpr int kTasks = 400;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(rt.spawn(count_under_lock(m, counter)));
  }
  // Joins every task before reading counter, so no task is still writing it.
  for (auto& h : handles) ASSERT_TRUE(h.blocking_join().has_value());
  EXPECT_EQ(counter, kTasks * 5);
}

}  // namespace
}  // namespace vorla::runtime
