// The monitors against the fake contest server: focused-program reports over the live
// connection, and the pending answers that leave before a second display closes the exam.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "log/log.hpp"
#include "platform/credentials/credentials.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "services/live/init.hpp"
#include "services/monitor/monitor.hpp"
#include "services/popup/popup.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "support/fake_contest_server.hpp"
#include "unit/monitor/monitor_support.hpp"

namespace vorla::services::monitor {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeContestServer;

constexpr auto kProgramA = "/usr/bin/gedit";
constexpr auto kProgramB = "/opt/editor/bin/\xED\x8E\xB8\xEC\xA7\x91\xEA\xB8\xB0";

socket::SocketTimings short_timings() {
  socket::SocketTimings t;
  t.backoff = {10ms, 10ms, 10ms, 10ms, 10ms};
  t.retry_pause = 10ms;
  t.ack_timeout = 2s;
  t.answer_second = 100ms;
  t.connect_timeout = 5s;
  t.idle_timeout = 20s;
  return t;
}

FakeContestServer::Options quiet() {
  FakeContestServer::Options o;
  o.push_lists_on_connect = false;
  return o;
}

// The client's services wired to the fake server, the exam window open, nothing started.
class MonitorFixture {
 public:
  explicit MonitorFixture(FakeContestServer& server) : server_(server), port(std::make_shared<test::CountingPort>()), app(runtime_, port) {
    auth::HttpSettings http;
    http.base_url = server.base_url();
    http.store = store_;
    http.release_checks = false;
    EXPECT_TRUE(auth::init_http(app, std::move(http)));
    EXPECT_TRUE(store_->write(auth::token_entry(), server.issue_token()));
    socket::SocketSettings settings;
    settings.timings = short_timings();
    settings.ports.ask_give_up = [](const socket::GiveUpDialog&) { return true; };
    settings.ports.exit_process = [](int) {};
    EXPECT_TRUE(live::init_socket_state(app, std::move(settings)));
    EXPECT_TRUE(contest::init_exam_state(app, 1h));  // answers wait until flushed
    EXPECT_TRUE(popup::init_popup_state(app));
    port->open("exam");
  }

  ~MonitorFixture() {
    port->on_destroyed(nullptr);
    test::end_monitors(app);
    run(contest::cancel_scheduled_flush(app));
    (void)run(socket::stop_supervisor(app));
    auto state = socket::socket_state(app);
    EXPECT_TRUE(eventually([&] { return state->live_tasks.load() == 0; }));
    EXPECT_TRUE(eventually([&] { return run(waiters_empty(state)); }));
    for (const auto& label : port->labels())
      if (label.starts_with("popup-")) (void)popup::resolve_popup(app, label, false);
    runtime_.shutdown();
  }

  void start_monitors_with(runtime::Duration display_interval = 1h) {
    MonitorSettings settings;
    settings.display_interval = display_interval;
    settings.process_interval = 20ms;
    settings.foreground_process_path = foreground->port(foreground);
    ASSERT_TRUE(start_monitors(app, std::move(settings)));
  }
  void connect() { run(socket::start_supervisor(app)); }

  template <class T>
  T run(runtime::awaitable<T> task) {
    auto handle = app.spawn(std::move(task));
    auto r = handle.blocking_join();
    EXPECT_TRUE(r.has_value()) << "task did not finish";
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    for (auto& f : server_.frames())
      if (f.type() == "SEND_PROCESS") out.push_back(f.json.value("process", std::string("<none>")));
    return out;
  }
  // Lets the monitor look at least `n` more times at the focused program.
  void let_checks_pass(int n) {
    int seen = foreground->calls.load();
    ASSERT_TRUE(eventually([&] { return foreground->calls.load() >= seen + n; }));
  }

 private:
  static runtime::awaitable<bool> waiters_empty(std::shared_ptr<socket::SocketState> state) {
    bool empty = false;
    {
      std::lock_guard lock(state->requests_mutex);
      empty = state->requests.empty();
    }
    co_return empty;
  }

  FakeContestServer& server_;
  std::shared_ptr<credentials::MemoryStore> store_ = std::make_shared<credentials::MemoryStore>();
  runtime::Runtime runtime_{runtime::RuntimeOptions{4}};

 public:
  std::shared_ptr<test::CountingPort> port;
  core::App app;
  std::shared_ptr<test::FakeForeground> foreground = std::make_shared<test::FakeForeground>();
};

TEST(ProcessMonitor, ASteadyProgramIsReportedOnce) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  f.connect();
  f.foreground->set(kProgramA);
  f.start_monitors_with();
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 1; }));
  f.let_checks_pass(5);
  EXPECT_EQ(f.reported(), std::vector<std::string>{kProgramA});
  auto frame = server.wait_for_request_frame("SEND_PROCESS", 1s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->json.size(), 3u);  // id, type, process
  EXPECT_FALSE(frame->id().empty());
}

TEST(ProcessMonitor, SwitchingBetweenProgramsReportsEveryChange) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  f.connect();
  f.foreground->set(kProgramA);
  f.start_monitors_with();
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 1; }));
  f.foreground->set(kProgramB);
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 2; }));
  // Nothing in focus, or an empty path, changes nothing: coming back to B sends nothing.
  f.foreground->set(std::nullopt);
  f.let_checks_pass(3);
  f.foreground->set(std::string());
  f.let_checks_pass(3);
  f.foreground->set(kProgramB);
  f.let_checks_pass(3);
  f.foreground->set(kProgramA);
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 3; }));
  f.let_checks_pass(5);
  EXPECT_EQ(f.reported(), (std::vector<std::string>{kProgramA, kProgramB, kProgramA}));
}

TEST(ProcessMonitor, NothingIsSentWhileDisconnectedThenTheProgramInFocusIs) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  log::Capture logs;
  f.foreground->set(kProgramA);
  f.start_monitors_with();
  f.let_checks_pass(5);
  // Not even attempted: no failure was logged.
  EXPECT_EQ(logs.count("failed to send focused process"), 0u);
  f.foreground->set(kProgramB);
  f.connect();
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 1; }));
  f.let_checks_pass(3);
  EXPECT_EQ(f.reported(), std::vector<std::string>{kProgramB});
}

TEST(ProcessMonitor, WithoutTheExamWindowNothingIsAskedAndItsReturnReportsAgain) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  f.connect();
  f.foreground->set(kProgramA);
  f.start_monitors_with();
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 1; }));

  ASSERT_TRUE(f.port->destroy("exam"));
  int calls = f.foreground->calls.load();
  int checks = f.port->exam_checks.load();
  ASSERT_TRUE(eventually([&] { return f.port->exam_checks.load() >= checks + 3; }));
  // A check already past the window when it went may still have asked once.
  EXPECT_LE(f.foreground->calls.load(), calls + 1);

  // The same program, in a new exam window, is reported again.
  f.port->open("exam");
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 2; }));
  f.let_checks_pass(3);
  EXPECT_EQ(f.reported(), (std::vector<std::string>{kProgramA, kProgramA}));
}

TEST(ProcessMonitor, ARefusedReportIsLoggedAndSentAgain) {
  FakeContestServer server(quiet());
  test::RequestBehaviour refuse;
  refuse.error_code = "CONTEST_ENDED";
  refuse.times = 1;
  server.on_request("SEND_PROCESS", refuse);
  MonitorFixture f(server);
  log::Capture logs;
  f.connect();
  f.foreground->set(kProgramA);
  f.start_monitors_with();
  ASSERT_TRUE(eventually([&] { return f.reported().size() == 2; }));
  f.let_checks_pass(5);
  EXPECT_EQ(f.reported(), (std::vector<std::string>{kProgramA, kProgramA}));

  std::vector<log::Record> failures;
  for (auto& r : logs.records())
    if (r.text.starts_with("failed to send focused process: ")) failures.push_back(r);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::debug);
  EXPECT_EQ(failures[0].target, PROCESS_LOG_TARGET);
  EXPECT_EQ(failures[0].text, "failed to send focused process: " +
                                  error::message_error("WS Error: ContestEnded, args: []").display());
}

TEST(DisplayMonitor, PendingAnswersLeaveBeforeTheExamWindowCloses) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  f.connect();
  ASSERT_TRUE(f.run(contest::submit_answer(f.app, "p1", models::ws::AnswerValue{uint16_t{2}})));
  std::atomic<int> answers_at_first_close{-1};
  f.port->on_destroyed([&](const std::string&) {
    int sent = 0;
    for (auto& frame : server.frames())
      if (frame.type() == "SUBMIT_ANSWER") ++sent;
    int expected = -1;
    answers_at_first_close.compare_exchange_strong(expected, sent);
  });
  f.port->set_displays(2);
  f.start_monitors_with(10ms);
  ASSERT_TRUE(eventually([&] { return test::display_monitor_ended(f.app); }));
  EXPECT_FALSE(f.port->exists("exam"));
  EXPECT_EQ(answers_at_first_close.load(), 1);
  auto labels = f.port->labels();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_TRUE(labels[0].starts_with("popup-"));
}

TEST(DisplayMonitor, AFailedFlushIsLoggedBeforeTheWindowsClose) {
  FakeContestServer server(quiet());
  MonitorFixture f(server);
  log::Capture logs;
  // Not connected: the answer cannot leave.
  ASSERT_TRUE(f.run(contest::submit_answer(f.app, "p1", models::ws::AnswerValue{uint16_t{2}})));
  f.port->set_displays(2);
  f.start_monitors_with(10ms);
  ASSERT_TRUE(eventually([&] { return test::display_monitor_ended(f.app); }));
  EXPECT_FALSE(f.port->exists("exam"));

  const std::string prefix = "failed to send pending answers before closing the windows: ";
  std::vector<log::Record> failures;
  for (auto& r : logs.records())
    if (r.text.starts_with(prefix)) failures.push_back(r);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::error);
  EXPECT_EQ(failures[0].target, DISPLAY_LOG_TARGET);
  EXPECT_EQ(failures[0].text, prefix + error::message_error("WebSocket is not connected").display());
}

}  // namespace
}  // namespace vorla::services::monitor
