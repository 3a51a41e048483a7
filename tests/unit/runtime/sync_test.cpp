/*
 * Tests the runtime's AsyncMutex, Notify, oneshot channel and bounded queue, both in plain order
 * and when a waiting task is aborted. Some tests hold the only worker with block_worker, so an
 * abort and a wake-up queue up for a task in a chosen order. The TSAN-labelled tests race them
 * from another thread over hundreds of rounds. Throughout, a lock or a value must never be lost or
 * duplicated.
 */
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"
#include "unit/runtime/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

namespace vorla::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run;

// The guard g holds the lock until the coroutine ends, so each push happens while locked, and the
// next waiter is granted only after it.
awaitable<void> lock_and_record(AsyncMutex& m, std::vector<int>& order, int id) {
  auto g = co_await m.lock();
  order.push_back(id);
}

awaitable<void> lock_once(AsyncMutex& m) { auto g = co_await m.lock(); }

// If the lock is not granted within the limit, r is empty. Otherwise *r is the guard, which is
// tested and then released when the coroutine returns.
awaitable<bool> lock_within(AsyncMutex& m, Duration limit) {
  auto r = co_await with_timeout(limit, m.lock());
  co_return r.has_value() && static_cast<bool>(*r);
}

// try_lock holds the mutex so every waiter parks. The test waits for waiting() to reach i+1 before
// the next spawn, which fixes the arrival order, so after unlock the waiters must record 0 to 4.
TEST(AsyncMutex, GrantsInArrivalOrder) {
  Runtime rt({.workers = 2});
  AsyncMutex m;
  std::vector<int> order;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<JoinHandle<void>> hs;
  for (int i = 0; i < 5; ++i) {
    hs.push_back(rt.spawn(lock_and_record(m, order, i)));
    ASSERT_TRUE(eventually([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held->unlock();
  for (auto& h : hs) ASSERT_TRUE(h.blocking_join().has_value());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, AnAbortedWaiterLeavesTheQueue) {
  Runtime rt({.workers = 2});
  AsyncMutex m;
  std::vector<int> order;
  auto held = m.try_lock();
  auto first = rt.spawn(lock_and_record(m, order, 1));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  auto second = rt.spawn(lock_and_record(m, order, 2));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 2; }));
  // Aborting the first waiter takes it out of the queue at once, so waiting drops to 1 and the
  // unlock goes to the second; 1 is never recorded.
  first.abort();
  EXPECT_EQ(first.blocking_join().error(), JoinError::aborted);
  EXPECT_EQ(m.waiting(), 1u);
  held->unlock();
  EXPECT_TRUE(second.blocking_join().has_value());
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(m.is_locked());
}

constexpr int round_value() { return 1234; }

// A released sender makes recv give an empty result, which becomes -1.
awaitable<int> receive(std::shared_ptr<OneshotReceiver<int>> rx) {
  auto v = co_await rx->recv();
  co_return v.value_or(-1);
}

// Holds the only worker thread until released, so that what is posted to tasks queues up.
void block_worker(Runtime& rt, std::shared_future<void> until) {
  std::atomic<bool> running{false};
  // The coroutine lambda takes its inputs as parameters, not captures, because captures would
  // dangle once the temporary lambda object is destroyed. The caller then waits until running is
  // set, so the worker is inside u.wait before block_worker returns.
  rt.spawn([](std::atomic<bool>* r, std::shared_future<void> u) -> awaitable<void> {
      r->store(true);
      u.wait();
      co_return;
    }(&running, until))
      .detach();
  ASSERT_TRUE(eventually([&] { return running.load(); }));
}

TEST(AsyncMutex, AWaiterAbortedRightAtTheGrantPassesTheLockOn) {
  Runtime rt({.workers = 1});
  AsyncMutex m;
  std::vector<int> order;
  auto held = m.try_lock();
  auto first = rt.spawn(lock_and_record(m, order, 1));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  auto second = rt.spawn(lock_and_record(m, order, 2));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 2; }));
  std::promise<void> release;
  block_worker(rt, release.get_future().share());
  // With the worker held, the abort and then the grant from unlock queue up for the first task.
  // When the worker is freed, the aborted task must hand the granted lock to the second, giving
  // order {2} and an unlocked mutex.
  first.abort();   // queued to the first task before...
  held->unlock();  // ...the grant reaches it
  release.set_value();
  EXPECT_EQ(first.blocking_join().error(), JoinError::aborted);
  EXPECT_TRUE(second.blocking_join().has_value());
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(m.is_locked());
}

TEST(Oneshot, AReceiverAbortedRightAtTheValueLeavesItInTheChannel) {
  Runtime rt({.workers = 1});
  auto [tx, rx] = oneshot<int>();
  auto rxp = std::make_shared<OneshotReceiver<int>>(std::move(rx));
  auto h = rt.spawn(receive(rxp));  // one worker: it parks before the blocker below starts
  std::promise<void> release;
  block_worker(rt, release.get_future().share());
  // The task is already parked on recv, so send succeeds and queues behind the abort. The aborted
  // task must put the value back, where try_recv finds 5.
  h.abort();
  EXPECT_TRUE(tx.send(5));
  release.set_value();
  EXPECT_EQ(h.blocking_join().error(), JoinError::aborted);
  auto left = rxp->try_recv();
  ASSERT_TRUE(left && left->has_value());
  EXPECT_EQ(**left, 5);
}

// TSAN: the release and the abort race; the lock must never be lost.
TEST(AsyncMutex, AbortRacingTheGrantNeverLosesTheLock) {
  Runtime rt({.workers = 4});
  for (int round = 0; round < 300; ++round) {
    AsyncMutex m;
    auto held = m.try_lock();
    auto waiter = rt.spawn(lock_once(m));
    ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
    // The unlock on another thread races the abort. Whichever wins, a fresh lock within 60 s must
    // succeed, because the lock is either never granted to the waiter or passed on by it.
    std::thread releaser([&] { held->unlock(); });
    waiter.abort();
    releaser.join();
    (void)waiter.blocking_join();  // either outcome is fine
    ASSERT_TRUE(run(rt, lock_within(m, std::chrono::duration_cast<Duration>(60s)))) << "round " << round;
  }
}

TEST(Notify, KeepsOneSignalForALaterWaiter) {
  Runtime rt({.workers = 2});
  Notify n;
  // Two notifications leave a single permit. The first notified consumes it, so the second times
  // out after 1 ms.
  n.notify_one();
  n.notify_one();  // still only one kept
  run(rt, n.notified());
  auto second = run(rt, with_timeout(1ms, n.notified()));
  EXPECT_FALSE(second.has_value());
  // A waiter that comes first is woken directly.
  auto h = rt.spawn(n.notified());
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  n.notify_one();
  EXPECT_TRUE(h.blocking_join().has_value());
}

TEST(Oneshot, DeliversTheValueOrReportsAReleasedSender) {
  Runtime rt({.workers = 2});
  {
    auto [tx, rx] = oneshot<int>();
    auto rxp = std::make_shared<OneshotReceiver<int>>(std::move(rx));
    auto h = rt.spawn(receive(rxp));
    EXPECT_TRUE(tx.send(9));
    EXPECT_EQ(h.blocking_join().value_or(0), 9);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    { auto gone = std::move(tx); }
    auto r = run(rt, rx.recv());
    EXPECT_FALSE(r.has_value());
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

// TSAN: the value and the abort race; the value is delivered exactly once, to the task or back
// into the channel.
TEST(Oneshot, AbortRacingTheValueNeverLosesOrDuplicatesIt) {
  Runtime rt({.workers = 4});
  int to_task = 0, kept = 0;
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = oneshot<int>();
    auto rxp = std::make_shared<OneshotReceiver<int>>(std::move(rx));
    auto h = rt.spawn(receive(rxp));
    std::thread sender([tx = std::move(tx)]() mutable { tx.send(round_value()); });
    h.abort();
    sender.join();
    auto r = h.blocking_join();
    auto left = rxp->try_recv();
    bool task_got = r.has_value() && *r == round_value();
    bool channel_kept = left && left->has_value() && **left == round_value();
    // Exactly one of the two must hold each round: the value went to the task or stayed in the
    // channel, never both or neither.
    ASSERT_NE(task_got, channel_kept) << "round " << round;
    (task_got ? to_task : kept)++;
  }
  EXPECT_EQ(to_task + kept, 300);
}

// recv gives an empty result only once every sender is gone and the queue is empty, which ends the
// loop.
awaitable<std::vector<int>> drain(std::shared_ptr<QueueReceiver<int>> rx) {
  std::vector<int> got;
  while (auto v = co_await rx->recv()) got.push_back(*v);
  co_return got;
}

// send_one returns nullopt when the value is admitted, and the value itself when it is refused.
awaitable<std::optional<int>> send_one(QueueSender<int> tx, int v) {
  auto r = co_await tx.send(v);
  if (r) co_return std::nullopt;
  co_return r.error();  // the value came back
}

TEST(BoundedQueue, SendWaitsWhileFullAndOrderIsKept) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = bounded_queue<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  // With capacity 2 the third try_send fails as full. A spawned send then blocks until try_recv
  // takes 1, which frees a slot, so 3 lands behind 2.
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, TrySendError<int>::Kind::full);
  auto blocked = rt.spawn(send_one(tx, 3));
  ASSERT_TRUE(eventually([&] { return tx.blocked() == 1; }));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_FALSE(blocked.blocking_join().value().has_value());  // admitted
  { auto gone = std::move(tx); }  // last sender: the receiver ends after draining
  auto rxp = std::make_shared<QueueReceiver<int>>(std::move(rx));
  EXPECT_EQ(run(rt, drain(rxp)), (std::vector<int>{2, 3}));
}

// TSAN: closing with blocked senders fails each of them with its value back, while the reader
// still drains everything that was queued; no value is lost or duplicated.
TEST(BoundedQueue, CloseWakesBlockedSendersAndTheReaderDrains) {
  Runtime rt({.workers = 4});
  for (int round = 0; round < 20; ++round) {
    auto [tx, rx] = bounded_queue<int>(4);
    std::vector<JoinHandle<std::optional<int>>> senders;
    constexpr int kSenders = 24;
    // With capacity 4, four of the 24 senders are admitted and twenty block. After close each
    // blocked sender gets its value back, and those twenty plus the four drained must sort to 0 to
    // 23.
    for (int i = 0; i < kSenders; ++i) senders.push_back(rt.spawn(send_one(tx, i)));
    ASSERT_TRUE(eventually([&] { return tx.blocked() == kSenders - 4; }));
    std::thread closer([&rx] { rx.close(); });
    closer.join();
    std::vector<int> seen;
    for (auto& s : senders) {
      auto r = s.blocking_join();
      ASSERT_TRUE(r.has_value());
      if (*r) seen.push_back(**r);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders - 4));
    auto late = run(rt, send_one(tx, 99));
    EXPECT_EQ(late, 99);  // a closed queue refuses and returns the value
    { auto gone = std::move(tx); }
    auto rxp = std::make_shared<QueueReceiver<int>>(std::move(rx));
    auto drained = run(rt, drain(rxp));
    EXPECT_EQ(drained.size(), 4u);
    seen.insert(seen.end(), drained.begin(), drained.end());
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(kSenders);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(seen, all);
  }
}

TEST(BoundedQueue, AnAbortedBlockedSenderLeavesTheQueue) {
  Runtime rt({.workers = 2});
  // With capacity 1 the second send blocks. Aborting it leaves blocked at 0 and never enqueues 2,
  // so only 1 is read.
  auto [tx, rx] = bounded_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto h = rt.spawn(send_one(tx, 2));
  ASSERT_TRUE(eventually([&] { return tx.blocked() == 1; }));
  h.abort();
  EXPECT_EQ(h.blocking_join().error(), JoinError::aborted);
  EXPECT_EQ(tx.blocked(), 0u);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace vorla::runtime
