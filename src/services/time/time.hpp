#pragma once
// The server clock as an application state: synchronisation at start-up and on resume, the
// server's current time, the clock events and the deadline timer.

#include <functional>
#include <string>

#include "core/app.hpp"
#include "services/time/time_state.hpp"

namespace vorla::services::time {

inline constexpr std::string_view RESUME_LOG_TARGET = "vorla_contest_engine_lib";

// GET /time: the server's time and the local instant it held (the midpoint rule).
runtime::awaitable<Result<TimeSync>> request_server_time(core::App app);

// Synchronises; the first success registers TimeState and starts the clock task.
runtime::awaitable<Result<void>> refresh_server_time(core::App app);

// The start-up dialog when the server's time cannot be had.
struct ConnectFailureDialog {
  std::string title = "연결 실패";
  std::string message = "현재 서버에 연결할 수 없습니다. 대회 기간이 아니거나, 인터넷 연결이 불안정할 수 있습니다.";
  std::string retry_label = "다시 시도";
  std::string quit_label = "종료";
};
// Shows the dialog and blocks until it is answered: true for the retry button.
using AskRetry = std::function<bool(const ConnectFailureDialog&)>;
// Ends the process at once with the code.
using ExitNow = std::function<void(int code)>;

// Start-up synchronisation, blocking the calling (main) thread while the event loop keeps
// running. True once synchronised. On failure: the error is logged, the dialog asked; retry
// restarts the application, anything else exits with code 0 (request_exit, then exit_now).
// False is returned only when those calls return (test ports).
bool sync_server_time(const core::App& app, const AskRetry& ask, const ExitNow& exit_now);

// On the run event Resumed: synchronise again; a failure is only logged.
runtime::awaitable<void> refetch_time_on_resume(core::App app);

// Needs TimeState (after start-up); before it, the machine's UTC time.
json::DateTime server_now(const core::App& app);

Result<void> schedule_at_server_time(const core::App& app, json::DateTime deadline, ScheduledWork work);
// Both succeed, doing nothing, when no TimeState exists.
Result<void> cancel_scheduled_run(const core::App& app);
runtime::awaitable<Result<void>> run_scheduled_now(core::App app);
// Stops the timer and drops its stored step (sign-out), so no later session inherits it.
void disarm_scheduled_run(const core::App& app);

// Command "get_time": the server's time as RFC 3339 text in UTC.
std::string get_time(const core::App& app);

}  // namespace vorla::services::time
