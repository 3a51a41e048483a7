#include "services/time/time_state.hpp"

#include "platform/runtime/clock.hpp"

namespace vorla::services::time {

Monotonic::time_point monotonic_now() { return runtime::clock()->steady_now(); }

runtime::awaitable<void> run_owned(ScheduledWork work) { co_await work(); }

TimeState::TimeState(TimeSync sync) { sync_->value = sync; }

json::DateTime TimeState::server_now() const { return server_time_at(sync(), monotonic_now()); }

TimeSync TimeState::sync() const {
  std::lock_guard lock(sync_->mutex);
  return sync_->value;
}

void TimeState::replace_sync(TimeSync sync) {
  std::lock_guard lock(sync_->mutex);
  sync_->value = sync;
}

void TimeState::ensure_clock(runtime::Runtime& rt, EmitAll emit) {
  std::lock_guard lock(clock_task_->mutex);
  if (clock_task_->handle) return;
  clock_task_->handle = rt.spawn(clock_task(sync_, std::move(emit)));
}

runtime::awaitable<void> TimeState::clock_task(std::shared_ptr<SyncSlot> sync, EmitAll emit) {
  auto now_at = [&sync](Monotonic::time_point at) {
    TimeSync copy;
    {
      std::lock_guard lock(sync->mutex);
      copy = sync->value;
    }
    return server_time_at(copy, at);
  };
  for (;;) {
    // The wait is counted from the instant the time was read: counted from earlier, a slow
    // reading would wake the clock before the next second and announce one second twice.
    auto read_at = monotonic_now();
    auto wait = clock_wait(now_at(read_at));
    auto left = read_at + wait - monotonic_now();
    if (left > Monotonic::duration::zero()) co_await runtime::sleep(left);
    emit(UPDATE_TIME_EVENT, json::Value(json::format_date_time(now_at(monotonic_now()))));
  }
}

Result<void> TimeState::schedule_at(runtime::Runtime& rt, json::DateTime deadline, ScheduledWork work) {
  // Concurrent armings would each start a timer; only one may survive.
  std::lock_guard arm(arm_mutex_);
  {
    std::lock_guard lock(deadline_task_->mutex);
    auto old = std::move(deadline_task_->handle);
    if (old) old.abort();
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(scheduled_run_->mutex);
    scheduled_run_->work = std::move(work);
    generation = ++scheduled_run_->generation;
  }
  auto handle = rt.spawn(run_at_server_time(&rt, sync_, scheduled_run_, deadline, generation));
  {
    std::lock_guard lock(deadline_task_->mutex);
    deadline_task_->handle = std::move(handle);
  }
  return {};
}

runtime::awaitable<void> TimeState::run_at_server_time(runtime::Runtime* rt, std::shared_ptr<SyncSlot> sync,
                                                       std::shared_ptr<RunSlot> slot, json::DateTime deadline,
                                                       uint64_t generation) {
  for (;;) {
    TimeSync copy;
    {
      std::lock_guard lock(sync->mutex);
      copy = sync->value;
    }
    auto now = server_time_at(copy, monotonic_now());
    if (now >= deadline) {
      std::optional<ScheduledWork> work;
      {
        std::lock_guard lock(slot->mutex);
        // Work stored by a later arming is not this timer's to run.
        if (slot->work && slot->generation == generation) {
          work = std::move(slot->work);
          slot->work.reset();
        }
      }
      // The step runs as a task of its own, so stopping or re-arming this timer (even from
      // inside the step) cannot cut it short.
      if (work) rt->spawn(run_owned(std::move(*work))).detach();
      co_return;
    }
    co_await runtime::sleep(deadline_sleep(now, deadline));
  }
}

Result<void> TimeState::cancel_scheduled() {
  std::lock_guard arm(arm_mutex_);
  std::lock_guard lock(deadline_task_->mutex);
  auto old = std::move(deadline_task_->handle);
  if (old) old.abort();
  return {};
}

runtime::awaitable<Result<void>> TimeState::run_scheduled_now() {
  std::optional<ScheduledWork> work;
  {
    std::lock_guard lock(scheduled_run_->mutex);
    work = std::move(scheduled_run_->work);
    scheduled_run_->work.reset();
  }
  if (work) co_await run_owned(std::move(*work));
  co_return Result<void>{};
}

void TimeState::disarm() {
  std::lock_guard arm(arm_mutex_);
  {
    std::lock_guard lock(deadline_task_->mutex);
    auto old = std::move(deadline_task_->handle);
    if (old) old.abort();
  }
  std::lock_guard lock(scheduled_run_->mutex);
  scheduled_run_->work.reset();
}

bool TimeState::has_scheduled_work() const {
  std::lock_guard lock(scheduled_run_->mutex);
  return scheduled_run_->work.has_value();
}

}  // namespace vorla::services::time
