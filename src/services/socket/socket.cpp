#include "services/socket/socket.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "log/log.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::socket {

using models::ws::WsEvent;
using models::ws::WsResponse;

namespace {

// Parking on a free lock hands the task to another worker thread and back, a wake-up each way on
// every request's path: a free lock is taken at once, a held one is waited for in turn.
runtime::awaitable<runtime::AsyncMutex::Guard> lock_now(runtime::AsyncMutex& mutex) {
  if (auto guard = mutex.try_lock()) co_return std::move(*guard);
  auto locking = mutex.lock();
  co_return co_await std::move(locking);
}

std::string new_request_id() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

void forget_request(SocketState& state, const std::string& id) {
  std::lock_guard lock(state.requests_mutex);
  state.requests.erase(id);
}

// A requester that ends in any way, an abort included, leaves no entry behind.
class RequestEntry {
 public:
  RequestEntry(std::shared_ptr<SocketState> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}
  RequestEntry(const RequestEntry&) = delete;
  RequestEntry& operator=(const RequestEntry&) = delete;
  ~RequestEntry() { forget_request(*state_, id_); }

 private:
  std::shared_ptr<SocketState> state_;
  std::string id_;
};

// Keeps a request attached to the connection its frame went out on, until it stops waiting.
class LinkAttachment {
 public:
  LinkAttachment() = default;
  LinkAttachment(const LinkAttachment&) = delete;
  LinkAttachment& operator=(const LinkAttachment&) = delete;
  ~LinkAttachment() {
    if (link_) link_->detach(id_);
  }
  bool attach(std::shared_ptr<ConnectionLink> link, const std::string& id) {
    if (!link || !link->attach(id)) return false;
    link_ = std::move(link);
    id_ = id;
    return true;
  }

 private:
  std::shared_ptr<ConnectionLink> link_;
  std::string id_;
};

// The text of a message is of no use once its record is read: its memory goes back before the
// record is handled.
void release_text(std::string& text) { std::string().swap(text); }

std::shared_ptr<ConnectionLink> current_link(SocketState& state) {
  std::lock_guard lock(state.link_mutex);
  return state.link;
}

error::AppError not_connected() { return error::message_error(std::string(NOT_CONNECTED_TEXT)); }

}  // namespace

std::shared_ptr<SocketState> make_socket_state(SocketSettings settings, EventHandler handle_event) {
  auto state = std::make_shared<SocketState>();
  state->timings = settings.timings;
  state->ports = std::move(settings.ports);
  state->ca_file = std::move(settings.ca_file);
  state->base_url = std::move(settings.base_url);
  state->handle_event = std::move(handle_event);
  return state;
}

std::shared_ptr<SocketState> socket_state(const core::App& app) { return app.state<SocketState>(); }

void set_kick_ports(const core::App& app, KickPorts ports) {
  auto state = socket_state(app);
  if (!state) return;
  std::lock_guard lock(state->kick_mutex);
  state->kick = std::move(ports);
}

runtime::awaitable<bool> is_socket_connected(core::App app) {
  auto state = socket_state(app);
  if (!state) co_return false;
  auto guard = co_await state->sender_mutex.lock();
  co_return state->sender.has_value();
}

std::string ws_error_text(const models::ws::WsErrorResponse& error) {
  return "WS Error: " + std::string(error::name(error.message)) + ", args: " + error::display_args(error.args);
}

bool is_connection_failure(const error::AppError& error) {
  using Kind = error::AppError::Kind;
  switch (error.kind()) {
    case Kind::SocketSend:
      return true;
    case Kind::Default:
      return error.error_code() == error::ErrorCode::NetworkError;
    case Kind::WithArgs:
      return error.error_code() == error::ErrorCode::ModuleError && error.args().size() == 1 &&
             error.args().front() == NOT_CONNECTED_TEXT;
    default:
      return false;
  }
}

namespace {

// The wait for the answer. Its limit runs from the acknowledgement, and the acknowledgement
// must come within its own bound; the acknowledgement wakes nobody, so the wait looks again
// only when its deadline passes (with no acknowledgement yet, at the latest after the answer
// limit, since one coming now would end the wait that much later).
runtime::awaitable<std::optional<AnswerDelivery>> await_answer(PendingRequest& pending, runtime::Duration ack_limit,
                                                              runtime::Duration answer_limit) {
  using Clock = PendingRequest::Clock;
  const auto ack_deadline = Clock::now() + ack_limit;
  // A zero limit would look again without pause.
  const auto step = std::max<runtime::Duration>(answer_limit, std::chrono::milliseconds(1));
  for (;;) {
    auto now = Clock::now();
    auto acked = pending.acknowledged_at();
    auto until = acked ? *acked + answer_limit : ack_deadline;
    if (now >= until) {
      // Given up: an answer that came meanwhile still counts.
      if (auto got = pending.answer().try_recv()) {
        if (*got) co_return std::move(**got);
      }
      co_return std::nullopt;
    }
    if (!acked) until = std::min(until, now + step);
    auto waiting = runtime::with_timeout(until - now, pending.answer().recv());
    auto got = co_await std::move(waiting);
    if (!got) continue;
    if (!*got) co_return AnswerDelivery(std::unexpected(error::message_error("Response waiter channel closed unexpectedly")));
    co_return std::move(**got);
  }
}

runtime::awaitable<Result<WsResponse>> send_within(core::App app, models::ws::WsRequest request,
                                                   runtime::Duration answer_limit) {
  auto state = socket_state(app);
  if (!state) co_return std::unexpected(not_connected());
  std::string id = new_request_id();

  auto pending = std::make_shared<PendingRequest>();
  {
    std::lock_guard lock(state->requests_mutex);
    state->requests.insert_or_assign(id, pending);
  }
  RequestEntry entry(state, id);

  std::string text = json::write(models::ws::WsRequestWithId{id, std::move(request)});
  // Attached to the connection its frame goes out on, so that the loss of that connection
  // fails the request at once instead of by its time limit.
  LinkAttachment attachment;
  {
    auto locking = lock_now(state->sender_mutex);
    auto guard = co_await std::move(locking);
    if (!state->sender || !attachment.attach(current_link(*state), id)) co_return std::unexpected(not_connected());
    // With room in the queue the frame goes in at once, without the timer a wait needs.
    auto tried = state->sender->try_send(std::move(text));
    if (!tried) {
      using Refusal = runtime::TrySendError<std::string>;
      if (tried.error().kind != Refusal::Kind::full)
        co_return std::unexpected(error::AppError::socket_send(std::move(tried.error().value)));
      // Holding the slot while the queue is full keeps requests in the order they got it. Not
      // for ever: behind a peer that does not read, every later request and the exit wait for
      // the slot.
      auto queueing =
          runtime::with_timeout(state->timings.write_timeout, state->sender->send(std::move(tried.error().value)));
      auto queued = co_await std::move(queueing);
      if (!queued) co_return std::unexpected(error::AppError::code(error::ErrorCode::NetworkError));
      if (!*queued) co_return std::unexpected(error::AppError::socket_send(std::move(queued->error())));
    }
  }

  auto waiting = await_answer(*pending, state->timings.ack_timeout, answer_limit);
  auto answered = co_await std::move(waiting);
  if (!answered) co_return std::unexpected(error::AppError::code(error::ErrorCode::NetworkError));
  AnswerDelivery delivery = std::move(*answered);
  if (!delivery) co_return std::unexpected(std::move(delivery.error()));
  if (auto* refusal = std::get_if<models::ws::WsErrorResponse>(&*delivery))
    co_return std::unexpected(error::message_error(ws_error_text(*refusal)));
  co_return std::move(*delivery);
}

}  // namespace

runtime::awaitable<Result<WsResponse>> send_socket_request(core::App app, models::ws::WsRequest request) {
  return send_socket_request_with_timeout(std::move(app), std::move(request), DEFAULT_RESPONSE_TIMEOUT_SECS);
}

runtime::awaitable<Result<WsResponse>> send_socket_request_with_timeout(core::App app, models::ws::WsRequest request,
                                                                       uint64_t timeout_secs) {
  auto state = socket_state(app);
  if (state && state->on_request) state->on_request(request);
  runtime::Duration second = state ? state->timings.answer_second : std::chrono::seconds(1);
  // Saturate rather than overflow on absurd limits.
  constexpr uint64_t CAP = 10ull * 365 * 24 * 3600;
  auto limit = second * static_cast<int64_t>(std::min(timeout_secs, CAP));
  return send_within(std::move(app), std::move(request), limit);
}


// --- one connection -------------------------------------------------------------------------


// --- pushed events, in arrival order ------------------------------------------------------

bool EventPump::push(WsEvent event, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (discarded_) return true;
    if (queue_.size() >= capacity_ || (!queue_.empty() && bytes_ + bytes > capacity_bytes_)) return false;
    queue_.push_back(Pending{std::move(event), bytes});
    bytes_ += bytes;
  }
  wake_->notify_one();
  return true;
}

bool EventPump::outlives_loss(const WsEvent& event) {
  return std::holds_alternative<models::ws::KickEvent>(event) ||
         std::holds_alternative<models::ws::FileUploadEndpointEvent>(event);
}

void EventPump::discard() {
  {
    std::lock_guard lock(mutex_);
    discarded_ = true;
    std::erase_if(queue_, [this](const Pending& pending) {
      if (outlives_loss(pending.event)) return false;
      bytes_ -= pending.bytes;
      return true;
    });
  }
  wake_->notify_one();
}

bool EventPump::discarded() const {
  std::lock_guard lock(mutex_);
  return discarded_;
}

std::size_t EventPump::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

runtime::awaitable<void> EventPump::window_took(const core::App& app) {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  app.windows().after_emitted([reached, wake = wake_] {
    reached->store(true);
    wake->notify_one();
  });
  // A wake-up by a newly queued event only leads to another look.
  while (!reached->load() && !discarded()) co_await wake_->notified();
}

runtime::awaitable<void> EventPump::run(core::App app) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto state = socket_state(app);
  auto stopped = [&] { return state && state->stops.load() != stops_; };
  for (;;) {
    std::optional<WsEvent> next;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      if (discarded_ && stopped()) {
        queue_.clear();
        bytes_ = 0;
        done = true;
      } else if (!queue_.empty()) {
        next.emplace(std::move(queue_.front().event));
        bytes_ -= queue_.front().bytes;
        queue_.pop_front();
      } else {
        done = discarded_;
      }
    }
    if (next) {
      if (!state || !state->handle_event) continue;
      // A stop ends the wait for the turn: the removal that stops this connection may hold it,
      // and the stop waits for this task.
      std::optional<runtime::AsyncMutex::Guard> turn;
      while (!turn && !stopped()) {
        auto race = state->event_turn.lock() || wake_->notified();
        auto won = co_await std::move(race);
        if (won.index() == 0) turn.emplace(std::move(std::get<0>(won)));
      }
      // The connection went while this event waited for its turn: a newer one may have
      // stored newer lists already, and after a stop nothing of it is handled.
      if (stopped()) co_return;
      if (discarded() && !outlives_loss(*next)) continue;
      auto handling = state->handle_event(app, std::move(*next));
      auto handled = co_await std::move(handling);
      if (!handled) log::error(SUPERVISOR_LOG_TARGET, "Error handling WsMessage: {}", handled.error().display());
      next.reset();
      // Still in turn: the next connection's events wait behind this one's delivery as well.
      auto taking = window_took(app);
      co_await std::move(taking);
      continue;
    }
    if (done) co_return;
    co_await wake_->notified();
  }
}

bool ConnectionLink::attach(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  requests_.insert(request_id);
  return true;
}

void ConnectionLink::detach(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  requests_.erase(request_id);
}

void ConnectionLink::close() {
  pump_->discard();
  connection_->close();
}

std::vector<std::string> ConnectionLink::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  std::vector<std::string> waiting(requests_.begin(), requests_.end());
  requests_.clear();
  return waiting;
}

void ConnectionLink::fail(std::string why) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(why);
}

std::optional<std::string> ConnectionLink::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ConnectionLink::watch(runtime::TaskWatch task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::vector<runtime::TaskWatch> ConnectionLink::tasks() {
  std::lock_guard lock(mutex_);
  return tasks_;
}

namespace {

runtime::awaitable<void> run_event_pump(core::App app, std::shared_ptr<EventPump> pump,
                                        [[maybe_unused]] std::shared_ptr<LiveTask> live) {
  co_await pump->run(app);
}

// The bound on the write in progress. Its timer is never cancelled between frames, which would
// wake another thread for each one: when it fires, a write that started since gets its own
// deadline, and with no write in progress it rests until the next one starts. On the writer's
// strand only.
struct WriteBound {
  using Clock = std::chrono::steady_clock;
  explicit WriteBound(const runtime::Executor& ex) : timer(ex) {}
  boost::asio::steady_timer timer;
  boost::asio::cancellation_signal signal;     // reaches the write in progress
  std::optional<Clock::time_point> due;        // of the write in progress
  bool armed = false;
  bool timed_out = false;                      // set only by the deadline firing
  bool aborted = false;                        // the writer itself was aborted

  static void arm(const std::shared_ptr<WriteBound>& bound, Clock::time_point at) {
    bound->armed = true;
    bound->timer.expires_at(at);
    bound->timer.async_wait([bound](const boost::system::error_code& ec) {
      bound->armed = false;
      if (ec || !bound->due || bound->timed_out || bound->aborted) return;
      if (*bound->due <= bound->timer.expiry()) {
        bound->timed_out = true;
        bound->signal.emit(boost::asio::cancellation_type::terminal);
        return;
      }
      arm(bound, *bound->due);
    });
  }
  static void start(const std::shared_ptr<WriteBound>& bound, runtime::Duration limit) {
    bound->due = Clock::now() + limit;
    if (!bound->armed) arm(bound, *bound->due);
  }
};

runtime::awaitable<void> run_writer(std::shared_ptr<ConnectionLink> link, runtime::QueueReceiver<std::string> frames,
                                    runtime::Duration write_timeout,
                                    [[maybe_unused]] std::shared_ptr<LiveTask> live) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto bound = std::make_shared<WriteBound>(ex);
  // The abort of the writer reaches the write in progress.
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  auto slot = cs.slot();
  // An aborted writer leaves its timer to lapse (within the bound) on its own.
  auto done = [&bound] {
    if (bound->armed) bound->timer.cancel();
  };
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) {
      done();
      co_return;
    }
    if (slot.is_connected()) {
      slot.assign([bound](boost::asio::cancellation_type type) {
        bound->aborted = true;
        bound->signal.emit(type);
      });
    }
    // The write that times out is cancelled, which closes the socket under it; the reader then
    // ends, and with it the connection, as a lost one.
    WriteBound::start(bound, write_timeout);
    auto token = boost::asio::bind_cancellation_slot(bound->signal.slot(), boost::asio::use_awaitable);
    auto writing = boost::asio::co_spawn(ex, link->connection()->write_text(std::move(*frame)), token);
    auto written = co_await std::move(writing);
    bound->due.reset();
    if (slot.is_connected()) slot.clear();
    // Whatever the write said: once its deadline fired, its socket is being closed.
    if (bound->timed_out) {
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket write timed out: the server does not read.");
      link->fail("a write timed out");
      link->close();
      co_return;
    }
    if (bound->aborted) throw boost::system::system_error(boost::asio::error::operation_aborted);
    if (!written) {
      log::warn(SUPERVISOR_LOG_TARGET, "WebSocket write error: {}", written.error());
      done();
      co_return;
    }
  }
}

// The connection's reader has ended: the requests that wait for its answers fail now, not at
// their time limits (up to fifteen minutes for code).
void fail_waiting_requests(SocketState& state, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    std::shared_ptr<PendingRequest> pending;
    {
      std::lock_guard lock(state.requests_mutex);
      auto it = state.requests.find(id);
      if (it == state.requests.end()) continue;
      pending = std::move(it->second);
      state.requests.erase(it);
    }
    // A request still waiting for its acknowledgement ends with this failure too.
    (void)pending->deliver(std::unexpected(error::AppError::code(error::ErrorCode::NetworkError)));
  }
}

runtime::awaitable<ConnectionEnd> run_reader(core::App app, std::shared_ptr<ConnectionLink> link,
                                             runtime::JoinHandle<void> writer,
                                             [[maybe_unused]] std::shared_ptr<LiveTask> live) {
  const auto& connection = link->connection();
  ConnectionEnd end;
  for (bool reading = true; reading;) {
    auto item = co_await connection->read();
    switch (item.kind) {
      case WsItem::Kind::text:
      case WsItem::Kind::binary: {
        if (item.kind == WsItem::Kind::binary && !json::is_valid_utf8(item.data)) {
          log::warn(SUPERVISOR_LOG_TARGET, "Binary message is not valid UTF-8");
          break;
        }
        auto dispatching = dispatch_socket_text(app, std::move(item.data), link->pump());
        if (!co_await std::move(dispatching)) {
          log::warn(SUPERVISOR_LOG_TARGET, "WebSocket event backlog is full; reconnecting.");
          end.failure = "event backlog is full";
          reading = false;
        }
        break;
      }
      case WsItem::Kind::closed_by_server:
        log::info(SUPERVISOR_LOG_TARGET, "WebSocket closed by server.");
        reading = false;
        break;
      case WsItem::Kind::error:
        log::warn(SUPERVISOR_LOG_TARGET, "WebSocket error: {}", item.data);
        end.failure = std::move(item.data);
        reading = false;
        break;
      case WsItem::Kind::closed_locally:
        reading = false;
        break;
    }
  }
  writer.abort();
  link->close();
  auto state = socket_state(app);
  // A write past its bound closes the socket before the writer can say so: its word is awaited,
  // within the same bound (the writer is aborted and its socket closed, so it ends at once).
  if (state) {
    auto writing = runtime::with_timeout(state->timings.write_timeout, writer.join());
    (void)co_await std::move(writing);
  }
  if (!end.failure) end.failure = link->failure();
  if (state) fail_waiting_requests(*state, link->end());
  co_return end;
}

// The credential store blocks: read the token on the blocking pool.
runtime::awaitable<Result<auth::HeaderMap>> handshake_headers(core::App app) {
  auto collect = [app] { return auth::collect_headers(app); };
  auto collecting = runtime::spawn_blocking(std::move(collect));
  co_return co_await std::move(collecting);
}

}  // namespace

runtime::awaitable<Result<runtime::JoinHandle<ConnectionEnd>>> connect_once(core::App app, StopFlag stopped) {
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
  options.max_message_bytes = state->timings.max_message_bytes;
  options.ca_file = state->ca_file;
  auto connecting = ws_connect(app.runtime().executor(), std::move(*address), std::move(extra), options);
  auto opened = co_await std::move(connecting);
  if (!opened) co_return std::unexpected(error::message_error("WebSocket connect failed: " + opened.error()));
  auto connection = std::move(*opened);
  if (log::enabled(log::Level::debug))
    log::debug(SUPERVISOR_LOG_TARGET, "WebSocket connected: {}", connection->handshake_response());

  auto queue = runtime::bounded_queue<std::string>(OUTGOING_QUEUE_CAPACITY);
  auto link = std::make_shared<ConnectionLink>(
      connection, std::make_shared<EventPump>(state->timings.max_pending_events, state->stops.load(),
                                              state->timings.max_pending_event_bytes));
  std::shared_ptr<ConnectionLink> older;
  {
    auto guard = co_await state->sender_mutex.lock();
    if (stopped && stopped->load()) {
      guard.unlock();
      connection->close();
      co_return std::unexpected(error::message_error("WebSocket connect failed: stopped"));
    }
    // An older sender, if any, is dropped here, which closes its queue.
    state->sender.emplace(std::move(queue.first));
    std::lock_guard lock(state->link_mutex);
    older = std::exchange(state->link, link);
  }
  if (older) older->close();
  auto pumping = app.spawn(run_event_pump(app, link->pump(), std::make_shared<LiveTask>(state)));
  link->watch(pumping.watch());
  pumping.detach();
  auto writer = app.spawn(
      run_writer(link, std::move(queue.second), state->timings.write_timeout, std::make_shared<LiveTask>(state)));
  link->watch(writer.watch());
  auto reader = app.spawn(run_reader(app, link, std::move(writer), std::make_shared<LiveTask>(state)));
  link->watch(reader.watch());
  co_return std::move(reader);
}

runtime::awaitable<bool> dispatch_socket_text(core::App app, std::string text, std::shared_ptr<EventPump> pump) {
  // Read straight from the text, never through a parsed tree: a tree of a message of tiny items
  // takes many times the message's size.
  auto kind = models::ws::ws_frame_kind(text);
  if (!kind) {
    log::warn(SUPERVISOR_LOG_TARGET, "Failed to parse JSON: {}", kind.error().message);
    co_return true;
  }
  auto state = socket_state(app);
  if (!state) co_return true;
  const std::size_t bytes = text.size();
  const std::size_t max_held = bytes + state->timings.message_record_allowance;
  if (kind->answer) {
    auto answer = models::ws::read_ws_response(text, max_held);
    release_text(text);
    std::optional<std::string> id;
    std::optional<AnswerDelivery> delivery;
    if (answer) {
      id = std::move(answer->id);
      delivery.emplace(std::move(answer->response));
    } else {
      log::warn(SUPERVISOR_LOG_TARGET, "Failed to deserialize WsResponseWithId: {}", answer.error().message);
      // An id that reads names the request: fail it now rather than at its time limit.
      if (!kind->id) co_return true;
      id = std::move(kind->id);
      delivery.emplace(std::unexpected(error::from_json_error(answer.error())));
    }
    std::shared_ptr<PendingRequest> pending;
    {
      std::lock_guard lock(state->requests_mutex);
      if (auto it = state->requests.find(*id); it != state->requests.end()) {
        pending = std::move(it->second);
        state->requests.erase(it);
      }
    }
    // An answer also stands for its acknowledgement, should that come late or never.
    if (!pending) {
      if (answer) log::warn(SUPERVISOR_LOG_TARGET, "No waiter found for response id: {}", *id);
    } else if (!pending->deliver(std::move(*delivery))) {
      log::warn(SUPERVISOR_LOG_TARGET, "Response waiter dropped for id: {}", *id);
    }
    co_return true;
  }
  std::size_t held = 0;
  auto event = models::ws::read_ws_event(text, max_held, &held);
  release_text(text);
  if (!event) {
    log::warn(SUPERVISOR_LOG_TARGET, "Failed to deserialize WsMessage: {}", event.error().message);
    co_return true;
  }
  // Acknowledgements are quick and touch no exam state: released here, never queued behind a
  // slow handler.
  if (auto* ack = std::get_if<models::ws::RequestAckEvent>(&*event)) {
    acknowledge_request(app, ack->request_id);
    co_return true;
  }
  // What the event holds while it waits: its records may take many times its text.
  co_return pump->push(std::move(*event), std::max(bytes, held));
}


void acknowledge_request(const core::App& app, const std::string& request_id) {
  auto state = socket_state(app);
  if (!state) return;
  std::lock_guard lock(state->requests_mutex);
  if (auto it = state->requests.find(request_id); it != state->requests.end()) it->second->acknowledge();
}

runtime::awaitable<std::shared_ptr<ConnectionLink>> drop_connection(std::shared_ptr<SocketState> state) {
  std::shared_ptr<ConnectionLink> link;
  {
    std::lock_guard lock(state->link_mutex);
    link = std::move(state->link);
    state->link.reset();
  }
  // Closed before the sender slot is taken: a producer waiting for room in a full queue holds
  // that slot, and only the writer's end (its socket closed under it) gives the room back.
  if (link) link->close();
  auto guard = co_await state->sender_mutex.lock();
  {
    std::lock_guard lock(state->link_mutex);
    // A connection published meanwhile keeps its sender.
    if (!state->link) state->sender.reset();
  }
  co_return link;
}

}  // namespace vorla::services::socket
