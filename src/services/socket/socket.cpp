#include "services/socket/socket.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "log/log.hpp"
#include "services/auth/session.hpp"
#include "services/socket/supervisor.hpp"

namespace vorla::services::socket {

using models::ws::WsResponse;

namespace {

std::string new_request_id() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

// The state's stop flag of the running supervisor, beside its handle.
struct SupervisorStop {
  std::mutex mutex;
  StopFlag flag;
};

std::shared_ptr<SupervisorStop> supervisor_stop(const app::App& app) {
  auto s = app.state<SupervisorStop>();
  if (!s) {
    app.manage(std::make_shared<SupervisorStop>());
    s = app.state<SupervisorStop>();
  }
  return s;
}

runtime::awaitable<void> remove_response_waiter(std::shared_ptr<SocketState> state, std::string id) {
  auto guard = co_await state->response_mutex.lock();
  state->response_waiters.erase(id);
}

runtime::awaitable<void> remove_ack_waiter(std::shared_ptr<SocketState> state, std::string id) {
  auto guard = co_await state->ack_mutex.lock();
  state->ack_waiters.erase(id);
}

runtime::awaitable<void> remove_both(std::shared_ptr<SocketState> state, std::string id) {
  auto response = remove_response_waiter(state, id);
  co_await std::move(response);
  auto ack = remove_ack_waiter(state, id);
  co_await std::move(ack);
}

// Built outside the co_await: g++ 12 destroys temporaries of an aborted co_await twice.
runtime::awaitable<void> remove_entries(const std::shared_ptr<SocketState>& state, const std::string& id) {
  return remove_both(state, id);
}

// A requester that is aborted while it waits leaves nothing behind: its entries go in a task
// of their own.
class WaiterCleanup {
 public:
  WaiterCleanup(app::App app, std::shared_ptr<SocketState> state, std::string id)
      : app_(std::move(app)), state_(std::move(state)), id_(std::move(id)) {}
  WaiterCleanup(const WaiterCleanup&) = delete;
  WaiterCleanup& operator=(const WaiterCleanup&) = delete;
  ~WaiterCleanup() {
    if (armed_) app_.spawn(remove_both(state_, id_)).detach();
  }
  void disarm() { armed_ = false; }

 private:
  app::App app_;
  std::shared_ptr<SocketState> state_;
  std::string id_;
  bool armed_ = true;
};

}  // namespace

Result<void> init_socket_state(const app::App& app, SocketSettings settings) {
  auto state = std::make_shared<SocketState>();
  state->timings = settings.timings;
  state->ports = std::move(settings.ports);
  state->ca_file = std::move(settings.ca_file);
  state->base_url = std::move(settings.base_url);
  if (!app.manage(std::move(state))) return {};
  // Sign-out ends the live connection, so that no later candidate inherits this session.
  auth::session_hooks(app)->update([](auth::SessionHooks& hooks) {
    hooks.stop_live_connection = [](app::App a) -> runtime::awaitable<void> {
      auto stopping = stop_supervisor(std::move(a));
      (void)co_await std::move(stopping);
    };
  });
  return {};
}

std::shared_ptr<SocketState> socket_state(const app::App& app) { return app.state<SocketState>(); }

void set_kick_ports(const app::App& app, KickPorts ports) {
  auto state = socket_state(app);
  if (!state) return;
  std::lock_guard lock(state->kick_mutex);
  state->kick = std::move(ports);
}

runtime::awaitable<void> start_supervisor(app::App app) {
  auto state = socket_state(app);
  if (!state) {
    log::error(LOG_TARGET, "Socket state is missing; the live connection cannot start.");
    co_return;
  }
  auto guard = co_await state->supervisor_mutex.lock();
  if (state->supervisor_task) {
    log::info(LOG_TARGET, "Socket supervisor is already running.");
    co_return;
  }
  auto channel = runtime::oneshot<bool>();
  auto& connected = channel.second;
  auto stop = supervisor_stop(app);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(stop->mutex);
    stop->flag = flag;
  }
  state->supervisor_task = app.spawn(run_supervisor(app, std::move(channel.first), flag));
  // Fired by the first connection, or closed when the supervisor ends without one.
  (void)co_await connected.recv();
  log::info(LOG_TARGET, "Socket supervisor started.");
}

runtime::awaitable<Result<void>> stop_supervisor(app::App app) {
  auto state = socket_state(app);
  if (!state) co_return Result<void>{};
  auto guard = co_await state->supervisor_mutex.lock();
  std::optional<runtime::JoinHandle<void>> handle = std::move(state->supervisor_task);
  state->supervisor_task.reset();
  if (handle) {
    auto stop = supervisor_stop(app);
    {
      std::lock_guard lock(stop->mutex);
      if (stop->flag) stop->flag->store(true);
      stop->flag.reset();
    }
    handle->abort();
    (void)app.emit_all("socket_connection", json::Value(false));
    log::info(LOG_TARGET, "Socket supervisor stopped.");
  }
  std::shared_ptr<WsConnection> connection;
  {
    auto sender_guard = co_await state->sender_mutex.lock();
    state->sender.reset();
    connection = std::move(state->connection);
    state->connection.reset();
  }
  // Closing ends the reader, so a stopped connection dispatches nothing more.
  if (connection) connection->close();
  co_return Result<void>{};
}

runtime::awaitable<bool> is_socket_connected(app::App app) {
  auto state = socket_state(app);
  if (!state) co_return false;
  auto guard = co_await state->sender_mutex.lock();
  co_return state->sender.has_value();
}

std::string ws_error_text(const models::ws::WsErrorResponse& error) {
  return "WS Error: " + std::string(error::name(error.message)) + ", args: " + error::display_args(error.args);
}

namespace {

runtime::awaitable<Result<WsResponse>> send_within(app::App app, models::ws::WsRequest request,
                                                   runtime::Duration answer_limit) {
  auto state = socket_state(app);
  if (!state) co_return std::unexpected(error::message_error("WebSocket is not connected"));
  std::string id = new_request_id();

  auto channel = runtime::oneshot<AnswerDelivery>();
  auto& answer_rx = channel.second;
  {
    auto guard = co_await state->response_mutex.lock();
    state->response_waiters.insert_or_assign(id, std::move(channel.first));
  }
  auto ack = std::make_shared<runtime::Notify>();
  {
    auto guard = co_await state->ack_mutex.lock();
    state->ack_waiters.insert_or_assign(id, ack);
  }
  WaiterCleanup cleanup(app, state, id);

  std::string text = json::write(models::ws::WsRequestWithId{id, std::move(request)});
  {
    auto guard = co_await state->sender_mutex.lock();
    if (!state->sender) {
      guard.unlock();
      co_await remove_entries(state, id);
      cleanup.disarm();
      co_return std::unexpected(error::message_error("WebSocket is not connected"));
    }
    // Holding the slot while the queue is full keeps requests in the order they got it.
    auto queued = co_await state->sender->send(std::move(text));
    if (!queued) {
      guard.unlock();
      co_await remove_entries(state, id);
      cleanup.disarm();
      co_return std::unexpected(error::AppError::socket_send(std::move(queued.error())));
    }
  }

  auto ack_wait = runtime::with_timeout(state->timings.ack_timeout, ack->notified());
  auto acked = co_await std::move(ack_wait);
  if (!acked) {
    co_await remove_entries(state, id);
    cleanup.disarm();
    co_return std::unexpected(error::AppError::code(error::ErrorCode::NetworkError));
  }
  auto answer_wait = runtime::with_timeout(answer_limit, answer_rx.recv());
  auto answered = co_await std::move(answer_wait);
  if (!answered) {
    co_await remove_entries(state, id);
    cleanup.disarm();
    co_return std::unexpected(error::AppError::code(error::ErrorCode::NetworkError));
  }
  cleanup.disarm();
  if (!*answered) co_return std::unexpected(error::message_error("Response waiter channel closed unexpectedly"));
  AnswerDelivery delivery = std::move(**answered);
  if (!delivery) co_return std::unexpected(std::move(delivery.error()));
  if (auto* refusal = std::get_if<models::ws::WsErrorResponse>(&*delivery))
    co_return std::unexpected(error::message_error(ws_error_text(*refusal)));
  co_return std::move(*delivery);
}

}  // namespace

runtime::awaitable<Result<WsResponse>> send_socket_request(app::App app, models::ws::WsRequest request) {
  return send_socket_request_with_timeout(std::move(app), std::move(request), DEFAULT_RESPONSE_TIMEOUT_SECS);
}

runtime::awaitable<Result<WsResponse>> send_socket_request_with_timeout(app::App app, models::ws::WsRequest request,
                                                                       uint64_t timeout_secs) {
  auto state = socket_state(app);
  runtime::Duration second = state ? state->timings.answer_second : std::chrono::seconds(1);
  // Saturate rather than overflow on absurd limits.
  constexpr uint64_t CAP = 10ull * 365 * 24 * 3600;
  auto limit = second * static_cast<int64_t>(std::min(timeout_secs, CAP));
  return send_within(std::move(app), std::move(request), limit);
}

}  // namespace vorla::services::socket
