#pragma once
// The server clock: one synchronisation (a server time and the local instant it held), the clock
// task that announces every whole second, and the single deadline timer with its stored step.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "error/result.hpp"
#include "json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/time/clock_math.hpp"

namespace vorla::services::time {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::services::time";
inline constexpr std::string_view UPDATE_TIME_EVENT = "update_time";

// A step to run once at a deadline; it handles and logs its own failures.
using ScheduledWork = std::function<runtime::awaitable<void>()>;
// Sends an event to every window.
using EmitAll = std::function<void(std::string_view event, const json::Value& payload)>;

// The local monotonic counter (the runtime's clock, replaceable in tests).
Monotonic::time_point monotonic_now();

class TimeState {
 public:
  explicit TimeState(TimeSync sync);

  json::DateTime server_now() const;
  TimeSync sync() const;
  void replace_sync(TimeSync sync);

  // Starts the clock task unless one runs already; a running clock reads the new sync itself.
  void ensure_clock(runtime::Runtime& rt, EmitAll emit);

  // Arms the deadline timer with `work`: a waiting timer is stopped, stored work is dropped
  // unrun. The whole replacement is one critical section.
  Result<void> schedule_at(runtime::Runtime& rt, json::DateTime deadline, ScheduledWork work);
  // Stops a timer that is still waiting; stored work stays stored.
  Result<void> cancel_scheduled();
  // Runs the stored work, if any, in the caller's task and waits for it.
  runtime::awaitable<Result<void>> run_scheduled_now();
  // Stops the timer and drops the stored work (sign-out).
  void disarm();

  // For tests: a stored, not yet taken step.
  bool has_scheduled_work() const;

 private:
  struct SyncSlot {
    mutable std::mutex mutex;
    TimeSync value;
  };
  struct TaskSlot {
    std::mutex mutex;
    runtime::JoinHandle<void> handle;
  };
  struct RunSlot {
    mutable std::mutex mutex;
    std::optional<ScheduledWork> work;
    uint64_t generation = 0;  // which arming stored `work`
  };

  static runtime::awaitable<void> clock_task(std::shared_ptr<SyncSlot> sync, EmitAll emit);
  static runtime::awaitable<void> run_at_server_time(runtime::Runtime* rt, std::shared_ptr<SyncSlot> sync,
                                                     std::shared_ptr<RunSlot> slot, json::DateTime deadline,
                                                     uint64_t generation);

  std::shared_ptr<SyncSlot> sync_ = std::make_shared<SyncSlot>();
  std::shared_ptr<TaskSlot> clock_task_ = std::make_shared<TaskSlot>();
  std::shared_ptr<TaskSlot> deadline_task_ = std::make_shared<TaskSlot>();
  std::shared_ptr<RunSlot> scheduled_run_ = std::make_shared<RunSlot>();
  std::mutex arm_mutex_;
};

// Owns the step for as long as its coroutine runs.
runtime::awaitable<void> run_owned(ScheduledWork work);

}  // namespace vorla::services::time
