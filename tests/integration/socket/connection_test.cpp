// The live connection against the fake contest server: requests with their acknowledgements
// and answers, the routing of every incoming frame, reconnection and the give-up dialog.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "services/auth/session.hpp"
#include "services/socket/request_handlers.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::services::socket {
namespace {

using namespace std::chrono_literals;
using test::quiet;
using test::socket_tests::notice;
using test::socket_tests::notices;
using test::eventually;
using test::FakeContestServer;
using test::RequestBehaviour;
using test::SocketAction;
using test::SocketFixture;
using test::UpgradeBehaviour;

Result<void> chat(SocketFixture& f, std::string message = "hello") {
  return f.run(request_send_chat(f.app, std::move(message)));
}

SocketAction test_codes_of(const std::string& problem) {
  return SocketAction::json_frame({{"type", "TEST_CODES"}, {"testCodes", {{problem, nlohmann::json::array()}}}});
}

// Holds the handler of the notice "hold" inside its announcement until released, as a slow
// handler would. What the held handler waits on is shared with the port's hook, not owned by this
// object: a released handler that has not woken yet when the test ends must not wake on a gate
// already gone.
class HeldNotice {
 public:
  explicit HeldNotice(std::shared_ptr<core::FakeWindowPort> port) : port_(std::move(port)) {
    port_->on_emit([held = held_](const std::string& event, const std::string& payload) {
      if (event != "notice" || payload != "\"hold\"") return;
      held->entered = true;
      held->released.wait();
    });
  }
  ~HeldNotice() {
    release();
    port_->on_emit(nullptr);
  }
  bool entered() const { return held_->entered.load(); }
  void release() {
    if (!std::exchange(done_, true)) held_->release.set_value();
  }

 private:
  struct Held {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
  };
  std::shared_ptr<core::FakeWindowPort> port_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  bool done_ = false;
};

TEST(SocketRequests, AcknowledgedAnswerCompletesAndLeavesNoWaiters) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  ASSERT_TRUE(f.connected());

  auto sent = chat(f, "안녕");
  ASSERT_TRUE(sent) << sent.error().display();
  auto frame = server.wait_for_request_frame("SEND_CHAT", 10s);
  ASSERT_TRUE(frame);
  // The frame: a fresh lower-case v4 identifier first, then the kind and its fields.
  EXPECT_EQ(frame->payload.rfind(R"({"id":")", 0), 0u) << frame->payload;
  EXPECT_EQ(frame->id().size(), 36u);
  EXPECT_EQ(frame->id()[14], '4');
  EXPECT_EQ(frame->json["message"], "안녕");
  EXPECT_EQ(f.waiter_entries(), 0u);

  // Each request gets an identifier of its own.
  ASSERT_TRUE(chat(f));
  auto frames = server.frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[0].id(), frames[1].id());
}

TEST(SocketRequests, AcknowledgementAndAnswerOrders) {
  struct Case {
    const char* name;
    RequestBehaviour behaviour;
    std::optional<error::ErrorCode> failure;  // none: the request succeeds
  };
  const Case cases[] = {
      {"answer before its acknowledgement", {.answer_before_ack = true}, std::nullopt},
      {"acknowledged twice", {.acks = 2}, std::nullopt},
      // The answer stands for the missing acknowledgement: the server did carry it out.
      {"answer without acknowledgement", {.acks = 0}, std::nullopt},
      {"neither", {.acks = 0, .answer = false}, error::ErrorCode::NetworkError},
      {"acknowledged, never answered", {.answer = false}, error::ErrorCode::NetworkError},
      {"acknowledged late", {.ack_delay = 300ms}, std::nullopt},
      {"acknowledged late, answered before", {.ack_delay = 300ms, .answer_before_ack = true}, std::nullopt},
      // The answer's limit (3 s here) runs from the acknowledgement, not from the sending.
      {"answered within its limit of a late acknowledgement", {.ack_delay = 1500ms, .answer_delay = 2000ms},
       std::nullopt},
      // The acknowledgement's bound is 2 s here.
      {"acknowledged past its bound", {.ack_delay = 2500ms}, error::ErrorCode::NetworkError},
  };
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on_request("SEND_CHAT", c.behaviour);
    auto sent = chat(f);
    if (!c.failure) {
      EXPECT_TRUE(sent) << sent.error().display();
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind(), error::AppError::Kind::Default);
      EXPECT_EQ(sent.error().error_code(), *c.failure);
    }
    // Whatever happened, nothing stays registered.
    EXPECT_TRUE(eventually([&] { return f.waiter_entries() == 0; }));
  }
}

TEST(SocketRequests, AnswerLimitDependsOnTheKind) {
  FakeContestServer server;
  auto timings = test::short_timings();
  timings.answer_second = 20ms;  // chat waits 600 ms, code 18 s
  SocketFixture f(server, timings);
  f.start();

  server.on_request("SEND_CHAT", RequestBehaviour{.answer_delay = 1500ms});
  auto late = chat(f);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error_code(), error::ErrorCode::NetworkError);
  // The late answer finds nobody and is dropped with a warning.
  EXPECT_TRUE(eventually([&] { return f.logs.contains("No waiter found for response id: "); }));

  server.on_request("SUBMIT_CODE", RequestBehaviour{.answer_delay = 1500ms});
  auto code = f.run(request_submit_code(f.app, "p1", "cpp", "int main(){}"));
  EXPECT_TRUE(code) << code.error().display();
  EXPECT_EQ(f.waiter_entries(), 0u);
}

TEST(SocketRequests, ServerRefusalsAndUnreadableAnswers) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();

  struct Case {
    RequestBehaviour behaviour;
    std::string argument;
  };
  const Case refusals[] = {
      {{.error_code = "CONTEST_ENDED", .error_args = {"a", "b"}}, R"(WS Error: ContestEnded, args: ["a", "b"])"},
      {{.error_code = "CONTEST_ENDED"}, "WS Error: ContestEnded, args: []"},
      {{.error_code = "BAD_REQUEST", .error_args = {"say \"hi\"\n"}}, R"(WS Error: BadRequest, args: ["say \"hi\"\n"])"},
      {{.answer_type = "EXIT"}, "Unexpected response type"},
  };
  for (const auto& c : refusals) {
    server.on_request("SEND_CHAT", c.behaviour);
    auto sent = chat(f);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), error::AppError::Kind::WithArgs);
    EXPECT_EQ(sent.error().error_code(), error::ErrorCode::ModuleError);
    EXPECT_EQ(sent.error().args(), std::vector<std::string>{c.argument});
  }

  // An answer whose id reads but whose body does not fails its request at once, not by the
  // time limit (which would be a NETWORK_ERROR).
  server.on_request("SEND_CHAT", RequestBehaviour{.error_code = "CONTEST_ENDED", .error_without_args = true});
  auto unreadable = chat(f);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), error::AppError::Kind::Json);
  EXPECT_TRUE(f.logs.contains("Failed to deserialize WsResponseWithId: "));
  EXPECT_TRUE(eventually([&] { return f.waiter_entries() == 0; }));
}

TEST(SocketRequests, WithoutConnectionNothingIsSent) {
  FakeContestServer server;
  SocketFixture f(server);
  auto sent = chat(f);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().args(), std::vector<std::string>{"WebSocket is not connected"});
  EXPECT_EQ(f.waiter_entries(), 0u);
  EXPECT_TRUE(server.frames().empty());
}

TEST(SocketRequests, AbortedRequesterLeavesNoWaiters) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  server.on_request("SEND_CHAT", RequestBehaviour{.answer = false});
  auto handle = f.app.spawn(request_send_chat(f.app, "x"));
  ASSERT_TRUE(server.wait_for_request_frame("SEND_CHAT", 10s));
  ASSERT_TRUE(eventually([&] { return f.waiter_entries() == 1; }));  // the acknowledgement removed one
  handle.abort();
  (void)handle.blocking_join();
  EXPECT_TRUE(eventually([&] { return f.waiter_entries() == 0; }));
}

TEST(SocketRequests, LosingTheConnectionFailsAcknowledgedRequestsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(SocketFixture&, FakeContestServer&)> lose;
  };
  const Case cases[] = {
      {"dropped by the server", [](SocketFixture&, FakeContestServer& server) { server.drop_connections(); }},
      {"stopped", [](SocketFixture& f, FakeContestServer&) { f.stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    auto timings = test::short_timings();
    timings.answer_second = 10s;  // a chat would wait 300 s for its answer
    SocketFixture f(server, timings);
    f.start();
    server.on_request("SEND_CHAT", RequestBehaviour{.answer = false});
    auto request = f.app.spawn(request_send_chat(f.app, "never answered"));
    ASSERT_TRUE(server.wait_for_request_frame("SEND_CHAT", 10s));
    ASSERT_TRUE(eventually([&] { return f.waiter_entries() == 1; }));  // acknowledged
    c.lose(f, server);
    ASSERT_TRUE(eventually([&] { return request.is_finished(); }));
    auto result = request.blocking_join();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), error::AppError::Kind::Default);
    EXPECT_EQ(result->error().error_code(), error::ErrorCode::NetworkError);
    EXPECT_EQ(f.waiter_entries(), 0u);
  }
}

TEST(SocketDispatch, MalformedFramesAreDroppedAndTheConnectionStays) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  struct Case {
    SocketAction frame;
    std::string log;
  };
  const Case cases[] = {
      {SocketAction::text_frame("not json"), "Failed to parse JSON: "},
      {SocketAction::text_frame("[1,2]"), "Failed to deserialize WsMessage: "},
      {SocketAction::text_frame(R"("text")"), "Failed to deserialize WsMessage: "},
      {SocketAction::text_frame(R"({"type":"SOMETHING_NEW"})"), "Failed to deserialize WsMessage: "},
      {SocketAction::text_frame(R"({"id":null,"type":"EXIT"})"), "Failed to deserialize WsResponseWithId: "},
      {SocketAction::text_frame(R"({"id":"nobody","type":"EXIT"})"), "No waiter found for response id: nobody"},
      {SocketAction::binary_frame("\xff\xfe{}"), "Binary message is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    f.logs.clear();
    server.send({c.frame});
    EXPECT_TRUE(eventually([&] { return f.logs.contains(c.log); })) << c.log;
  }
  // A binary frame of UTF-8 JSON is read like text; a ping is answered and changes nothing.
  server.send({SocketAction::ping("p"), SocketAction::binary_frame(R"({"type":"NOTICE","message":"binary"})")});
  ASSERT_TRUE(eventually([&] { return !f.emitted("notice").empty(); }));
  auto notice = f.emitted("notice").front();
  EXPECT_EQ(notice.target, "exam");
  EXPECT_EQ(notice.payload, "binary");
  EXPECT_TRUE(chat(f));
  EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(SocketDispatch, PushedEventsOfOneConnectionAreHandledInArrivalOrder) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  constexpr int N = 300;
  std::vector<SocketAction> burst;
  for (int i = 0; i < N; ++i) {
    burst.push_back(SocketAction::json_frame({{"type", "NOTICE"}, {"message", std::to_string(i)}}));
    if (i % 50 == 0) burst.push_back(SocketAction::json_frame({{"type", "PROBLEMS"}, {"problems", nlohmann::json::array()}}));
  }
  server.send(burst);
  ASSERT_TRUE(eventually([&] { return f.emitted("notice").size() == N; }));
  auto notices = f.emitted("notice");
  for (int i = 0; i < N; ++i) EXPECT_EQ(notices[i].payload, std::to_string(i));
  // Requests keep working while events stream in.
  EXPECT_TRUE(chat(f));
}

TEST(SocketDispatch, ALostConnectionsEventsNeverRunAfterTheNextConnectionsEvents) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  HeldNotice held(f.port);
  f.start();
  auto state = socket_state(f.app);
  // The first connection's handler is slow; a list and a notice wait behind it.
  server.send({notice("hold"), test_codes_of("old"), notice("first connection")});
  ASSERT_TRUE(eventually([&] { return held.entered(); }));
  ASSERT_TRUE(chat(f));  // its answer came after the events: they have all been received

  server.drop_connections();
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  ASSERT_TRUE(server.wait_for_open_websockets(1, 10s));
  server.send({test_codes_of("new")});
  ASSERT_TRUE(chat(f));

  held.release();
  // The first connection's handling has ended: the supervisor and the second connection's
  // reader, writer and event pump remain.
  ASSERT_TRUE(eventually([&] { return state->live_tasks.load() == 4; }));
  ASSERT_TRUE(eventually([&] { return !f.emitted("update_test_codes").empty(); }));
  EXPECT_EQ(json::to_value(f.run(contest::stored_test_codes(f.app))), (json::Value{{"new", json::Value::array()}}));
  auto announced = f.emitted("update_test_codes");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].json, R"({"new":[]})");
  EXPECT_EQ(notices(f), std::vector<std::string>{"hold"});
}

// A removal and an upload's address are not replaced by anything the next connection brings:
// they are handled even when their connection is lost first, as when a server sends KICK and
// closes at once. The stale list and notice still go with it.
TEST(SocketDispatch, ARemovalAndAnUploadAddressOutliveTheirLostConnection) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  HeldNotice held(f.port);
  std::atomic<int> popups{0};
  KickPorts ports;
  ports.open_kick_popup = [&](core::App a, std::string) -> runtime::awaitable<Result<std::string>> {
    ++popups;
    (void)a.windows().create(core::WindowOptions{.label = "popup-kick"});
    co_return std::string("popup-kick");
  };
  set_kick_ports(f.app, ports);
  f.port->open("exam");
  f.start();
  auto waiter = f.run(upload::register_endpoint_waiter(f.app, "file-1"));
  ASSERT_TRUE(waiter);
  server.send({notice("hold"), test_codes_of("old"),
               SocketAction::json_frame({{"type", "FILE_UPLOAD_ENDPOINT"}, {"fileId", "file-1"}, {"url", "https://storage/f"}}),
               SocketAction::json_frame({{"type", "KICK"}, {"reason", "DUPLICATE_SESSION"}}), notice("old notice")});
  ASSERT_TRUE(eventually([&] { return held.entered(); }));
  ASSERT_TRUE(chat(f));  // its answer came after the events: they have all been received

  server.drop_connections();
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
  held.release();

  ASSERT_TRUE(eventually([&] { return f.port->labels() == std::vector<std::string>{"popup-kick"}; }));
  EXPECT_EQ(popups.load(), 1);
  EXPECT_FALSE(f.connected());
  auto url = f.run([](runtime::OneshotReceiver<std::string> rx) -> runtime::awaitable<std::string> {
    auto got = co_await rx.recv();
    co_return got ? *got : std::string();
  }(std::move(*waiter)));
  EXPECT_EQ(url, "https://storage/f");
  EXPECT_TRUE(f.emitted("update_test_codes").empty());
  EXPECT_EQ(notices(f), std::vector<std::string>{"hold"});
}

TEST(SocketDispatch, ABacklogPastItsBoundIsALostConnection) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.max_pending_events = 3;
  SocketFixture f(server, timings);
  HeldNotice held(f.port);
  f.start();
  // The handler holds the first notice; three wait behind it, the fourth is one too many.
  server.send({notice("hold")});
  ASSERT_TRUE(eventually([&] { return held.entered(); }));
  server.send({notice("1"), notice("2"), notice("3"), notice("4")});
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  EXPECT_TRUE(f.logs.contains("WebSocket event backlog is full; reconnecting."));
  held.release();
  // The server counts the new connection before the client has stored its sender.
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
  ASSERT_TRUE(chat(f));
  // The released handler has run and the lost connection's pump has ended (a loaded machine may
  // run them well after the new connection is up): the supervisor and the new connection's
  // reader, writer and event pump remain.
  auto state = socket_state(f.app);
  ASSERT_TRUE(eventually([&] { return state->live_tasks.load() == 4; }));
  // The lost connection's waiting events were dropped with it.
  EXPECT_EQ(notices(f), std::vector<std::string>{"hold"});
}

TEST(SocketDispatch, AMessageLongerThanTheLimitEndsTheConnection) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.max_message_bytes = 1000;
  SocketFixture f(server, timings);
  f.start();
  server.send({notice(std::string(900, 'a'))});
  ASSERT_TRUE(eventually([&] { return notices(f).size() == 1; }));
  server.send({notice(std::string(2000, 'b'))});
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  // The server counts the new connection before the client has stored its sender.
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
  ASSERT_TRUE(chat(f));
  EXPECT_EQ(notices(f).size(), 1u);
}

TEST(SocketDispatch, EventsQueuedBeforeAStopAreNotHandledAfterIt) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  HeldNotice held(f.port);
  f.start();
  auto state = socket_state(f.app);
  std::atomic<int> popups{0};
  KickPorts ports;
  ports.open_kick_popup = [&](core::App, std::string) -> runtime::awaitable<Result<std::string>> {
    ++popups;
    co_return std::string("popup-kick");
  };
  set_kick_ports(f.app, ports);
  server.send({notice("hold"), notice("queued"), test_codes_of("queued"),
               SocketAction::json_frame({{"type", "KICK"}, {"reason", "BY_ADMIN"}})});
  ASSERT_TRUE(eventually([&] { return held.entered(); }));
  ASSERT_TRUE(chat(f));

  f.stop();
  held.release();
  ASSERT_TRUE(eventually([&] { return state->live_tasks.load() == 0; }));
  EXPECT_EQ(notices(f), std::vector<std::string>{"hold"});
  EXPECT_TRUE(f.emitted("update_test_codes").empty());
  EXPECT_TRUE(f.run(contest::stored_test_codes(f.app)).empty());
  EXPECT_EQ(popups.load(), 0);
}

TEST(SocketSupervisor, HandshakeCarriesTheFixedHeadersThenTheToken) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  auto upgrade = server.wait_for_request([](const test::RecordedRequest& r) { return r.path == "/api/contest"; }, 10s);
  ASSERT_TRUE(upgrade);
  std::vector<std::string> names;
  for (auto& [name, value] : upgrade->headers) names.push_back(name);
  std::vector<std::string> expected{"host", "connection", "upgrade", "sec-websocket-version", "sec-websocket-key",
                                    "authorization"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(upgrade->header("host"), "127.0.0.1");
  EXPECT_EQ(upgrade->header("authorization")->rfind("Bearer ", 0), 0u);
}

TEST(SocketSupervisor, HandshakeAnswerIsLoggedWithoutCookiesOrUnknownHeaders) {
  FakeContestServer server;
  test::UpgradeBehaviour upgrade;
  upgrade.headers = {{"set-cookie", "session=secret-cookie"}, {"x-internal", "secret-header"}, {"server", "fake"}};
  server.set_upgrade(upgrade);
  SocketFixture f(server);
  f.start();
  ASSERT_TRUE(eventually([&] { return f.logs.contains("WebSocket connected:"); }));
  EXPECT_TRUE(f.logs.contains("\"server\": \"fake\""));
  EXPECT_FALSE(f.logs.contains("secret"));
}

TEST(SocketSupervisor, StopClosesTheSocketAndAnnouncesIt) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  ASSERT_TRUE(server.wait_for_open_websockets(1, 10s));
  ASSERT_EQ(f.emitted("socket_connection").size(), 1u);
  EXPECT_EQ(f.emitted("socket_connection")[0].payload, true);
  EXPECT_EQ(f.emitted("socket_connection")[0].target, "*");

  f.stop();
  EXPECT_FALSE(f.connected());
  EXPECT_TRUE(server.wait_for_open_websockets(0, 10s));
  auto events = f.emitted("socket_connection");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].payload, false);
  EXPECT_TRUE(f.logs.contains("Socket supervisor stopped."));
  // A stopped connection dispatches nothing more.
  server.push_notice("late");
  EXPECT_TRUE(f.emitted("notice").empty());

  // Stopping again emits and logs nothing; starting again connects anew.
  f.logs.clear();
  f.stop();
  EXPECT_EQ(f.emitted("socket_connection").size(), events.size());
  EXPECT_FALSE(f.logs.contains("Socket supervisor stopped."));
  f.start();
  EXPECT_TRUE(f.connected());
  EXPECT_TRUE(server.wait_for_websocket_connections(2, 10s));
}

// The largest a TCP socket's buffer of one direction grows to ("tcp_wmem" or "tcp_rmem").
std::size_t largest_tcp_buffer(const std::string& name) {
  std::ifstream in("/proc/sys/net/ipv4/" + name);
  std::size_t least = 0, usual = 0, largest = 0;
  in >> least >> usual >> largest;
  return largest ? largest : std::size_t{64} << 20;
}

TEST(SocketSupervisor, StopReturnsWhileARequestWaitsForRoomBehindAPeerThatDoesNotRead) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.idle_timeout = 90s;  // only the stop ends this connection
  timings.write_timeout = 90s;
  SocketFixture f(server, timings);
  f.start();
  auto state = socket_state(f.app);
  server.set_black_hole(true);

  // The first frame is larger than all the kernel can hold for a peer that does not read, so
  // the writer stalls on it for certain; the queue behind it then fills. (With small frames
  // only, the queue is full long before the peer's buffers, which autotune up to tens of MB,
  // and a later request could still find room.)
  auto sender = f.run([](std::shared_ptr<SocketState> s) -> runtime::awaitable<FrameSender> {
    auto guard = co_await s->sender_mutex.lock();
    co_return *s->sender;
  }(state));
  const std::size_t stall = largest_tcp_buffer("tcp_wmem") + largest_tcp_buffer("tcp_rmem") + (1u << 20);
  auto filler = f.app.spawn([](FrameSender frames, std::string first, std::string frame) -> runtime::awaitable<void> {
    if (!co_await frames.send(std::move(first))) co_return;
    for (;;) {
      auto queued = co_await frames.send(frame);
      if (!queued) co_return;
    }
  }(sender, std::string(stall, 'x'), std::string(1024, 'x')));
  ASSERT_TRUE(eventually([&] { return sender.blocked() == 1; }));
  // A request now waits for room while it holds the sender slot.
  auto request = f.app.spawn(request_send_chat(f.app, "behind a full queue"));
  ASSERT_TRUE(eventually([&] { return sender.blocked() == 2; }));

  auto stopping = f.app.spawn(stop_supervisor(f.app));
  ASSERT_TRUE(eventually([&] { return stopping.is_finished(); }));
  EXPECT_FALSE(f.connected());
  auto refused = request.blocking_join();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().kind(), error::AppError::Kind::SocketSend);
  (void)filler.blocking_join();
  sender = FrameSender();
}

// Holds the supervisor inside the give-up dialog until released, as a candidate who has not
// answered yet would: a place where an abort cannot reach it. `retry`: the answer given then.
class HeldDialog {
 public:
  explicit HeldDialog(SocketFixture& f, bool retry = true) {
    // Shared with the answer, which the fixture keeps past this object: a dialog shown after the
    // test is answered at once.
    f.answer_give_up([held = held_, retry](const shell::MessageDialog&) {
      held->entered = true;
      held->released.wait();
      return retry;
    });
  }
  ~HeldDialog() { release(); }
  bool entered() const { return held_->entered.load(); }
  void release() {
    if (!std::exchange(done_, true)) held_->release.set_value();
  }

 private:
  struct Held {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  bool done_ = false;
};

std::size_t upgrades(const FakeContestServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.path == "/api/contest";
  return n;
}

// Stops the supervisor, and counts the connection's tasks still alive the moment the stop is back.
runtime::awaitable<int> stop_then_count(core::App app) {
  auto stopping = stop_supervisor(app);
  (void)co_await std::move(stopping);
  co_return socket_state(app)->live_tasks.load();
}

constexpr std::string_view STOP_LEFT_TASKS = "still running after";

// A stop's bound that only a stop waiting for the wrong task runs into, however loaded the machine.
auto patient_stop() {
  auto timings = test::short_timings();
  timings.stop_wait = 60s;
  return timings;
}

// A stop returns once the supervisor it aborted and the connection it closed have ended: no
// attempt or reader of a stopped connection runs on after a sign-out, and a runtime shut down
// right after the stop finds none of them parked (they would hold the whole application state).
TEST(SocketSupervisor, StopReturnsOnceTheSupervisorAndItsConnectionHaveEnded) {
  struct Case {
    std::string name;
    // Brings the supervisor where the stop is to find it.
    std::function<void(SocketFixture&, FakeContestServer&, HeldDialog&)> reach;
  };
  const std::vector<Case> cases{
      {"connected: reader, writer and event pump",
       [](SocketFixture& f, FakeContestServer& server, HeldDialog&) {
         f.start();
         ASSERT_TRUE(server.wait_for_open_websockets(1, 10s));
       }},
      {"an attempt whose handshake the server holds",
       [](SocketFixture& f, FakeContestServer& server, HeldDialog&) {
         f.start();
         server.set_upgrade(UpgradeBehaviour{.delay = 60s});
         server.drop_connections();
         ASSERT_TRUE(eventually([&] { return upgrades(server) == 2; }));
       }},
      {"in the give-up dialog, answered while the stop waits",
       [](SocketFixture& f, FakeContestServer& server, HeldDialog& dialog) {
         f.start();
         server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
         server.drop_connections();
         ASSERT_TRUE(eventually([&] { return dialog.entered(); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    SocketFixture f(server, patient_stop());
    HeldDialog dialog(f);
    c.reach(f, server, dialog);
    if (testing::Test::HasFatalFailure()) return;
    auto stopping = f.app.spawn(stop_then_count(f.app));
    // The stop has aborted the supervisor (or is back already): the candidate answers now.
    ASSERT_TRUE(eventually([&] { return stopping.is_finished() || f.logs.contains("Socket supervisor stopped."); }));
    dialog.release();
    auto left = stopping.blocking_join();
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, 0);
    EXPECT_FALSE(f.logs.contains(STOP_LEFT_TASKS));
    EXPECT_FALSE(f.connected());
  }
}

// A supervisor that cannot end (the dialog stays unanswered) holds the stop only for the stop's
// bound: a sign-out or the exit is never trapped behind it, and the log says what was left.
TEST(SocketSupervisor, StopWaitsForASupervisorThatCannotEndOnlyWithinItsBound) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.stop_wait = 200ms;
  SocketFixture f(server, timings);
  HeldDialog dialog(f);
  f.start();
  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
  server.drop_connections();
  ASSERT_TRUE(eventually([&] { return dialog.entered(); }));

  EXPECT_EQ(f.run(stop_then_count(f.app)), 1);
  EXPECT_TRUE(f.logs.contains(STOP_LEFT_TASKS));
  dialog.release();
  EXPECT_TRUE(eventually([&] { return socket_state(f.app)->live_tasks.load() == 0; }));
}

// A gate that tests open once; closing scope opens it, so nothing stays held past the test.
class Gate {
 public:
  ~Gate() { open(); }
  void open() { std::call_once(once_, [this] { open_.set_value(); }); }
  std::shared_future<void> opened() const { return opened_; }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
  std::once_flag once_;
};

// The fixture's token store, whose deletion of an entry waits for a gate, as a slow keyring would.
class HeldRemoval final : public credentials::Store {
 public:
  HeldRemoval(std::shared_ptr<credentials::MemoryStore> store, std::shared_future<void> gate)
      : store_(std::move(store)), gate_(std::move(gate)) {}
  credentials::StoreResult<std::string> read(const credentials::Entry& entry) override { return store_->read(entry); }
  credentials::StoreResult<void> write(const credentials::Entry& entry, std::string_view secret) override {
    return store_->write(entry, secret);
  }
  credentials::StoreResult<void> remove(const credentials::Entry& entry) override {
    entered_ = true;
    gate_.wait();
    return store_->remove(entry);
  }
  bool entered() const { return entered_.load(); }

 private:
  std::shared_ptr<credentials::MemoryStore> store_;
  std::shared_future<void> gate_;
  std::atomic<bool> entered_{false};
};

// Once the candidate has chosen to log out and quit, the token goes and the process ends, once,
// whatever stop (a sign-out, a removal, the exam's end) comes meanwhile: the stop ends the
// supervisor, never the candidate's quit.
TEST(SocketSupervisor, LogOutAndQuitRunsToItsEndWhateverStopComes) {
  enum class When { dialog_open, dialog_open_past_the_stops_bound, token_being_deleted };
  struct Case {
    std::string name;
    When when;
  };
  const std::vector<Case> cases{
      {"dialog open, answered while the stop waits", When::dialog_open},
      {"dialog open, answered after the stop gave up waiting", When::dialog_open_past_the_stops_bound},
      {"answered, the token's deletion under way", When::token_being_deleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    auto timings = patient_stop();
    if (c.when == When::dialog_open_past_the_stops_bound) timings.stop_wait = 200ms;
    SocketFixture f(server, timings);
    Gate deletion;
    auto store = std::make_shared<HeldRemoval>(f.store, deletion.opened());
    auto http = auth::http_state(f.app);
    ASSERT_TRUE(http);
    (*http)->store = store;
    const bool in_dialog = c.when != When::token_being_deleted;
    HeldDialog dialog(f, /*retry=*/false);
    if (in_dialog) {
      deletion.open();
    } else {
      dialog.release();
    }
    f.start();
    server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
    server.drop_connections();
    ASSERT_TRUE(eventually([&] { return in_dialog ? dialog.entered() : store->entered(); }));

    auto stopping = f.app.spawn(stop_then_count(f.app));
    if (c.when == When::dialog_open_past_the_stops_bound) {
      auto left = stopping.blocking_join();
      ASSERT_TRUE(left);
      EXPECT_EQ(*left, 1);  // the supervisor, in the dialog
    } else {
      ASSERT_TRUE(eventually([&] { return f.logs.contains("Socket supervisor stopped."); }));
    }
    if (c.when == When::token_being_deleted) {
      // The supervisor has ended; the quit it started is held in the deletion, and the stop with it.
      ASSERT_TRUE(eventually([&] { return socket_state(f.app)->live_tasks.load() == 1; }));
      EXPECT_FALSE(eventually([&] { return stopping.is_finished(); }, 300ms));
    }
    dialog.release();
    deletion.open();
    if (c.when != When::dialog_open_past_the_stops_bound) {
      // The stop waits for the quit it found under way: its caller goes on only after it.
      auto left = stopping.blocking_join();
      ASSERT_TRUE(left);
      EXPECT_EQ(*left, 0);
      EXPECT_FALSE(f.logs.contains(STOP_LEFT_TASKS));
      EXPECT_EQ(f.exits(), std::vector<int>{0});
    }
    EXPECT_TRUE(eventually([&] { return !f.exits().empty(); }));
    EXPECT_TRUE(eventually([&] { return socket_state(f.app)->live_tasks.load() == 0; }));
    EXPECT_EQ(f.exits(), std::vector<int>{0});
    EXPECT_FALSE(f.store->read(auth::token_entry()));
  }
}

// Stops the supervisor through the sign-out's own hook, and counts the tasks still alive then.
runtime::awaitable<int> sign_out_then_count(core::App app) {
  auto hooks = auth::session_hooks(app)->get();
  auto stopping = hooks.stop_live_connection(app);
  co_await std::move(stopping);
  co_return socket_state(app)->live_tasks.load();
}

// A start waits for its first connection without holding the supervisor's slot: a sign-out, a
// removal or the exit during a server outage at start-up ends the retries at once instead of
// waiting for them, and the start returns with the supervisor's end.
TEST(SocketSupervisor, AStopDuringTheFirstConnectionsRetriesIsNotHeldBehindTheStart) {
  struct Case {
    std::string name;
    std::function<void(SocketTimings&)> timings;
    std::function<void(FakeContestServer&)> outage;
    // The supervisor is where the stop is to find it.
    std::function<bool(SocketFixture&, FakeContestServer&, const HeldDialog&)> reached;
  };
  const auto refuse = [](FakeContestServer& server) {
    server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
  };
  const std::vector<Case> cases{
      {"backing off after a refused attempt",
       [](SocketTimings& t) {
         for (auto& wait : t.backoff) wait = 600s;
       },
       refuse, [](SocketFixture& f, FakeContestServer&, const HeldDialog&) { return f.logs.contains("retrying in"); }},
      {"an attempt whose handshake the server holds", [](SocketTimings& t) { t.connect_timeout = 600s; },
       [](FakeContestServer& server) { server.set_upgrade(UpgradeBehaviour{.delay = 600s}); },
       [](SocketFixture&, FakeContestServer& server, const HeldDialog&) { return upgrades(server) == 1; }},
      {"in the give-up dialog, answered after the stop", [](SocketTimings&) {}, refuse,
       [](SocketFixture&, FakeContestServer&, const HeldDialog& dialog) { return dialog.entered(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    auto timings = patient_stop();
    c.timings(timings);
    SocketFixture f(server, timings);
    HeldDialog dialog(f);
    c.outage(server);
    auto starting = f.app.spawn(start_supervisor(f.app));
    ASSERT_TRUE(eventually([&] { return c.reached(f, server, dialog); }));

    auto stopping = f.app.spawn(sign_out_then_count(f.app));
    ASSERT_TRUE(eventually([&] { return f.logs.contains("Socket supervisor stopped."); }));
    dialog.release();
    ASSERT_TRUE(eventually([&] { return stopping.is_finished(); }));
    auto left = stopping.blocking_join();
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, 0);
    EXPECT_FALSE(f.logs.contains(STOP_LEFT_TASKS));
    // The start's wait ends with the supervisor it started.
    ASSERT_TRUE(eventually([&] { return starting.is_finished(); }));
    EXPECT_FALSE(f.connected());
  }
}

// Starts the live connection, and tells whether it was up when the start returned.
runtime::awaitable<bool> start_then_connected(core::App app) {
  auto starting = start_supervisor(app);
  co_await std::move(starting);
  auto asking = is_socket_connected(app);
  co_return co_await std::move(asking);
}

// A start that finds the supervisor still waiting for its first connection waits for it too:
// whoever starts the connection goes on only once it is up.
TEST(SocketSupervisor, AStartWaitsForTheRunningSupervisorsFirstConnection) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  HeldDialog dialog(f);
  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
  auto first = f.app.spawn(start_then_connected(f.app));
  ASSERT_TRUE(eventually([&] { return dialog.entered(); }));
  auto second = f.app.spawn(start_then_connected(f.app));
  ASSERT_TRUE(eventually([&] { return f.logs.contains("Socket supervisor is already running."); }));

  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept});
  dialog.release();  // retry
  auto first_up = first.blocking_join();
  auto second_up = second.blocking_join();
  ASSERT_TRUE(first_up && second_up);
  EXPECT_TRUE(*first_up);
  EXPECT_TRUE(*second_up);
  EXPECT_EQ(f.logs.count("Socket supervisor started."), 1u);
  EXPECT_EQ(f.logs.count("Socket supervisor is already running."), 1u);
  // The server counts a connection once its upgrade answer is written, which the client may
  // read first.
  ASSERT_TRUE(server.wait_for_websocket_connections(1, 10s));
  EXPECT_EQ(server.websocket_connections(), 1u);
}

// A removal stops the connection from an event pump: the stop never waits for the pump it runs
// in, nor for the next connection's pump, whose event waits for the turn the removal holds.
TEST(SocketSupervisor, ARemovalsStopWaitsForNoEventPumpThatWaitsForIt) {
  struct Case {
    std::string name;
    bool lost_first;  // the removal's connection is lost while it is handled
  };
  for (const auto& c : std::vector<Case>{{"on its own connection", false}, {"after its connection was lost", true}}) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    SocketFixture f(server, patient_stop());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> halting{false};
    KickPorts ports;
    // The removal's first step waits here until released, in the event turn.
    ports.halt_transitions = [&halting, released](core::App) {
      halting = true;
      released.wait();
    };
    ports.open_kick_popup = [](core::App a, std::string) -> runtime::awaitable<Result<std::string>> {
      (void)a.windows().create(core::WindowOptions{.label = "popup-kick"});
      co_return std::string("popup-kick");
    };
    set_kick_ports(f.app, ports);
    f.start();
    server.push_event({{"type", "KICK"}, {"reason", "BY_ADMIN"}});
    ASSERT_TRUE(eventually([&] { return halting.load(); }));
    if (c.lost_first) {
      server.drop_connections();
      ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
      ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
      server.push_notice("next");
      ASSERT_TRUE(chat(f));  // its answer came after the notice: the notice waits for its turn
    }
    release.set_value();
    ASSERT_TRUE(eventually([&] { return f.port->labels() == std::vector<std::string>{"popup-kick"}; }));
    EXPECT_FALSE(f.connected());
    EXPECT_FALSE(f.logs.contains(STOP_LEFT_TASKS));
    EXPECT_TRUE(notices(f).empty());
  }
}

TEST(SocketSupervisor, SignOutStopsTheConnection) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  auto hooks = auth::session_hooks(f.app)->get();
  ASSERT_TRUE(hooks.stop_live_connection);
  f.run(hooks.stop_live_connection(f.app));
  EXPECT_FALSE(f.connected());
  EXPECT_TRUE(server.wait_for_open_websockets(0, 10s));
}

TEST(SocketSupervisor, SecondStartOnlyLogs) {
  FakeContestServer server;
  SocketFixture f(server);
  f.start();
  f.start();
  EXPECT_EQ(f.logs.count("Socket supervisor started."), 1u);
  EXPECT_EQ(f.logs.count("Socket supervisor is already running."), 1u);
  EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(SocketSupervisor, AcceptThenCloseAfterProvingHealthyReconnectsAtOnceEveryTime) {
  FakeContestServer server;
  auto timings = test::short_timings();
  // Any pause would show: a failed attempt would wait a minute.
  for (auto& wait : timings.backoff) wait = 60s;
  timings.healthy_connection = 0s;  // every connection has proved healthy by the time it is closed
  SocketFixture f(server, timings);
  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept_then_close});
  f.start();
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() >= 8; }));
  f.stop();
  auto events = f.emitted("socket_connection");
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].payload, i % 2 == 0) << i;
  EXPECT_TRUE(f.logs.contains("WebSocket connection lost."));
  EXPECT_FALSE(f.logs.contains("retrying in"));
}

TEST(SocketSupervisor, FailedAttemptsBackOffThenAskAndRetry) {
  FakeContestServer server;
  SocketFixture f(server);
  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
  // The first answer retries and lets the server accept from then on.
  f.answer_give_up([&](const shell::MessageDialog&) {
    server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept});
    return true;
  });
  f.start();  // returns only with the first connection
  EXPECT_TRUE(f.connected());

  EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 5u);
  EXPECT_EQ(f.logs.count("WebSocket connect failed after all retries: "), 1u);
  EXPECT_TRUE(f.logs.contains("WebSocket connect failed: "));
  auto dialogs = f.shown_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].parent, "exam");
  EXPECT_EQ(dialogs[0].title, "연결 오류");
  EXPECT_EQ(dialogs[0].message, "서버와의 연결이 끊어졌습니다. 다시 시도하시겠습니까?");
  EXPECT_EQ(dialogs[0].ok_label, "다시 시도");
  EXPECT_EQ(dialogs[0].cancel_label, "로그아웃 및 종료");
  EXPECT_EQ(dialogs[0].kind, shell::MessageDialog::Kind::Info);
  // A failed attempt announces nothing.
  EXPECT_EQ(f.emitted("socket_connection").size(), 1u);
  EXPECT_TRUE(f.exits().empty());
}

TEST(SocketSupervisor, ClosedPortThenLogOutAndQuit) {
  FakeContestServer server;
  SocketFixture f(server);
  server.stop_listening();
  f.port->destroy("exam");  // no exam window: the dialog has no parent
  f.answer_give_up([](const shell::MessageDialog&) { return false; });
  f.start();  // the supervisor ends without a connection
  EXPECT_EQ(f.exits(), std::vector<int>{0});
  auto dialogs = f.shown_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].parent);
  // The stored token is gone.
  EXPECT_FALSE(f.store->read(auth::token_entry()));
  EXPECT_EQ(f.logs.count("retrying in"), 5u);
}

TEST(SocketSupervisor, SilentPeerIsDetectedByTheKeepAlive) {
  FakeContestServer server;
  auto timings = test::short_timings();
  timings.idle_timeout = 600ms;
  timings.connect_timeout = 500ms;
  SocketFixture f(server, timings);
  f.start();
  server.set_black_hole(true);
  EXPECT_TRUE(eventually([&] { return f.logs.contains("WebSocket connection lost."); }));
  EXPECT_TRUE(eventually([&] { return f.emitted("socket_connection").size() >= 2; }));
  EXPECT_EQ(f.emitted("socket_connection")[1].payload, false);
  // A held connection attempt is given up by its own limit, then retried.
  EXPECT_TRUE(eventually([&] { return f.logs.contains("retrying in"); }));
  server.set_black_hole(false);
  server.drop_connections();
  EXPECT_TRUE(eventually([&] { return f.connected(); }));
}

TEST(SocketSupervisor, TlsIsVerifiedAgainstTheAuthorityAndTheHostName) {
  {
    FakeContestServer server(FakeContestServer::Options{.tls = test::TlsMode::ca_signed});
    SocketFixture f(server);
    f.start();
    EXPECT_TRUE(f.connected());
    EXPECT_TRUE(chat(f));
  }
  for (auto mode : {test::TlsMode::self_signed, test::TlsMode::wrong_host}) {
    FakeContestServer server(FakeContestServer::Options{.tls = mode});
    SocketFixture f(server);
    f.answer_give_up([](const shell::MessageDialog&) { return false; });
    f.start();
    EXPECT_EQ(f.exits(), std::vector<int>{0});
    EXPECT_EQ(server.websocket_connections(), 0u);
  }
}

}  // namespace
}  // namespace vorla::services::socket
