#pragma once
// The live connection to the contest server: its shared state, one connection with its reader,
// writer and event pump, the routing of incoming texts, and the one way to send a request over
// it. The supervisor (supervisor.hpp) keeps connections coming; this file knows nothing of it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "models/ws/request.hpp"
#include "models/ws/response.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"
#include "services/socket/ws_client.hpp"

namespace vorla::services::socket {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::services::socket";
inline constexpr std::string_view SUPERVISOR_LOG_TARGET = "vorla_contest_engine_lib::services::socket::supervisor";

// Waits in seconds before retry 1 to 5; after the fifth failed retry the candidate is asked.
inline constexpr std::array<uint64_t, 5> RECONNECT_BACKOFF_SECS{1, 2, 3, 5, 8};
inline constexpr std::size_t OUTGOING_QUEUE_CAPACITY = 128;
inline constexpr uint64_t ACK_TIMEOUT_SECS = 5;
inline constexpr uint64_t DEFAULT_RESPONSE_TIMEOUT_SECS = 30;
inline constexpr uint64_t FILE_RESPONSE_TIMEOUT_SECS = 300;
inline constexpr uint64_t CODE_RESPONSE_TIMEOUT_SECS = 900;
// The pause after "retry" in the give-up dialog.
inline constexpr std::chrono::milliseconds RETRY_PAUSE{100};
// One connection attempt, from resolving to the end of the handshake.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
// With nothing received for half of this a ping goes out; nothing for all of it is a loss.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{30};
// One frame's write, and a request's wait for room in the outgoing queue. The idle probe watches
// only what comes in: a server that keeps sending but stops reading would otherwise hold every
// request, and the exit, for ever. A write past this ends the connection as lost.
inline constexpr std::chrono::seconds WRITE_TIMEOUT{ACK_TIMEOUT_SECS};
// The longest message read from the server; a longer one ends the connection.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16u << 20;
// Pushed events waiting for their handler, and what they hold (their texts, or their records
// where those take more); a server that outruns the handlers (and through them the window) this
// far counts as a lost connection (the next one starts from fresh lists) rather than growing
// memory.
inline constexpr std::size_t MAX_PENDING_EVENTS = 1024;
inline constexpr std::size_t MAX_PENDING_EVENT_BYTES = 2 * MAX_MESSAGE_BYTES;
// The records read from one message may take as much memory as its text and this much more: a
// message of many tiny items cannot grow into records many times its size.
inline constexpr std::size_t MESSAGE_RECORD_ALLOWANCE = 4u << 20;
// A connection up this long has proved healthy: it resets the back-off and gives back the one
// loss retried at once (as the start and "retry" do). The loss of a younger connection once that
// retry is spent counts as a failed attempt, so a server that ends every connection (with an
// error or a clean close) gets the back-off.
inline constexpr std::chrono::seconds HEALTHY_CONNECTION{30};
// How long a stop waits for the supervisor it aborted, and for the tasks of the connection it
// closed, to have ended: past the close handshake's bound (a silent server), short of trapping a
// sign-out, a removal or the exit behind a task that cannot end (one blocked in the give-up
// dialog). What is still running then is logged and left to end on its own.
inline constexpr std::chrono::seconds STOP_WAIT_LIMIT{2};
// The failure of a request made while no connection is established.
inline constexpr std::string_view NOT_CONNECTED_TEXT = "WebSocket is not connected";

using Duration = std::chrono::steady_clock::duration;

// Every limit and wait of the connection. Tests shorten them; the defaults are the real ones.
struct SocketTimings {
  std::array<Duration, 5> backoff{std::chrono::seconds(RECONNECT_BACKOFF_SECS[0]),
                                  std::chrono::seconds(RECONNECT_BACKOFF_SECS[1]),
                                  std::chrono::seconds(RECONNECT_BACKOFF_SECS[2]),
                                  std::chrono::seconds(RECONNECT_BACKOFF_SECS[3]),
                                  std::chrono::seconds(RECONNECT_BACKOFF_SECS[4])};
  Duration retry_pause = RETRY_PAUSE;
  Duration ack_timeout = std::chrono::seconds(ACK_TIMEOUT_SECS);
  // The length of one second of an answer limit ("30 s" waits 30 of these).
  Duration answer_second = std::chrono::seconds(1);
  Duration connect_timeout = CONNECT_TIMEOUT;
  Duration idle_timeout = IDLE_TIMEOUT;
  Duration write_timeout = WRITE_TIMEOUT;
  std::size_t max_message_bytes = MAX_MESSAGE_BYTES;
  std::size_t max_pending_events = MAX_PENDING_EVENTS;
  std::size_t max_pending_event_bytes = MAX_PENDING_EVENT_BYTES;
  std::size_t message_record_allowance = MESSAGE_RECORD_ALLOWANCE;
  Duration healthy_connection = HEALTHY_CONNECTION;
  Duration stop_wait = STOP_WAIT_LIMIT;
};

// The give-up dialog after the last failed retry.
struct GiveUpDialog {
  std::optional<std::string> parent = "exam";
  std::string title = "연결 오류";
  std::string message = "서버와의 연결이 끊어졌습니다. 다시 시도하시겠습니까?";
  std::string retry_label = "다시 시도";
  std::string quit_label = "로그아웃 및 종료";
};

// What the connection needs of the window shell and the sign-in service.
struct SocketPorts {
  // Shows the dialog and blocks until it is answered: true for the retry button.
  std::function<bool(const GiveUpDialog&)> ask_give_up;
  // Asks the window shell to exit with the code, then ends the process at once.
  std::function<void(int code)> exit_process;
};

// The removal steps that belong to the window share; unset ones are skipped with a log line.
struct KickPorts {
  // First of all: nothing may move the removed candidate on into the exam any more.
  std::function<void(core::App)> halt_transitions;
  std::function<runtime::awaitable<Result<void>>(core::App)> stop_display_monitor;
  std::function<Result<void>(core::App)> clear_clipboard;
  // Opens the kick popup with the reason's text and yields its window label. When it fails,
  // the exam window is closed all the same.
  std::function<runtime::awaitable<Result<std::string>>(core::App, std::string reason)> open_kick_popup;
};

struct SocketSettings {
  SocketTimings timings;
  SocketPorts ports;
  // Trust this authority besides the system's store (tests).
  std::optional<std::string> ca_file;
  // Overrides the address derived from the API's base address (tests).
  std::optional<std::string> base_url;
};

// What one outgoing text frame waits in: the current connection's queue.
using FrameSender = runtime::QueueSender<std::string>;
// An answer, or why the frame that carried the request's id could not be read.
using AnswerDelivery = std::expected<models::ws::WsResponse, error::AppError>;
// What a pushed event does (the removal, the exam state, the uploads); fixed at creation.
using EventHandler = std::function<runtime::awaitable<Result<void>>(core::App, models::ws::WsEvent)>;

class ConnectionLink;

// One request waiting for its acknowledgement and its answer, shared with the reader. The
// acknowledgement only moves the request's deadline (its requester sleeps on), so a request
// wakes once, when its answer or its failure comes.
class PendingRequest {
 public:
  using Clock = std::chrono::steady_clock;

  PendingRequest() {
    auto channel = runtime::oneshot<AnswerDelivery>();
    answer_tx_ = std::move(channel.first);
    answer_rx_ = std::move(channel.second);
  }
  // The first acknowledgement's moment; later ones change nothing.
  void acknowledge() {
    auto none = NOT_ACKNOWLEDGED;
    acknowledged_at_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
  std::optional<Clock::time_point> acknowledged_at() const {
    auto at = acknowledged_at_.load();
    if (at == NOT_ACKNOWLEDGED) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }
  // Wakes the requester. Called once, by whoever took the request out of the state's map.
  bool deliver(AnswerDelivery answer) { return answer_tx_.send(std::move(answer)); }
  // The requester's end.
  runtime::OneshotReceiver<AnswerDelivery>& answer() { return answer_rx_; }

 private:
  static constexpr Clock::rep NOT_ACKNOWLEDGED = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> acknowledged_at_{NOT_ACKNOWLEDGED};
  runtime::OneshotSender<AnswerDelivery> answer_tx_;
  runtime::OneshotReceiver<AnswerDelivery> answer_rx_;
};

// Held by shared ownership; every user reaches the one registered instance.
struct SocketState {
  // Present exactly while a connection is established.
  runtime::AsyncMutex sender_mutex;
  std::optional<FrameSender> sender;

  // Requests waiting for their answers, by id. A plain lock: nothing waits while holding it.
  std::mutex requests_mutex;
  std::map<std::string, std::shared_ptr<PendingRequest>> requests;

  // Fixed at creation.
  SocketTimings timings;
  SocketPorts ports;
  std::optional<std::string> ca_file;
  std::optional<std::string> base_url;
  EventHandler handle_event;
  // Told of every request asked for, sent or not (tests count what the client tried). Set before
  // the first request.
  std::function<void(const models::ws::WsRequest&)> on_request;

  // The established connection, so that stopping can close it (not only forget its sender).
  // A plain lock: a stop must reach the connection while a producer holds the sender slot.
  std::mutex link_mutex;
  std::shared_ptr<ConnectionLink> link;

  // Pushed events are handled one at a time across connections: a lost connection's handler
  // that still runs finishes before the next connection's first event.
  runtime::AsyncMutex event_turn;
  // Counts the stops: an event pump of a connection opened before the last stop handles nothing.
  std::atomic<uint64_t> stops{0};

  std::mutex kick_mutex;
  KickPorts kick;

  // Supervisor, reader, writer and event tasks still running (diagnostics and tests).
  std::atomic<int> live_tasks{0};
};

// A state with the settings' limits and ports; not registered.
std::shared_ptr<SocketState> make_socket_state(SocketSettings settings, EventHandler handle_event);
std::shared_ptr<SocketState> socket_state(const core::App& app);

// Installed by the window share once it can open the kick popup.
void set_kick_ports(const core::App& app, KickPorts ports);

runtime::awaitable<bool> is_socket_connected(core::App app);


// The pushed events of one connection, handled one after another in arrival order by a task
// of their own, so that the reader never waits for a handler. Each handler waits for the
// state's event turn, so events keep their arrival order across connections too. After each
// handler the pump waits until the window has taken what it emitted: a server that outruns the
// window fills this queue, which is bounded, instead of the window's, which is not.
class EventPump {
 public:
  // `stops`: the state's count of stops when the connection opened.
  explicit EventPump(std::size_t capacity = MAX_PENDING_EVENTS, uint64_t stops = 0,
                     std::size_t capacity_bytes = MAX_PENDING_EVENT_BYTES)
      : capacity_(capacity), capacity_bytes_(capacity_bytes), stops_(stops) {}
  // False when `capacity` events, or `capacity_bytes`, already wait: the event is not taken.
  // `bytes`: what the event holds (its text's size, or its records' if larger).
  bool push(models::ws::WsEvent event, std::size_t bytes = 0);
  // The connection is stopped or lost: nothing more is taken. Of what it has not yet handled,
  // a loss keeps only what no later connection replaces (a removal, an upload's address); a
  // stop (the state's count of stops moved on) drops everything, and the task ends after the
  // handler that runs, if any.
  void discard();
  runtime::awaitable<void> run(core::App app);
  std::size_t pending() const;

  // Kept across a lost connection: the next connection brings nothing in its place.
  static bool outlives_loss(const models::ws::WsEvent& event);

 private:
  struct Pending {
    models::ws::WsEvent event;
    std::size_t bytes = 0;
  };

  bool discarded() const;
  // Until the window has taken everything emitted so far, or the connection is gone.
  runtime::awaitable<void> window_took(const core::App& app);

  std::size_t capacity_;
  std::size_t capacity_bytes_;
  uint64_t stops_;
  mutable std::mutex mutex_;
  std::deque<Pending> queue_;
  std::size_t bytes_ = 0;
  bool discarded_ = false;
  // Shared with the window's callback, which may run after the pump has gone.
  std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
};

// One established connection, as a stop or its loss ends it: the socket, its event pump and
// the requests whose frames went out over it.
class ConnectionLink {
 public:
  ConnectionLink(std::shared_ptr<WsConnection> connection, std::shared_ptr<EventPump> pump)
      : connection_(std::move(connection)), pump_(std::move(pump)) {}

  const std::shared_ptr<WsConnection>& connection() const { return connection_; }
  const std::shared_ptr<EventPump>& pump() const { return pump_; }

  // A request that sends over this connection; false once its reader has ended.
  bool attach(const std::string& request_id);
  void detach(const std::string& request_id);
  // Closes the socket, which also ends a write that waits for a peer that does not read, and
  // drops the events not yet handled. Any thread, more than once.
  void close();
  // The reader has ended: no answer can come any more. Yields the requests still attached.
  std::vector<std::string> end();
  // Why the connection was given up from this side (the first reason given), so that a close
  // from here still counts as a failure.
  void fail(std::string why);
  std::optional<std::string> failure();
  // The connection's tasks (reader, writer, event pump), which a stop waits for.
  void watch(runtime::TaskWatch task);
  std::vector<runtime::TaskWatch> tasks();

 private:
  std::shared_ptr<WsConnection> connection_;
  std::shared_ptr<EventPump> pump_;
  std::mutex mutex_;
  std::vector<runtime::TaskWatch> tasks_;
  bool ended_ = false;
  std::set<std::string> requests_;
  std::optional<std::string> failure_;
};

// Set before a stop: an attempt that finishes after that closes its connection instead of
// publishing it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How a connection's reader ended: closed (by the server's Close frame, or here), or failed (a
// read error, a message the client refuses, a silent peer, a backlog past its bound, a write
// past its bound).
struct ConnectionEnd {
  std::optional<std::string> failure;
};

// One attempt: opens the connection, publishes its sender and starts its reader, writer and
// event pump. Yields the reader task's handle, whose end is the loss of the connection.
runtime::awaitable<Result<runtime::JoinHandle<ConnectionEnd>>> connect_once(core::App app, StopFlag stopped);

// Counts a connection task (supervisor, reader, writer, event pump) for as long as its frame lives.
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

// Closes the current connection, which ends its reader and drops its unhandled events, then
// forgets its sender. Yields the connection it closed, if any.
runtime::awaitable<std::shared_ptr<ConnectionLink>> drop_connection(std::shared_ptr<SocketState> state);

// One incoming text: answers go to their waiters, events to the connection's pump. False when
// the pump is full: the connection should be given up.
runtime::awaitable<bool> dispatch_socket_text(core::App app, std::string text, std::shared_ptr<EventPump> pump);

// Notes the request's acknowledgement; an unknown id changes nothing.
void acknowledge_request(const core::App& app, const std::string& request_id);

// Sends one request; waits for its acknowledgement, and for its answer within its limit from
// the acknowledgement (an answer stands for a missing acknowledgement).
runtime::awaitable<Result<models::ws::WsResponse>> send_socket_request(core::App app, models::ws::WsRequest request);
runtime::awaitable<Result<models::ws::WsResponse>> send_socket_request_with_timeout(core::App app,
                                                                                   models::ws::WsRequest request,
                                                                                   uint64_t timeout_secs);

// "WS Error: <Code>, args: [...]" for a server's refusal.
std::string ws_error_text(const models::ws::WsErrorResponse& error);

// A request that failed for want of a working connection (none, a closed queue, no
// acknowledgement or answer in time, the connection lost), not because the server refused it.
bool is_connection_failure(const error::AppError& error);

}  // namespace vorla::services::socket
