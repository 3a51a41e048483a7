#pragma once
// The shared asynchronous runtime: one io_context run by a few worker threads. Tasks are C++20
// coroutines (boost::asio::awaitable); each spawned task runs on a strand of its own, is owned
// through its JoinHandle and is stopped by aborting that handle (cooperatively: the task is
// cancelled at its next suspension). Dropping the handle lets the task run on, detached.
//
// With g++ 12, build capturing lambdas and other non-trivial temporaries outside a co_await
// expression (name the awaitable first): the compiler may destroy such temporaries twice.

#include "platform/runtime/detail/park.hpp"
#include "platform/runtime/sync.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorla::runtime {

using Executor = boost::asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;

enum class JoinError { aborted, failed };
template<class T>
using JoinResult = std::expected<T, JoinError>;

// Where a failed detached task is reported (once, at error level). The application points this
// at its logger; the default writes to standard error.
void set_task_failure_reporter(std::function<void(std::string_view)> reporter);
void report_task_failure(std::string_view text);

namespace detail {

template<class T>
struct Stored {
  using type = T;
};
template<>
struct Stored<void> {
  using type = std::monostate;
};

class TaskCoreBase {
 public:
  enum class Status { running, done, aborted, failed };

  explicit TaskCoreBase(boost::asio::strand<boost::asio::io_context::executor_type> s) : strand(std::move(s)) {}

  void request_abort(const std::shared_ptr<TaskCoreBase>& self);
  void finish_with_exception(std::exception_ptr e);
  void finish_done();
  void drop_handle();
  bool is_finished() const;
  Status wait_blocking();
  Status status() const;
  // Completes once the task has ended. Not a coroutine: the wait itself.
  static awaitable<bool> wait_async(const std::shared_ptr<TaskCoreBase>& self);

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::cancellation_signal signal;  // emitted only on the strand

 protected:
  void wake_all_locked();

  mutable std::mutex m_;
  std::condition_variable cv_;
  Status status_ = Status::running;
  bool abort_requested_ = false;
  bool handle_dropped_ = false;
  bool outcome_seen_ = false;
  std::string failure_;
  std::deque<WaiterPtr<bool>> joiners_;
};

template<class T>
class TaskCore : public TaskCoreBase {
 public:
  using TaskCoreBase::TaskCoreBase;
  std::optional<typename Stored<T>::type> value;  // written before finish_done()

  JoinResult<T> take(Status st) {
    std::lock_guard lk(m_);
    outcome_seen_ = true;
    if (st == Status::aborted) return std::unexpected(JoinError::aborted);
    if (st == Status::failed || !value) return std::unexpected(JoinError::failed);
    if constexpr (std::is_void_v<T>) {
      value.reset();
      return {};
    } else {
      T v = std::move(*value);
      value.reset();
      return v;
    }
  }
};

template<class T>
awaitable<void> run_task(std::shared_ptr<TaskCore<T>> core, awaitable<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      core->value.emplace();
    } else {
      core->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    core->finish_with_exception(std::current_exception());
    co_return;
  }
  core->finish_done();
}

template<class T>
awaitable<void> fulfil(std::shared_ptr<std::promise<T>> promise, awaitable<T> task) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) promise->set_exception(failure);
}

}  // namespace detail

// Sees a spawned task end without owning it: the task's handle stays with its owner.
class TaskWatch {
 public:
  TaskWatch() = default;
  explicit TaskWatch(std::shared_ptr<detail::TaskCoreBase> core) : core_(std::move(core)) {}

  bool is_finished() const { return !core_ || core_->is_finished(); }
  // The watched task is the one running on `here` (the caller's executor): a task never waits
  // for its own end.
  bool runs_on(const Executor& here) const { return core_ && here == Executor(core_->strand); }
  // Completes once the task has ended. The watch itself need not outlive the wait.
  awaitable<void> ended() const { return wait_end(core_); }

 private:
  static awaitable<void> wait_end(std::shared_ptr<detail::TaskCoreBase> core) {
    if (!core) co_return;
    co_await detail::TaskCoreBase::wait_async(core);
  }

  std::shared_ptr<detail::TaskCoreBase> core_;
};

// Owner of a spawned task. Not copyable; dropping it detaches the task.
template<class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskCore<T>> core) : core_(std::move(core)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      detach();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { detach(); }

  explicit operator bool() const { return core_ != nullptr; }

  // Cancels the task at its next suspension; nothing once it has finished.
  void abort() const {
    if (core_) core_->request_abort(core_);
  }
  bool is_finished() const { return !core_ || core_->is_finished(); }
  TaskWatch watch() const { return TaskWatch(core_); }

  // The task's value, or aborted / failed. The value moves to the first caller that gets it.
  awaitable<JoinResult<T>> join() {
    std::shared_ptr<detail::TaskCore<T>> core = core_;
    if (!core) co_return std::unexpected(JoinError::failed);
    std::shared_ptr<detail::TaskCoreBase> base = core;
    co_await detail::TaskCoreBase::wait_async(base);
    co_return core->take(core->status());
  }

  // Blocks the calling thread until the task ends. Never call it on a runtime worker thread.
  JoinResult<T> blocking_join() {
    auto core = core_;
    if (!core) return std::unexpected(JoinError::failed);
    auto st = core->wait_blocking();
    return core->take(st);
  }

  // Lets the task run on without an owner.
  void detach() {
    if (auto c = std::move(core_)) c->drop_handle();
  }

 private:
  std::shared_ptr<detail::TaskCore<T>> core_;
};

struct RuntimeOptions {
  std::size_t workers = 4;
};

// How long a shutting-down runtime waits for blocking work that will hand it a result.
inline constexpr std::chrono::seconds BLOCKING_SHUTDOWN_LIMIT{60};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use and never destroyed.
  static Runtime& global();

  boost::asio::io_context& io() { return io_; }
  Executor executor() { return io_.get_executor(); }

  template<class T>
  JoinHandle<T> spawn(awaitable<T> task) {
    auto strand = boost::asio::make_strand(io_);
    auto core = std::make_shared<detail::TaskCore<T>>(strand);
    boost::asio::co_spawn(strand, detail::run_task<T>(core, std::move(task)),
                          boost::asio::bind_cancellation_slot(core->signal.slot(), [core](std::exception_ptr) {}));
    return JoinHandle<T>(core);
  }

  // Stops the workers; pending tasks are dropped. Called by the destructor.
  void shutdown();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Spawns on the process-wide runtime.
template<class T>
JoinHandle<T> spawn(awaitable<T> task) {
  return Runtime::global().spawn(std::move(task));
}

// Runs the task and hands its outcome to a future (a thrown exception is rethrown by get()),
// for a thread outside the runtime that blocks on it, such as the main thread's block_on.
template<class T>
std::future<T> spawn_future(Runtime& rt, awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  rt.spawn(detail::fulfil<T>(std::move(promise), std::move(task))).detach();
  return future;
}

awaitable<void> sleep(Duration d);

struct TimedOut {};
template<class T>
using TimeoutResult = std::expected<T, TimedOut>;

namespace detail {

// Who ended a timed wait early: the first to act is the one that counts.
enum class Canceller { none, deadline, caller };

// Shared with the timer's handler, which may run after the wait has returned.
struct TimedRace {
  explicit TimedRace(const Executor& ex) : timer(ex) {}
  boost::asio::steady_timer timer;
  boost::asio::cancellation_signal signal;  // reaches the operation
  Canceller canceller = Canceller::none;    // on the task's strand only, as is `settled`
  bool settled = false;                     // the operation has returned
};

// Marks the race settled the moment the operation returns, before anything else can run.
template<class T>
awaitable<T> settle_after(awaitable<T> op, std::shared_ptr<TimedRace> race) {
  struct Settle {
    TimedRace* race;
    ~Settle() { race->settled = true; }
  } settle{race.get()};
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
  } else {
    co_return co_await std::move(op);
  }
}

}  // namespace detail

// Races a deadline against the wait, which runs on the caller's strand: the deadline or the
// caller's cancellation cancels it. The outcome is TimedOut exactly when the deadline acted
// first, whatever the wait then returns (a cancelled write may still report success), and the
// caller's cancellation stays a cancellation. A wait that ends first returns at once: its timer
// is cancelled, never waited for. For channel and lock waits.
template<class T>
awaitable<TimeoutResult<T>> with_timeout(Duration d, awaitable<T> op) {
  using detail::Canceller;
  auto ex = co_await boost::asio::this_coro::executor;
  auto race = std::make_shared<detail::TimedRace>(ex);
  race->timer.expires_after(d);
  auto on_deadline = [race](const boost::system::error_code& ec) {
    if (ec || race->settled || race->canceller != Canceller::none) return;
    race->canceller = Canceller::deadline;
    race->signal.emit(boost::asio::cancellation_type::terminal);
  };
  race->timer.async_wait(std::move(on_deadline));
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  auto slot = cs.slot();
  if (slot.is_connected()) {
    auto on_cancel = [race](boost::asio::cancellation_type type) {
      if (race->settled) return;
      if (race->canceller == Canceller::none) race->canceller = Canceller::caller;
      race->signal.emit(type);
    };
    slot.assign(std::move(on_cancel));
  }
  auto token = boost::asio::bind_cancellation_slot(race->signal.slot(), boost::asio::use_awaitable);
  std::exception_ptr failure;
  std::optional<typename detail::Stored<T>::type> value;
  try {
    auto spawned = boost::asio::co_spawn(ex, detail::settle_after<T>(std::move(op), race), token);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(spawned);
      value.emplace();
    } else {
      value.emplace(co_await std::move(spawned));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  race->settled = true;
  race->timer.cancel();
  if (slot.is_connected()) slot.clear();
  if (race->canceller == Canceller::deadline) co_return std::unexpected(TimedOut{});
  if (race->canceller == Canceller::caller && !failure)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (failure) std::rethrow_exception(failure);
  if constexpr (std::is_void_v<T>) {
    co_return TimeoutResult<void>();
  } else {
    co_return std::move(*value);
  }
}

// The pool for blocking work (file I/O, keyring, archives), shared by the process.
boost::asio::thread_pool& blocking_pool();

namespace detail {

// Blocking jobs whose result has not yet been handed to its task's executor. A runtime that
// shuts down waits for them, so no completion is posted into an executor that is being destroyed.
void blocking_job_started();
void blocking_job_finished();
bool wait_blocking_jobs(std::chrono::steady_clock::duration limit);

// What blocking work produced: its value or its exception. Boxed, so that results need not be
// assignable; empty when the wait was aborted.
template<class R>
using BlockingOutcome = std::unique_ptr<std::variant<typename Stored<R>::type, std::exception_ptr>>;

// Meeting point of the pool thread and the parked task; the only state both touch.
template<class R>
struct BlockingSlot {
  std::mutex m;
  WaiterPtr<BlockingOutcome<R>> waiter;  // empty once finished or withdrawn by an abort
};

// Not a coroutine (see the g++ 12 note above). The pool thread never touches the task: it
// finishes the parked waiter under the slot's lock, or finds it withdrawn and drops the result.
template<class R, class F>
awaitable<BlockingOutcome<R>> run_on_pool(F fn) {
  using Out = BlockingOutcome<R>;
  auto slot = std::make_shared<BlockingSlot<R>>();
  std::weak_ptr<BlockingSlot<R>> weak = slot;
  return park<Out>(
      boost::asio::use_awaitable,
      // Moves everything into the pool job: the slot holds the waiter, which holds the task, so
      // the initiation must not keep the slot while the task is parked.
      [slot = std::move(slot), fn = std::move(fn)](WaiterPtr<Out> w) mutable {
        {
          std::lock_guard lk(slot->m);
          slot->waiter = std::move(w);
        }
        blocking_job_started();
        boost::asio::post(blocking_pool(), [slot = std::move(slot), fn = std::move(fn)]() mutable {
          using Variant = typename Out::element_type;
          Out out;
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              out = std::make_unique<Variant>(std::in_place_index<0>);
            } else {
              out = std::make_unique<Variant>(std::in_place_index<0>, fn());
            }
          } catch (...) {
            out = std::make_unique<Variant>(std::in_place_index<1>, std::current_exception());
          }
          {
            std::lock_guard lk(slot->m);
            if (auto w = std::move(slot->waiter)) w->finish({}, std::move(out));
          }
          blocking_job_finished();
        });
      },
      [weak](const WaiterPtr<Out>& w) {
        auto slot = weak.lock();
        if (!slot) return false;
        std::lock_guard lk(slot->m);
        if (w->finished() || slot->waiter != w) return false;
        slot->waiter.reset();
        w->finish(boost::asio::error::operation_aborted, Out());
        return true;
      },
      [](Out) {});  // finished just before the abort reached the task: dropped all the same
}

}  // namespace detail

// Runs fn on the blocking pool and resumes the caller with its result (or its exception).
// Aborting the caller while it waits ends it at once; fn runs on to the end and its result is
// dropped.
template<class F>
auto spawn_blocking(F fn) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto op = detail::run_on_pool<R>(std::move(fn));
  detail::BlockingOutcome<R> out = co_await std::move(op);
  // An empty outcome comes only with operation_aborted, which the wait has thrown already.
  if (!out) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (out->index() == 1) std::rethrow_exception(std::get<1>(std::move(*out)));
  if constexpr (!std::is_void_v<R>) co_return std::get<0>(std::move(*out));
}

}  // namespace vorla::runtime
