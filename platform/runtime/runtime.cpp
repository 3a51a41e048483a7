/*
 * Implements task cores, the worker threads and the count of blocking jobs. A task's core leaves
 * running through finish_done or finish_with_exception; either one wakes every parked joiner and
 * notifies blocking waiters under the core's mutex. A failure goes to the reporter only once the
 * handle has been dropped, whether the drop comes before or after the failure, and outcome_seen_
 * limits it to one report. Shutdown releases the work guard, stops the io_context, joins the
 * workers and then waits, up to a limit, for the blocking-job count to reach zero.
 */
#include "platform/runtime/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace vorla::runtime {

namespace {
std::mutex g_reporter_mutex;
// Never destroyed: a task of the runtime may still fail while the process exits.
std::function<void(std::string_view)>& reporter_slot() {
  static auto* r = new std::function<void(std::string_view)>();
  return *r;
}

// True only for a system_error carrying operation_aborted; any other exception or error code
// counts as a real failure.
bool is_abort_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    return err.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

void set_task_failure_reporter(std::function<void(std::string_view)> reporter) {
  std::lock_guard lk(g_reporter_mutex);
  reporter_slot() = std::move(reporter);
}

// The reporter is copied under the lock and called outside it, so a slow reporter, or one that
// calls set_task_failure_reporter, does not run under g_reporter_mutex.
void report_task_failure(std::string_view text) {
  std::function<void(std::string_view)> r;
  {
    std::lock_guard lk(g_reporter_mutex);
    r = reporter_slot();
  }
  if (r) {
    r(text);
  } else {
    // The precision argument prints exactly text.size() characters, because a string_view need not
    // be null-terminated.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

namespace detail {

void TaskCoreBase::request_abort(const std::shared_ptr<TaskCoreBase>& self) {
  {
    std::lock_guard lk(m_);
    // A second abort, or one after the task has ended, does nothing, so each task gets at most one
    // posted signal.
    if (status_ != Status::running || abort_requested_) return;
    abort_requested_ = true;
  }
  // The signal belongs to the task's strand.
  boost::asio::post(strand, [self] {
    // Checked again on the strand because the task may finish between the post and this handler;
    // capturing self keeps the core alive until then.
    if (!self->is_finished()) self->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

void TaskCoreBase::wake_all_locked() {
  while (!joiners_.empty()) {
    auto w = std::move(joiners_.front());
    joiners_.pop_front();
    w->finish({}, true);
  }
  cv_.notify_all();
}

void TaskCoreBase::finish_done() {
  std::lock_guard lk(m_);
  status_ = Status::done;
  wake_all_locked();
}

void TaskCoreBase::finish_with_exception(std::exception_ptr e) {
  std::string report;
  {
    std::lock_guard lk(m_);
    // An operation_aborted exception counts as aborted only if an abort was requested; the same
    // error arising any other way is a failure.
    if (abort_requested_ && is_abort_exception(e)) {
      status_ = Status::aborted;
    } else {
      status_ = Status::failed;
      failure_ = describe(e);
      if (handle_dropped_) {
        outcome_seen_ = true;
        report = failure_;
      }
    }
    wake_all_locked();
  }
  // Reported after m_ is released, so the reporter never runs under the core's lock.
  if (!report.empty()) report_task_failure("Task failed: " + report);
}

void TaskCoreBase::drop_handle() {
  std::string report;
  {
    std::lock_guard lk(m_);
    handle_dropped_ = true;
    // Handles a handle dropped after the task has already failed; outcome_seen_ prevents a second
    // report.
    if (status_ == Status::failed && !outcome_seen_) {
      outcome_seen_ = true;
      report = failure_;
    }
  }
  if (!report.empty()) report_task_failure("Task failed: " + report);
}

bool TaskCoreBase::is_finished() const {
  std::lock_guard lk(m_);
  return status_ != Status::running;
}

TaskCoreBase::Status TaskCoreBase::wait_blocking() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return status_ != Status::running; });
  return status_;
}

TaskCoreBase::Status TaskCoreBase::status() const {
  std::lock_guard lk(m_);
  return status_;
}

awaitable<bool> TaskCoreBase::wait_async(const std::shared_ptr<TaskCoreBase>& self) {
  std::weak_ptr<TaskCoreBase> weak = self;
  auto core = self;
  return park<bool>(
      boost::asio::use_awaitable,
      [raw = core.get()](WaiterPtr<bool> w) {
        auto* core = raw;
        std::lock_guard lk(core->m_);
        if (core->status_ != Status::running) {
          w->finish({}, true);
        } else {
          core->joiners_.push_back(std::move(w));
        }
      },
      [weak](const WaiterPtr<bool>& w) {
        auto c = weak.lock();
        // Once the core is gone, its joiners queue is gone too, so there is nothing to withdraw.
        if (!c) return false;
        std::lock_guard lk(c->m_);
        // A waiter already woken by wake_all_locked cannot be withdrawn; the cancellation then has
        // no effect.
        if (w->finished()) return false;
        auto it = std::find(c->joiners_.begin(), c->joiners_.end(), w);
        if (it == c->joiners_.end()) return false;
        c->joiners_.erase(it);
        w->finish(boost::asio::error::operation_aborted, false);
        return true;
      },
      nullptr);
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options) : work_(boost::asio::make_work_guard(io_)) {
  // A workers value of 0 is raised to 1, so io_.run() always has at least one thread.
  std::size_t n = std::max<std::size_t>(1, options.workers);
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // Resetting the guard and stopping makes each run() return even with handlers still queued;
  // those handlers are dropped.
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // called from one of our own workers: it ends when its run() returns
    } else {
      t.join();
    }
  }
  threads_.clear();
  // Blocking work still running hands its result to this runtime's executor when it ends; the
  // executor must outlive that hand-over. (Blocking calls are bounded: requests time out.)
  detail::wait_blocking_jobs(BLOCKING_SHUTDOWN_LIMIT);
}

namespace detail {
namespace {
struct BlockingJobs {
  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0;
};
BlockingJobs& blocking_jobs() {
  static auto* jobs = new BlockingJobs();
  return *jobs;
}
}  // namespace

void blocking_job_started() {
  auto& jobs = blocking_jobs();
  std::lock_guard lk(jobs.m);
  ++jobs.running;
}

void blocking_job_finished() {
  auto& jobs = blocking_jobs();
  {
    std::lock_guard lk(jobs.m);
    // Must pair with an earlier blocking_job_started, or running underflows.
    --jobs.running;
  }
  jobs.cv.notify_all();
}

bool wait_blocking_jobs(std::chrono::steady_clock::duration limit) {
  auto& jobs = blocking_jobs();
  std::unique_lock lk(jobs.m);
  // True if the count reached zero within the limit, false if the limit ran out first.
  return jobs.cv.wait_for(lk, limit, [&] { return jobs.running == 0; });
}
}  // namespace detail

Runtime& Runtime::global() {
  static Runtime* rt = new Runtime();
  return *rt;
}

awaitable<void> sleep(Duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::thread_pool& blocking_pool() {
  // Always 16 threads, independent of RuntimeOptions::workers.
  static auto* pool = new boost::asio::thread_pool(16);
  return *pool;
}

}  // namespace vorla::runtime
