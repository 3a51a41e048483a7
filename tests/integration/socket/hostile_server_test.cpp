// The live connection against a server that floods it, breaks every connection or stops
// reading: the pushed events wait for the window to take each announcement, a flood that
// outruns the window ends in the bounded backlog, a loss is retried at once once per healthy
// period and young connections otherwise at the back-off's pace, and a write that the server does
// not take ends the connection.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "services/socket/request_handlers.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::services::socket {
namespace {

using namespace std::chrono_literals;
using test::quiet;
using test::socket_tests::notice;
using test::socket_tests::joined;
using test::socket_tests::notices;
using test::socket_tests::upgrade_gaps_ms;
using test::socket_tests::upgrade_times;
using test::eventually;
using test::FakeContestServer;
using test::SocketAction;
using test::SocketFixture;
using test::UpgradeBehaviour;

// A window whose main loop takes what was emitted only when the test lets it, one turn at a
// time: the callbacks of after_emitted wait here until released.
class SlowWindowPort : public core::FakeWindowPort {
 public:
  void after_emitted(std::function<void()> done) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(done));
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  // The loop turns once: the oldest waiting callback runs.
  void turn() {
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      done = std::move(waiting_.front());
      waiting_.pop_front();
    }
    done();
  }
  void turn_all() {
    while (waiting() > 0) turn();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
};

TEST(SocketFlood, EachEventWaitsUntilTheWindowHasTakenThePreviousAnnouncement) {
  FakeContestServer server(quiet());
  auto port = std::make_shared<SlowWindowPort>();
  SocketFixture f(server, test::short_timings(), 200ms, port);
  f.start();
  std::vector<SocketAction> burst;
  for (int i = 0; i < 5; ++i) burst.push_back(notice(std::to_string(i)));
  server.send(burst);
  // Its answer comes after the notices: all five have been received.
  ASSERT_TRUE(f.run(request_send_chat(f.app, "after the notices")));
  for (int i = 0; i < 5; ++i) {
    // The pump waits for the window to take announcement i before it handles the next event.
    ASSERT_TRUE(eventually([&] { return port->waiting() == 1; })) << i;
    EXPECT_EQ(notices(f).size(), static_cast<std::size_t>(i + 1));
    port->turn();
  }
  EXPECT_EQ(notices(f), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // Requests never waited for the window meanwhile.
  EXPECT_TRUE(f.run(request_send_chat(f.app, "again")));
}

// A server that pushes faster than the window takes fills the pump's backlog, which is bounded
// in events and in bytes, and the connection is given up: the window's queue does not grow.
TEST(SocketFlood, AFloodThatOutrunsTheWindowEndsInTheBoundedBacklog) {
  struct Case {
    const char* name;
    std::size_t max_events;
    std::size_t max_bytes;
    std::size_t notice_bytes;
  };
  const Case cases[] = {
      {"count", 16, 1u << 20, 10},
      {"bytes", 1024, 64u << 10, 8u << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    auto port = std::make_shared<SlowWindowPort>();
    auto timings = test::short_timings();
    timings.max_pending_events = c.max_events;
    timings.max_pending_event_bytes = c.max_bytes;
    SocketFixture f(server, timings, 200ms, port);
    f.start();
    std::vector<SocketAction> flood;
    for (int i = 0; i < 200; ++i) flood.push_back(notice(std::string(c.notice_bytes, 'a' + i % 26)));
    server.send(flood);
    ASSERT_TRUE(eventually([&] { return f.logs.contains("WebSocket event backlog is full; reconnecting."); }));
    ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
    // The window holds the first announcement at most (on a busy machine the reader can fill the
    // backlog before the pump has taken even that one); the rest went with the connection.
    EXPECT_LE(notices(f).size(), 1u);
    port->turn_all();
    ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
    ASSERT_TRUE(f.run(request_send_chat(f.app, "after the flood")));
    EXPECT_LE(notices(f).size(), 1u);
  }
}

// A server that ends every connection right after the handshake, however it ends it, gets one
// retry at once and then the back-off and, after the last retry, the candidate's choice: seven
// connections, not a tight loop.
TEST(SocketBackoff, ConnectionsThatFailYoungAreRetriedAtTheBackOffsPace) {
  struct Case {
    const char* name;
    std::function<void(FakeContestServer&)> break_every_connection;
  };
  const Case cases[] = {
      {"a message over the limit",
       [](FakeContestServer& s) { s.set_push_on_connect({SocketAction::text_frame(std::string(4096, 'x'))}); }},
      {"a protocol error (a text frame that is not UTF-8)",
       [](FakeContestServer& s) { s.set_push_on_connect({SocketAction::text_frame("\xff\xfe")}); }},
      {"a dropped socket", [](FakeContestServer& s) { s.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept_then_drop}); }},
      {"a clean close", [](FakeContestServer& s) { s.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept_then_close}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContestServer server(quiet());
    auto timings = test::short_timings();
    timings.backoff = {10ms, 20ms, 30ms, 50ms, 80ms};  // the real waits, a hundredfold faster
    timings.max_message_bytes = 1024;
    SocketFixture f(server, timings);
    c.break_every_connection(server);
    f.answer_give_up([](const shell::MessageDialog&) { return false; });
    f.start();
    // The first connection, its retry at once and five retries after the back-off end; then the
    // candidate is asked (and quits).
    ASSERT_TRUE(eventually([&] { return f.exits() == std::vector<int>{0}; }));
    EXPECT_EQ(server.websocket_connections(), 7u);
    auto gaps = upgrade_gaps_ms(server);
    ASSERT_EQ(gaps.size(), 6u);
    for (std::size_t i = 1; i < gaps.size(); ++i)
      EXPECT_GE(gaps[i], std::chrono::duration_cast<std::chrono::milliseconds>(timings.backoff[i - 1]).count()) << i;
    RecordProperty(std::string("upgrade gaps (ms), ") + c.name, joined(gaps));
    EXPECT_EQ(f.logs.count("WebSocket connection lost."), 7u);
    EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 5u);
    EXPECT_EQ(f.logs.count("WebSocket connection failed: "), 6u);
    EXPECT_EQ(f.logs.count("WebSocket connect failed after all retries: "), 1u);
    EXPECT_EQ(f.shown_dialogs().size(), 1u);
  }
}

TEST(SocketBackoff, AConnectionThatFailsAfterProvingHealthyIsRetriedAtOnce) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.max_message_bytes = 1024;
  timings.healthy_connection = 0s;  // every connection has proved healthy by the time it fails
  for (auto& wait : timings.backoff) wait = 60s;  // any pause would show
  SocketFixture f(server, timings);
  server.set_push_on_connect({SocketAction::text_frame(std::string(4096, 'x'))});
  f.start();
  ASSERT_TRUE(server.wait_for_websocket_connections(8, 30s));
  f.stop();
  EXPECT_FALSE(f.logs.contains("retrying in"));
  EXPECT_TRUE(f.shown_dialogs().empty());
}

// An ordinary loss a few seconds into the exam, with the server refusing upgrades for a while
// after it: the client tries again at once, then after 1, 2 and 3 s (here a tenth of that), and
// the connection it gets carries the requests.
TEST(SocketBackoff, AYoungConnectionsLossIsRetriedAtOnceThenAtTheBackOffsPace) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.backoff = {100ms, 200ms, 300ms, 500ms, 800ms};
  timings.healthy_connection = 600s;  // no connection here proves healthy
  SocketFixture f(server, timings);
  f.start();
  ASSERT_TRUE(f.run(request_send_chat(f.app, "before the loss")));

  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse, .times = 3});
  const auto lost = std::chrono::steady_clock::now();
  server.drop_connections();
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 30s));
  ASSERT_TRUE(eventually([&] { return f.connected(); }));
  EXPECT_TRUE(f.run(request_send_chat(f.app, "after the loss")));

  // The lost connection's upgrade, the retry at once, two refused after 1 and 2 s, the one
  // accepted after 3 s.
  auto times = upgrade_times(server);
  ASSERT_EQ(times.size(), 5u);
  auto gaps = upgrade_gaps_ms(server);
  EXPECT_GE(gaps[1], 100);
  EXPECT_GE(gaps[2], 200);
  EXPECT_GE(gaps[3], 300);
  // The retry at once waited for no back-off: only the three refusals did, and the loss itself
  // was no failed attempt.
  EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 3u);
  EXPECT_FALSE(f.logs.contains("WebSocket connection failed: "));
  RecordProperty("from the drop to the retry at once (ms)",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - lost).count()));
  RecordProperty("upgrade gaps (ms)", joined(gaps));
}

// Waits until a connection the test saw come up has been up past the healthy time, with a margin
// for the supervisor's own note of its start.
void outlive(std::chrono::steady_clock::duration healthy) { std::this_thread::sleep_for(healthy + 1s); }

// One retry at once per healthy period: a young connection that is lost right after the
// reconnection waits for the back-off, and a connection that proved healthy gives back both the
// retry at once and the back-off's first step.
TEST(SocketBackoff, ASecondYoungLossWaitsForTheBackOffUntilAConnectionProvesHealthy) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  // A second failed attempt in a row would stall the test.
  timings.backoff = {100ms, 600s, 600s, 600s, 600s};
  // Long enough that a busy machine cannot hold up a young connection's loss past it.
  timings.healthy_connection = 5s;
  SocketFixture f(server, timings);
  const auto closes_the_next_connection = [&] {
    server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept_then_close, .times = 1});
  };

  // Since the start: the first loss is retried at once, the next connection is closed at once and
  // waits for the back-off.
  f.start();
  closes_the_next_connection();
  server.drop_connections();
  ASSERT_TRUE(server.wait_for_websocket_connections(3, 30s));
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 5; }));  // lost twice, back twice
  EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 1u);
  EXPECT_TRUE(f.logs.contains("WebSocket connection failed: closed by the server"));
  auto gaps = upgrade_gaps_ms(server);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_GE(gaps[1], 100);
  EXPECT_TRUE(f.run(request_send_chat(f.app, "after the reconnection")));

  // After a connection that proved healthy: again at once, then the back-off from its start.
  outlive(timings.healthy_connection);
  closes_the_next_connection();
  server.drop_connections();
  ASSERT_TRUE(server.wait_for_websocket_connections(5, 30s));
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 9; }));
  EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 2u);
  gaps = upgrade_gaps_ms(server);
  ASSERT_EQ(gaps.size(), 4u);
  EXPECT_GE(gaps[3], 100);
  EXPECT_TRUE(f.run(request_send_chat(f.app, "after the healthy one")));
  RecordProperty("upgrade gaps (ms)", joined(gaps));
}

// "Retry" in the give-up dialog gives back the retry at once as well as the back-off.
TEST(SocketBackoff, TheGiveUpDialogsRetryGivesBackTheRetryAtOnce) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  f.start();
  // The retry at once is spent on this loss; the refused attempts end in the dialog.
  server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::refuse});
  f.answer_give_up([&](const shell::MessageDialog&) {
    // The first connection after the answer is closed at once, the next one stays.
    server.set_upgrade(UpgradeBehaviour{.mode = UpgradeBehaviour::Mode::accept_then_close, .times = 1});
    return true;
  });
  server.drop_connections();
  ASSERT_TRUE(server.wait_for_websocket_connections(3, 30s));
  ASSERT_TRUE(eventually([&] { return f.connected(); }));
  EXPECT_EQ(f.shown_dialogs().size(), 1u);
  // The six refusals; the young loss after the answer went again at once.
  EXPECT_EQ(f.logs.count("WebSocket connect failed, retrying in "), 5u);
  EXPECT_FALSE(f.logs.contains("WebSocket connection failed: "));
  EXPECT_TRUE(f.run(request_send_chat(f.app, "after the retry")));
}

// A server that stops reading (while it could still send) fills the kernel's buffers, then the
// outgoing queue; a request then waits for room while it holds the sender slot, and every later
// request, the connection's state and the exit would wait behind it. The write bound gives the
// connection up as lost instead.
TEST(SocketWrites, AServerThatStopsReadingLosesTheConnectionAtTheWriteBound) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  // A server that still sends keeps the idle probe quiet: here only the write bound may end it.
  timings.idle_timeout = 600s;
  timings.write_timeout = 1s;
  SocketFixture f(server, timings);
  f.start();
  auto state = socket_state(f.app);
  server.set_black_hole(true);

  auto sender = f.run([](std::shared_ptr<SocketState> s) -> runtime::awaitable<FrameSender> {
    auto guard = co_await s->sender_mutex.lock();
    co_return *s->sender;
  }(state));
  // Frames pile up until the peer's buffers and the outgoing queue are full, or the queue closes.
  auto filler = f.app.spawn([](FrameSender frames, std::string frame) -> runtime::awaitable<void> {
    for (;;) {
      auto queued = co_await frames.send(frame);
      if (!queued) co_return;
    }
  }(sender, std::string(128 * 1024, 'x')));
  ASSERT_TRUE(eventually([&] { return sender.blocked() == 1 || sender.is_closed(); }));
  auto request = f.app.spawn(request_send_chat(f.app, "behind a full queue"));

  ASSERT_TRUE(eventually([&] { return request.is_finished(); }));
  auto refused = request.blocking_join();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  // A failure that puts answers back for the next connection, as a lost connection does.
  EXPECT_TRUE(is_connection_failure(refused->error())) << refused->error().display();
  EXPECT_TRUE(eventually([&] { return filler.is_finished(); }));
  EXPECT_TRUE(f.logs.contains("WebSocket write timed out"));
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() >= 2; }));
  EXPECT_EQ(f.emitted("socket_connection")[1].payload, false);
  EXPECT_TRUE(eventually([&] { return f.logs.contains("WebSocket connection lost."); }));
  // The state answers (the server holds the next attempts without a word).
  EXPECT_FALSE(f.connected());
  sender = FrameSender();

  // A server that reads again gets the requests of the next connection.
  server.set_black_hole(false);
  server.drop_connections();
  ASSERT_TRUE(eventually([&] { return f.connected(); }));
  EXPECT_TRUE(f.run(request_send_chat(f.app, "after the stall")));
}

}  // namespace
}  // namespace vorla::services::socket
