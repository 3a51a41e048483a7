#pragma once
// The supervisor's parts: the address of the live connection, one connection attempt with its
// frame pumps, and the routing of every incoming text.

#include <atomic>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/ws_client.hpp"

namespace vorla::services::socket {

// BASE_URL + "/contest", https:// -> wss://, then http:// -> ws://.
std::string websocket_address(std::string_view base_url);

// A ws:// or wss:// address. UrlParseError when it does not parse; "Invalid WebSocket URI:
// missing host" when it parses without a host.
Result<WsAddress> parse_websocket_address(std::string_view text);

// The pushed events of one connection, handled one after another in arrival order by a task
// of their own, so that the reader never waits for a handler.
class EventPump {
 public:
  void push(models::ws::WsEvent event);
  // No more events will come; the task ends once it has handled what is queued.
  void close();
  runtime::awaitable<void> run(app::App app);
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<models::ws::WsEvent> queue_;
  bool closed_ = false;
  runtime::Notify wake_;
};

// Set by stop_supervisor before it aborts the supervisor: an attempt that finishes after that
// closes its connection instead of publishing it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One attempt: the reader task's handle, whose end is the loss of the connection.
runtime::awaitable<Result<runtime::JoinHandle<void>>> connect_once(app::App app, StopFlag stopped);

runtime::awaitable<void> run_supervisor(app::App app, runtime::OneshotSender<bool> connected, StopFlag stopped);

// One incoming text: answers go to their waiters, events to the connection's pump.
runtime::awaitable<void> dispatch_socket_text(app::App app, std::string text, std::shared_ptr<EventPump> pump);

}  // namespace vorla::services::socket
