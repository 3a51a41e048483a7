#include "platform/runtime/runtime.hpp"
#include "unit/runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace vorla::runtime {
namespace {

using testing::eventually;

// Counters shared with the pool jobs, which may outlive a failed round.
struct Shared {
  std::atomic<int> live{0};      // Counted objects not yet destroyed
  std::atomic<int> entered{0};   // works that have started
  std::atomic<int> done{0};      // works that have returned
  std::atomic<int> resumed{0};   // tasks that got a value
  std::atomic<int> holding{0};   // times the runtime's worker was held
};

// Counts itself while alive; a move hands the count on, so that a leaked or doubly destroyed
// result or capture shows.
struct Counted {
  Counted(std::shared_ptr<Shared> s, int v) : shared(std::move(s)), value(v) { shared->live.fetch_add(1); }
  Counted(Counted&& o) noexcept : shared(o.shared), value(o.value), owns(std::exchange(o.owns, false)) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    if (owns) shared->live.fetch_sub(1);
  }
  std::shared_ptr<Shared> shared;
  int value;
  bool owns = true;
};

// Parks in spawn_blocking while the work waits at the gate.
awaitable<int> wait_for_gated_work(std::shared_ptr<Shared> s, std::shared_future<void> gate) {
  auto work = [s, gate, keep = Counted(s, 0)] {
    s->entered.fetch_add(1);
    gate.wait();
    s->done.fetch_add(1);
    return Counted(s, 42);
  };
  auto op = spawn_blocking(std::move(work));
  Counted got = co_await std::move(op);
  s->resumed.fetch_add(1);
  co_return got.value;
}

// Parks in spawn_blocking on work that returns right after it has announced itself.
awaitable<int> wait_for_quick_work(std::shared_ptr<Shared> s, int spin) {
  auto work = [s, spin, keep = Counted(s, 0)] {
    s->entered.fetch_add(1);
    for (volatile int k = 0; k < spin; k = k + 1) {
    }
    s->done.fetch_add(1);
    return Counted(s, 42);
  };
  auto op = spawn_blocking(std::move(work));
  Counted got = co_await std::move(op);
  s->resumed.fetch_add(1);
  co_return got.value;
}

// Blocks the runtime's worker thread itself, so that what is posted to tasks queues up.
awaitable<void> hold_the_worker(std::shared_ptr<Shared> s, std::shared_future<void> until) {
  s->holding.fetch_add(1);
  until.wait();
  co_return;
}

TEST(SpawnBlocking, AnAbortWhileTheWorkRunsEndsTheTaskAndTheWorkStillRunsToItsEnd) {
  Runtime rt({.workers = 2});
  auto s = std::make_shared<Shared>();
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    std::promise<void> release;  // a failed round breaks it, which also opens the gate
    auto task = rt.spawn(wait_for_gated_work(s, release.get_future().share()));
    ASSERT_TRUE(eventually([&] { return s->entered.load() == i + 1; }));
    task.abort();
    // The work is held at the gate, so the task can only have ended without it.
    bool ended_first = eventually([&] { return task.is_finished(); });
    release.set_value();
    ASSERT_TRUE(ended_first) << "the aborted task waited for its blocking work";
    auto result = task.blocking_join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), JoinError::aborted);
    ASSERT_TRUE(eventually([&] { return s->done.load() == i + 1; }));
  }
  // Every result and every captured value was destroyed exactly once, off the aborted tasks.
  EXPECT_TRUE(eventually([&] { return s->live.load() == 0; })) << s->live.load();
  EXPECT_EQ(s->resumed.load(), 0);
}

TEST(SpawnBlocking, AnAbortThatArrivesWhileTheFinishedWorkIsHandedBackDropsTheResult) {
  Runtime rt({.workers = 1});
  auto s = std::make_shared<Shared>();
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    std::promise<void> release_work;
    std::promise<void> release_worker;
    auto task = rt.spawn(wait_for_gated_work(s, release_work.get_future().share()));
    ASSERT_TRUE(eventually([&] { return s->entered.load() == i + 1; }));
    auto holder = rt.spawn(hold_the_worker(s, release_worker.get_future().share()));
    ASSERT_TRUE(eventually([&] { return s->holding.load() == i + 1; }));
    // Both queue on the task's strand in this order: the abort, then the finished work.
    task.abort();
    release_work.set_value();
    // Only the result is left once the pool job (and the capture it held) is gone.
    ASSERT_TRUE(eventually([&] { return s->done.load() == i + 1 && s->live.load() == 1; }));
    release_worker.set_value();
    auto result = task.blocking_join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), JoinError::aborted);
    ASSERT_TRUE(holder.blocking_join().has_value());
    ASSERT_TRUE(eventually([&] { return s->live.load() == 0; })) << s->live.load();
  }
  EXPECT_EQ(s->resumed.load(), 0);
}

TEST(SpawnBlocking, AnAbortRacingTheEndOfTheWorkGivesTheValueOrAnAbortAndNothingElse) {
  Runtime rt({.workers = 2});
  auto s = std::make_shared<Shared>();
  constexpr int kRounds = 1000;
  int values = 0;
  int aborts = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Varying the work's tail moves the abort across its return, the hand-over and the resume.
    auto task = rt.spawn(wait_for_quick_work(s, (i % 8) * 64));
    while (s->entered.load() <= i) std::this_thread::yield();
    task.abort();
    auto result = task.blocking_join();
    if (result) {
      EXPECT_EQ(*result, 42);
      ++values;
    } else {
      EXPECT_EQ(result.error(), JoinError::aborted);
      ++aborts;
    }
    // The handle goes here, while the pool may still be finishing the work.
  }
  EXPECT_EQ(values + aborts, kRounds);
  EXPECT_EQ(s->resumed.load(), values);
  ASSERT_TRUE(eventually([&] { return s->done.load() == kRounds; }));
  EXPECT_TRUE(eventually([&] { return s->live.load() == 0; })) << s->live.load();
}

}  // namespace
}  // namespace vorla::runtime
