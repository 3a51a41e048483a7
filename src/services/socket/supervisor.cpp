#include "services/socket/supervisor.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::socket {

namespace {

std::shared_ptr<SupervisorState> supervisor_state(const core::App& app) {
  init_supervisor_state(app);
  return app.state<SupervisorState>();
}

// Until the task has ended or the deadline has come: false for the deadline.
runtime::awaitable<bool> ended_by(runtime::TaskWatch task, std::chrono::steady_clock::time_point deadline) {
  if (task.is_finished()) co_return true;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= runtime::Duration::zero()) co_return false;
  auto waiting = runtime::with_timeout(left, task.ended());
  auto ended = co_await std::move(waiting);
  co_return ended.has_value();
}

runtime::awaitable<void> delete_stored_token(core::App app) {
  auto state = auth::http_state(app);
  if (!state || !(*state)->store) co_return;
  auto store = (*state)->store;
  auto remove = [store] { return auth::remove_token(*store); };
  auto removing = runtime::spawn_blocking(std::move(remove));
  (void)co_await std::move(removing);
}

// The candidate's answer "log out and quit": the token goes (a failure changes nothing), then
// the process ends with code 0.
runtime::awaitable<void> log_out_and_quit(core::App app, std::shared_ptr<SocketState> state) {
  LiveTask live(state);
  auto deleting = delete_stored_token(app);
  co_await std::move(deleting);
  if (state->ports.exit_process) {
    state->ports.exit_process(0);
  } else {
    app.windows().request_exit(0);
    std::_Exit(0);
  }
}

// Ends once the supervisor has fired or dropped its signal.
runtime::awaitable<void> first_connection(runtime::OneshotReceiver<bool> connected) {
  auto receiving = connected.recv();
  (void)co_await std::move(receiving);
}

}  // namespace

void init_supervisor_state(const core::App& app) {
  if (!app.state<SupervisorState>()) (void)app.manage(std::make_shared<SupervisorState>());
}

runtime::awaitable<void> start_supervisor(core::App app) {
  auto state = socket_state(app);
  if (!state) {
    log::error(LOG_TARGET, "Socket state is missing; the live connection cannot start.");
    co_return;
  }
  auto supervisor = supervisor_state(app);
  runtime::TaskWatch first;
  bool started = false;
  {
    auto guard = co_await supervisor->supervisor_mutex.lock();
    if (supervisor->supervisor_task) {
      log::info(LOG_TARGET, "Socket supervisor is already running.");
    } else {
      auto channel = runtime::oneshot<bool>();
      auto flag = std::make_shared<std::atomic<bool>>(false);
      supervisor->stop_flag = flag;
      supervisor->supervisor_task = app.spawn(run_supervisor(app, std::move(channel.first), flag));
      // Fired by the first connection, or closed when the supervisor ends without one.
      supervisor->first_connection = app.spawn(first_connection(std::move(channel.second))).watch();
      started = true;
    }
    first = supervisor->first_connection;
  }
  // Outside the slot: a sign-out or the exit during an outage stops the retries at once.
  auto waiting = first.ended();
  co_await std::move(waiting);
  if (started) log::info(LOG_TARGET, "Socket supervisor started.");
}

runtime::awaitable<Result<void>> stop_supervisor(core::App app) {
  auto state = socket_state(app);
  if (!state) co_return Result<void>{};
  auto supervisor = supervisor_state(app);
  auto guard = co_await supervisor->supervisor_mutex.lock();
  // Never waits for the task it runs in (a removal stops the connection from its event pump).
  const runtime::Executor here = co_await boost::asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + state->timings.stop_wait;
  std::size_t running = 0;
  // Before the connection closes: its event pump then drops what it still holds.
  ++state->stops;
  std::optional<runtime::JoinHandle<void>> handle = std::move(supervisor->supervisor_task);
  supervisor->supervisor_task.reset();
  // Nothing of a stopped supervisor stays referenced (a task's record holds the runtime's executor).
  supervisor->first_connection = runtime::TaskWatch();
  if (handle) {
    if (supervisor->stop_flag) supervisor->stop_flag->store(true);
    supervisor->stop_flag.reset();
    handle->abort();
    (void)app.emit_all("socket_connection", json::Value(false));
    log::info(LOG_TARGET, "Socket supervisor stopped.");
    // Its end first: an attempt under way then has either published its connection, which the
    // drop below closes, or given it up. Nothing of it runs on after the stop (after a sign-out).
    if (auto task = handle->watch(); !task.runs_on(here)) {
      auto ending = ended_by(std::move(task), deadline);
      if (!co_await std::move(ending)) ++running;
    }
  }
  // A quit the candidate chose goes on to the process's end: the stop's caller does not go on
  // meanwhile, but only within the same bound.
  runtime::TaskWatch quitting;
  {
    std::lock_guard lock(supervisor->quit_mutex);
    quitting = std::exchange(supervisor->quitting, runtime::TaskWatch());
  }
  if (!quitting.is_finished() && !quitting.runs_on(here)) {
    auto ending = ended_by(std::move(quitting), deadline);
    if (!co_await std::move(ending)) ++running;
  }
  auto dropping = drop_connection(state);
  auto dropped = co_await std::move(dropping);
  if (dropped) {
    for (auto& task : dropped->tasks()) {
      if (task.runs_on(here)) continue;
      auto ending = ended_by(task, deadline);
      if (!co_await std::move(ending)) ++running;
    }
  }
  if (running > 0)
    log::warn(LOG_TARGET, "Socket supervisor stop: {} task(s) still running after {} ms, left to end on their own.",
              running, std::chrono::duration_cast<std::chrono::milliseconds>(state->timings.stop_wait).count());
  co_return Result<void>{};
}

runtime::awaitable<void> run_supervisor(core::App app, runtime::OneshotSender<bool> connected, StopFlag stopped) {
  auto state = socket_state(app);
  if (!state) co_return;
  LiveTask live(state);
  std::size_t failures = 0;
  // One loss per healthy period is retried at once, however young the lost connection was: an
  // ordinary drop gets its immediate retry, a server that ends every connection gets the back-off
  // from its second loss on. Given back by a connection that proved healthy and by "retry".
  bool at_once_left = true;
  for (;;) {
    // Built outside the co_await: g++ 12 destroys temporaries of an aborted co_await twice.
    auto connecting = connect_once(app, stopped);
    auto attempt = co_await std::move(connecting);
    // Stopped meanwhile: an abandoned attempt is no failure to report.
    if (stopped && stopped->load()) co_return;
    std::optional<error::AppError> failure;
    if (attempt) {
      (void)app.emit_all("socket_connection", json::Value(true));
      (void)connected.send(true);  // only the first connection finds it unused
      auto opened = std::chrono::steady_clock::now();
      auto reader_end = attempt->join();
      auto end = co_await std::move(reader_end);
      // A stop closed it: the stop has announced the end already.
      if (stopped && stopped->load()) co_return;
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket connection lost.");
      (void)app.emit_all("socket_connection", json::Value(false));
      auto dropping = drop_connection(state);
      (void)co_await std::move(dropping);
      if (std::chrono::steady_clock::now() - opened >= state->timings.healthy_connection) {
        failures = 0;
        at_once_left = true;
      }
      if (std::exchange(at_once_left, false)) continue;
      // A young loss once the immediate retry is spent counts as a failed attempt, however it
      // ended: a server that ends every connection, even with a clean close, meets the back-off.
      std::string broke = end ? end->failure.value_or("closed by the server") : "its reader failed";
      failure = error::message_error("WebSocket connection failed: " + broke);
    } else {
      failure = std::move(attempt.error());
    }
    if (failures < state->timings.backoff.size()) {
      auto wait = state->timings.backoff[failures];
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket connect failed, retrying in {}s: {}",
                std::chrono::duration_cast<std::chrono::seconds>(wait).count(), failure->display());
      co_await runtime::sleep(wait);
      ++failures;
      continue;
    }
    log::error(SUPERVISOR_LOG_TARGET, "WebSocket connect failed after all retries: {}", failure->display());
    GiveUpDialog dialog;
    if (!app.windows().exists("exam")) dialog.parent.reset();
    // Without a dialog to ask, keep trying as if the candidate chose to retry.
    bool retry = state->ports.ask_give_up ? state->ports.ask_give_up(dialog) : true;
    if (retry) {
      co_await runtime::sleep(state->timings.retry_pause);
      failures = 0;
      at_once_left = true;
      continue;
    }
    // Its own task: a stop that comes now (a sign-out, a removal, the exam's end) ends this
    // supervisor, never the quit the candidate chose.
    auto quit = app.spawn(log_out_and_quit(app, state));
    {
      auto supervisor = supervisor_state(app);
      std::lock_guard lock(supervisor->quit_mutex);
      supervisor->quitting = quit.watch();
    }
    auto quitting = quit.join();
    (void)co_await std::move(quitting);
    {
      auto supervisor = supervisor_state(app);
      std::lock_guard lock(supervisor->quit_mutex);
      supervisor->quitting = runtime::TaskWatch();
    }
    co_return;
  }
}

}  // namespace vorla::services::socket
