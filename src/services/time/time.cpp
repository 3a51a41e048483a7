/*
 * Binds the server clock to the application. A GET /time yields a sync, which is stored in a
 * TimeState that is registered on the first success and then keeps the clock task announcing
 * seconds. The remaining functions look that state up and forward to it, and fall back or succeed
 * quietly while it is absent. Start-up synchronisation runs the same refresh as resume, but blocks
 * the main thread until the task finishes.
 */
#include "services/time/time.hpp"

#include <chrono>

#include "log/log.hpp"
#include "models/data/user.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/main_thread.hpp"
#include "services/auth/api.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::time {

using error::AppError;

runtime::awaitable<Result<TimeSync>> request_server_time(core::App app) {
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Read before the request is built; the counter pair below measures the same span.
  const auto t0 = monotonic_now();
  const auto sent = std::chrono::steady_clock::now();
  auto sending = auth::send_api(*state, http::HttpMethod::GET, std::string("/time"));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // The half round trip as measured by `steady_clock`: a head arriving 80 ms after sending gives
  // 40 ms, so the sync is placed at `t0` plus 40 ms.
  const auto half = midpoint(sent, response->head_at) - sent;
  auto answer = utilities::read_api_response<models::TimeResponse>(auth::to_answer(std::move(*response)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return TimeSync{t0 + std::chrono::duration_cast<Monotonic::duration>(half), answer->time};
}

runtime::awaitable<Result<void>> refresh_server_time(core::App app) {
  auto sync = co_await request_server_time(app);
  if (!sync) co_return std::unexpected(std::move(sync.error()));
  auto state = app.state<TimeState>();
  // On the first success the state is built from this sync; on later ones the existing state keeps
  // its clock task and only the sync changes.
  if (!state) {
    app.manage(std::make_shared<TimeState>(*sync));
    state = app.state<TimeState>();
  }
  state->replace_sync(*sync);
  // Registered before the clock starts: the clock reads the time through the state.
  state->ensure_clock(app.runtime(), [app](std::string_view event, const json::Value& payload) {
    (void)app.emit_all(event, payload);
  });
  co_return Result<void>{};
}

bool sync_server_time(const core::App& app, const AskRetry& ask, const ExitNow& exit_now) {
  auto task = app.spawn([](core::App a) -> runtime::awaitable<Result<void>> {
    auto result = co_await refresh_server_time(a);
    // Wakes the blocked main thread so that `block_until` checks its predicate again.
    runtime::main_wakeup();
    co_return result;
  }(app));
  runtime::block_until([&task] { return task.is_finished(); });
  auto joined = task.blocking_join();
  // A join that yields nothing counts as a failure, so the dialog is still shown.
  Result<void> result = joined ? std::move(*joined)
                               : Result<void>(std::unexpected(error::message_error("time synchronisation stopped")));
  if (result) return true;

  log::error(LOG_TARGET, "failed to connect server: {}", result.error().display());
  if (ask(ConnectFailureDialog{})) {
    app.windows().restart();
  } else {
    app.windows().request_exit(0);
    exit_now(0);
  }
  return false;
}

runtime::awaitable<void> refetch_time_on_resume(core::App app) {
  auto result = co_await refresh_server_time(app);
  if (!result) log::error(RESUME_LOG_TARGET, "failed to refetch time on resume: {}", result.error().display());
}

json::DateTime server_now(const core::App& app) {
  if (auto state = app.state<TimeState>()) return state->server_now();
  auto since_epoch = runtime::clock()->system_now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch is floored here: -1.5 s gives {-2
  // s, 0.5 s}.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return json::DateTime{seconds, static_cast<uint32_t>(nanos)};
}

Result<void> schedule_at_server_time(const core::App& app, json::DateTime deadline, ScheduledWork work) {
  auto state = app.state<TimeState>();
  // Unlike cancelling, arming needs a synchronised clock and fails without one.
  if (!state) return std::unexpected(error::message_error("Server time is not synchronised"));
  return state->schedule_at(app.runtime(), deadline, std::move(work));
}

Result<void> cancel_scheduled_run(const core::App& app) {
  auto state = app.state<TimeState>();
  if (!state) return {};
  return state->cancel_scheduled();
}

runtime::awaitable<Result<void>> run_scheduled_now(core::App app) {
  auto state = app.state<TimeState>();
  // Without a clock nothing can have been armed.
  if (!state) co_return Result<void>{};
  auto ran = co_await state->run_scheduled_now();
  co_return ran;
}

void disarm_scheduled_run(const core::App& app) {
  if (auto state = app.state<TimeState>()) state->disarm();
}

// Before synchronisation this is the machine's UTC time, through `server_now`.
std::string get_time(const core::App& app) { return json::format_date_time(server_now(app)); }

}  // namespace vorla::services::time
