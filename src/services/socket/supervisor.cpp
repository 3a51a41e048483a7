#include "services/socket/supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>

#include "log/log.hpp"
#include "models/ws/response.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/socket/event.hpp"

namespace vorla::services::socket {

using models::ws::WsEvent;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

error::AppError url_error(std::string text) { return error::AppError::wrap(error::AppError::Kind::UrlParseError, std::move(text)); }

}  // namespace

std::string websocket_address(std::string_view base_url) {
  std::string address = std::string(base_url) + "/contest";
  replace_all(address, "https://", "wss://");
  replace_all(address, "http://", "ws://");
  return address;
}

Result<WsAddress> parse_websocket_address(std::string_view text) {
  WsAddress out;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(url_error("relative URL without a base"));
  std::string scheme(text.substr(0, scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") {
    out.tls = true;
    out.port = "443";
  } else if (scheme == "ws") {
    out.port = "80";
  } else {
    return std::unexpected(url_error("URL scheme is not allowed"));
  }
  std::string_view rest = text.substr(scheme_end + 3);
  auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(url_error("invalid URL character"));
  }
  if (authority.find('@') != std::string_view::npos) return std::unexpected(url_error("credentials are not allowed"));
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(url_error("invalid IPv6 address"));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(url_error("invalid port number"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    if (!valid_port(port)) return std::unexpected(url_error("invalid port number"));
    out.port = std::string(port);
  }
  if (host.empty()) return std::unexpected(error::message_error("Invalid WebSocket URI: missing host"));
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\' || c == '%')
      return std::unexpected(url_error("invalid domain character"));
  }
  out.host = std::string(host);
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.target = std::move(target);
  std::string shown_host = out.host.find(':') != std::string::npos ? "[" + out.host + "]" : out.host;
  bool default_port = out.port == (out.tls ? "443" : "80");
  out.text = scheme + "://" + shown_host + (default_port ? "" : ":" + out.port) + out.target;
  return out;
}

// --- pushed events, in arrival order ------------------------------------------------------

void EventPump::push(WsEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
  }
  wake_.notify_one();
}

void EventPump::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
}

std::size_t EventPump::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

runtime::awaitable<void> EventPump::run(app::App app) {
  for (;;) {
    std::optional<WsEvent> next;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        next.emplace(std::move(queue_.front()));
        queue_.pop_front();
      } else {
        done = closed_;
      }
    }
    if (next) {
      auto handled = co_await handle_socket_event(app, std::move(*next));
      if (!handled) log::error(SUPERVISOR_LOG_TARGET, "Error handling WsMessage: {}", handled.error().display());
      continue;
    }
    if (done) co_return;
    co_await wake_.notified();
  }
}

namespace {

// Counts a connection task for as long as its frame lives.
class LiveTask {
 public:
  explicit LiveTask(std::shared_ptr<SocketState> state) : state_(std::move(state)) {
    if (state_) ++state_->live_tasks;
  }
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;
  ~LiveTask() {
    if (state_) --state_->live_tasks;
  }

 private:
  std::shared_ptr<SocketState> state_;
};

runtime::awaitable<void> run_event_pump(app::App app, std::shared_ptr<EventPump> pump,
                                        std::shared_ptr<LiveTask> live) {
  co_await pump->run(app);
}

runtime::awaitable<void> run_writer(std::shared_ptr<WsConnection> connection,
                                    runtime::QueueReceiver<std::string> frames, std::shared_ptr<LiveTask> live) {
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) co_return;
    auto written = co_await connection->write_text(std::move(*frame));
    if (!written) {
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket write error: {}", written.error());
      co_return;
    }
  }
}

runtime::awaitable<void> run_reader(app::App app, std::shared_ptr<WsConnection> connection,
                                    runtime::JoinHandle<void> writer, std::shared_ptr<EventPump> pump,
                                    std::shared_ptr<LiveTask> live) {
  for (bool reading = true; reading;) {
    auto item = co_await connection->read();
    switch (item.kind) {
      case WsItem::Kind::text:
        co_await dispatch_socket_text(app, std::move(item.data), pump);
        break;
      case WsItem::Kind::binary:
        if (json::to_valid_utf8(item.data) != item.data) {
          log::warn(SUPERVISOR_LOG_TARGET, "Binary message is not valid UTF-8");
        } else {
          co_await dispatch_socket_text(app, std::move(item.data), pump);
        }
        break;
      case WsItem::Kind::closed_by_server:
        log::info(SUPERVISOR_LOG_TARGET, "WebSocket closed by server.");
        reading = false;
        break;
      case WsItem::Kind::error:
        log::warn(SUPERVISOR_LOG_TARGET, "WebSocket error: {}", item.data);
        reading = false;
        break;
      case WsItem::Kind::closed_locally:
        reading = false;
        break;
    }
  }
  writer.abort();
  pump->close();
  connection->close();
}

// The credential store blocks: read the token on the blocking pool.
runtime::awaitable<Result<auth::HeaderMap>> handshake_headers(app::App app) {
  auto collect = [app] { return auth::collect_headers(app); };
  auto collecting = runtime::spawn_blocking(std::move(collect));
  co_return co_await std::move(collecting);
}

runtime::awaitable<void> delete_stored_token(app::App app) {
  auto state = auth::http_state(app);
  if (!state || !(*state)->store) co_return;
  auto store = (*state)->store;
  auto remove = [store] { return auth::remove_token(*store); };
  auto removing = runtime::spawn_blocking(std::move(remove));
  (void)co_await std::move(removing);
}

}  // namespace

runtime::awaitable<Result<runtime::JoinHandle<void>>> connect_once(app::App app, StopFlag stopped) {
  auto state = socket_state(app);
  if (!state) co_return std::unexpected(error::message_error("WebSocket is not connected"));

  auto collecting = handshake_headers(app);
  auto headers = co_await std::move(collecting);
  if (!headers) co_return std::unexpected(std::move(headers.error()));

  std::string base = state->base_url ? *state->base_url : auth::base_url(app);
  auto address = parse_websocket_address(websocket_address(base));
  if (!address) co_return std::unexpected(std::move(address.error()));
  if (auth::RELEASE_CHECKS && !address->tls)
    co_return std::unexpected(error::message_error("WebSocket connect failed: plain ws is refused"));

  WsHeaders extra(headers->begin(), headers->end());
  WsConnectOptions options;
  options.connect_timeout = state->timings.connect_timeout;
  options.idle_timeout = state->timings.idle_timeout;
  options.ca_file = state->ca_file;
  auto connecting = ws_connect(app.runtime().executor(), std::move(*address), std::move(extra), options);
  auto opened = co_await std::move(connecting);
  if (!opened) co_return std::unexpected(error::message_error("WebSocket connect failed: " + opened.error()));
  auto connection = std::move(*opened);
  if (log::enabled(log::Level::debug))
    log::debug(SUPERVISOR_LOG_TARGET, "WebSocket connected: {}", connection->handshake_response());

  auto queue = runtime::bounded_queue<std::string>(OUTGOING_QUEUE_CAPACITY);
  {
    auto guard = co_await state->sender_mutex.lock();
    if (stopped && stopped->load()) {
      guard.unlock();
      connection->close();
      co_return std::unexpected(error::message_error("WebSocket connect failed: stopped"));
    }
    // An older sender, if any, is dropped here, which closes its queue.
    state->sender.emplace(std::move(queue.first));
    state->connection = connection;
  }
  auto pump = std::make_shared<EventPump>();
  app.spawn(run_event_pump(app, pump, std::make_shared<LiveTask>(state))).detach();
  auto writer = app.spawn(run_writer(connection, std::move(queue.second), std::make_shared<LiveTask>(state)));
  co_return app.spawn(run_reader(app, connection, std::move(writer), pump, std::make_shared<LiveTask>(state)));
}

runtime::awaitable<void> run_supervisor(app::App app, runtime::OneshotSender<bool> connected, StopFlag stopped) {
  auto state = socket_state(app);
  if (!state) co_return;
  LiveTask live(state);
  std::size_t failures = 0;
  for (;;) {
    // Built outside the co_await: g++ 12 destroys temporaries of an aborted co_await twice.
    auto connecting = connect_once(app, stopped);
    auto attempt = co_await std::move(connecting);
    // Stopped meanwhile: an abandoned attempt is no failure to report.
    if (stopped && stopped->load()) co_return;
    if (attempt) {
      failures = 0;
      (void)app.emit_all("socket_connection", json::Value(true));
      (void)connected.send(true);  // only the first connection finds it unused
      auto reader_end = attempt->join();
      (void)co_await std::move(reader_end);
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket connection lost.");
      (void)app.emit_all("socket_connection", json::Value(false));
      std::shared_ptr<WsConnection> lost;
      {
        auto guard = co_await state->sender_mutex.lock();
        state->sender.reset();
        lost = std::move(state->connection);
        state->connection.reset();
      }
      continue;
    }
    const auto& failure = attempt.error();
    if (failures < state->timings.backoff.size()) {
      auto wait = state->timings.backoff[failures];
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket connect failed, retrying in {}s: {}",
                std::chrono::duration_cast<std::chrono::seconds>(wait).count(), failure.display());
      co_await runtime::sleep(wait);
      ++failures;
      continue;
    }
    log::error(SUPERVISOR_LOG_TARGET, "WebSocket connect failed after all retries: {}", failure.display());
    GiveUpDialog dialog;
    if (!app.windows().exists("exam")) dialog.parent.reset();
    // Without a dialog to ask, keep trying as if the candidate chose to retry.
    bool retry = state->ports.ask_give_up ? state->ports.ask_give_up(dialog) : true;
    if (retry) {
      co_await runtime::sleep(state->timings.retry_pause);
      failures = 0;
      continue;
    }
    auto deleting = delete_stored_token(app);
    co_await std::move(deleting);
    if (state->ports.exit_process) {
      state->ports.exit_process(0);
    } else {
      app.windows().request_exit(0);
      std::_Exit(0);
    }
    co_return;
  }
}

runtime::awaitable<void> dispatch_socket_text(app::App app, std::string text, std::shared_ptr<EventPump> pump) {
  auto parsed = json::parse(text);
  if (!parsed) {
    log::warn(SUPERVISOR_LOG_TARGET, "Failed to parse JSON: {}", parsed.error().message);
    co_return;
  }
  auto state = socket_state(app);
  if (!state) co_return;
  if (models::ws::is_ws_response(*parsed)) {
    auto answer = models::ws::read_ws_response(*parsed);
    std::optional<std::string> id;
    std::optional<AnswerDelivery> delivery;
    if (answer) {
      id = answer->id;
      delivery.emplace(std::move(answer->response));
    } else {
      log::warn(SUPERVISOR_LOG_TARGET, "Failed to deserialize WsResponseWithId: {}", answer.error().message);
      // An id that reads names the request: fail it now rather than at its time limit.
      const auto& raw_id = (*parsed)["id"];
      if (!raw_id.is_string()) co_return;
      id = raw_id.get<std::string>();
      delivery.emplace(std::unexpected(error::from_json_error(answer.error())));
    }
    bool delivered = false;
    {
      auto guard = co_await state->response_mutex.lock();
      auto it = state->response_waiters.find(*id);
      if (it == state->response_waiters.end()) {
        if (answer) log::warn(SUPERVISOR_LOG_TARGET, "No waiter found for response id: {}", *id);
      } else {
        auto waiter = std::move(it->second);
        state->response_waiters.erase(it);
        delivered = waiter.send(std::move(*delivery));
        if (!delivered) log::warn(SUPERVISOR_LOG_TARGET, "Response waiter dropped for id: {}", *id);
      }
    }
    // An answer also stands for its acknowledgement, should that come late or never.
    if (delivered) co_await release_ack_waiter(app, *id);
    co_return;
  }
  auto event = models::ws::read_ws_event(*parsed);
  if (!event) {
    log::warn(SUPERVISOR_LOG_TARGET, "Failed to deserialize WsMessage: {}", event.error().message);
    co_return;
  }
  // Acknowledgements are quick and touch no exam state: released here, never queued behind a
  // slow handler.
  if (auto* ack = std::get_if<models::ws::RequestAckEvent>(&*event)) {
    co_await release_ack_waiter(app, ack->request_id);
    co_return;
  }
  pump->push(std::move(*event));
}

}  // namespace vorla::services::socket
