// The window service with the real live connection and HTTPS client against the fake contest
// server: the first window waits for the connection, the exam end sends the pending answers
// before it stops the connection, and the survey popup ends the session on the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "services/auth/http.hpp"
#include "services/auth/session.hpp"
#include "services/monitor/monitor.hpp"
#include "services/session/session.hpp"
#include "services/contest/queue.hpp"
#include "services/guard/guard.hpp"
#include "socket/manual_debounce.hpp"
#include "window/window_service_fixture.hpp"

namespace vorla::test {
namespace {

TEST(WindowServiceLive, FirstWindowOpensAfterTheFirstConnection) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.sign_in(candidate(true, false));
  auto opened = w.f.run(window::create_initial_window(w.f.app));
  ASSERT_TRUE(opened) << opened.error().display();
  // The client counts itself connected on the upgrade answer, which may come before the server
  // has counted the connection.
  EXPECT_TRUE(server.wait_for_websocket_connections(1, std::chrono::seconds(10)));
  EXPECT_EQ(server.websocket_connections(), 1u);
  EXPECT_TRUE(w.f.connected());
  EXPECT_EQ(w.f.port->labels(), std::vector<std::string>{"exam"});
  auto connected = w.f.emitted("socket_connection");
  ASSERT_FALSE(connected.empty());
  EXPECT_EQ(connected.front().payload, true);

  // A second decision (a new sign-in) finds the supervisor running and does not wait.
  (void)w.f.port->destroy("exam");
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  EXPECT_TRUE(w.f.logs.contains("Socket supervisor is already running."));
  EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(WindowServiceLive, GiveUpDuringTheFirstWaitAsksWithoutAParentWindow) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.sign_in(candidate(true, false));
  server.stop_listening();
  w.f.answer_give_up([](const shell::MessageDialog&) { return false; });
  // No window exists while start-up waits: the dialog stands alone. The real port ends the
  // process on "log out and quit"; this one only records it, so the choice goes on.
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  auto dialogs = w.f.shown_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].parent.has_value());
  EXPECT_EQ(w.f.exits(), std::vector<int>{0});
  EXPECT_EQ(server.websocket_connections(), 0u);
}

TEST(WindowServiceLive, ExitedCandidateAtTheEndGetsTheSurveyAndClosingItEndsTheSession) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, END);
  w.sign_in(candidate(true, true));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  EXPECT_EQ(server.websocket_connections(), 0u);
  ASSERT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/survey"});

  auto exit_refused = [&] {
    shell::RunEvent exit(shell::RunEvent::Kind::ExitRequested);
    services::guard::on_run_event(w.f.app, exit);
    return exit.exit_prevented();
  };
  // Closing the survey closes the last window; the application stays until the session is gone.
  EXPECT_TRUE(exit_refused());
  auto labels = w.popup_labels();
  ASSERT_EQ(labels.size(), 1u);
  ASSERT_TRUE(popup::resolve_popup(w.f.app, labels[0], false));
  ASSERT_TRUE(eventually([&] { return sign_outs(server) == 1; }));
  // The stored token goes with the session.
  ASSERT_TRUE(eventually([&] { return w.f.store->snapshot().empty(); }));
  EXPECT_FALSE(w.f.logs.contains("failed to end session after survey popup"));
  // Then the held-off exit follows, and is no longer refused.
  ASSERT_TRUE(eventually([&] {
    auto ops = w.f.port->operations();
    return std::find(ops.begin(), ops.end(), "exit 0") != ops.end();
  }));
  EXPECT_FALSE(exit_refused());
  for (auto& r : server.requests())
    if (r.method == "DELETE") {
      EXPECT_TRUE(r.header("authorization").has_value());
    }
}

TEST(WindowServiceLive, SurveyAfterTheTokenIsGoneStillEndsTheSessionAndLogsTheFailedDeletion) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, END);
  ASSERT_TRUE(w.f.store->remove(services::auth::token_entry()));  // the exit command deleted it
  ASSERT_TRUE(window::open_survey_popup(w.f.app));
  auto labels = w.popup_labels();
  ASSERT_EQ(labels.size(), 1u);
  ASSERT_TRUE(popup::resolve_popup(w.f.app, labels[0], true));
  ASSERT_TRUE(eventually([&] { return w.f.logs.contains("failed to end session after survey popup: "); }));
  ASSERT_EQ(sign_outs(server), 1u);
  for (auto& r : server.requests())
    if (r.method == "DELETE") {
      EXPECT_FALSE(r.header("authorization").has_value());
    }
  EXPECT_EQ(w.f.logs.count("failed to end session after survey popup: "), 1u);
}

TEST(WindowServiceLive, ExamEndSendsThePendingAnswersBeforeItStopsTheConnection) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p1", uint16_t{2})));
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p2", std::string("final"))));
  // As the exam window goes, the connection has already been stopped and announced so.
  struct SeenAtDestroy {
    std::atomic<int> times{0};
    std::atomic<bool> connection_stopped{false};
  };
  auto seen = std::make_shared<SeenAtDestroy>();
  w.f.port->on_destroyed([&w, seen](const std::string& label) {
    if (label.starts_with("popup")) popup::resolve_destroyed_popup(w.f.app, label);
    if (label != "exam") return;
    auto announced = w.f.emitted("socket_connection");
    seen->connection_stopped = w.f.logs.count("Socket supervisor stopped.") == 1 && !announced.empty() &&
                               announced.back().payload == false;
    // Counted last: the port reports the window gone before this hook has run to its end.
    ++seen->times;
  });

  // The end time arrives.
  w.f.app.state<services::time::TimeState>()->replace_sync(services::time::TimeSync{w.manual->steady_now(), END});
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam") && seen->times.load() > 0; }));
  EXPECT_EQ(seen->times.load(), 1);
  EXPECT_TRUE(seen->connection_stopped.load());

  auto frames = answer_frames(server);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json["answers"], (nlohmann::json{{"p1", 2}, {"p2", "final"}}));
  EXPECT_TRUE(w.pending().empty());
  EXPECT_FALSE(w.f.connected());
  auto connection = w.f.emitted("socket_connection");
  ASSERT_FALSE(connection.empty());
  EXPECT_EQ(connection.back().payload, false);
  // The batch reached the server over the connection that the end then stopped.
  EXPECT_EQ(w.f.logs.count("Socket supervisor stopped."), 1u);
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(w.f.logs.contains("pending answers at exam end"));
  EXPECT_FALSE(w.f.logs.contains("transition after exam failed"));
}

TEST(WindowServiceLive, AnswersGivenJustBeforeTheEndReachTheServerWhenTheirBatchIsLost) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{END.seconds - 1, 0});
  ManualDebounce quiet_time(w.f.app);
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.acks = 0, .answer = false, .times = 1});
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p1", uint16_t{2})));
  // Its debounced batch leaves, and is lost on the way, as the end time arrives.
  quiet_time.advance(services::contest::exam_state(w.f.app)->debounce_delay);
  ASSERT_TRUE(server.wait_for_request_frame("SUBMIT_ANSWER", 10s));
  w.f.app.state<services::time::TimeState>()->replace_sync(services::time::TimeSync{w.manual->steady_now(), END});
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam"); }));

  auto frames = answer_frames(server);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].json["answers"], (nlohmann::json{{"p1", 2}}));
  EXPECT_TRUE(w.pending().empty());
  EXPECT_FALSE(w.f.logs.contains("failed to send pending answers at exam end"));
}

TEST(WindowServiceLive, ADropAtTheEndTimeIsBridgedByAQuickReconnection) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.f.answer_give_up([](const shell::MessageDialog&) { return true; });
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p1", std::string("last"))));

  server.stop_listening();
  server.drop_connections();
  ASSERT_TRUE(eventually([&] { return !w.f.connected(); }));
  w.f.app.state<services::time::TimeState>()->replace_sync(services::time::TimeSync{w.manual->steady_now(), END});
  ASSERT_TRUE(eventually([&] { return w.f.logs.contains("Failed to send the answers at exam end, retrying: "); }));
  server.start_listening();
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam"); }));

  auto frames = answer_frames(server);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json["answers"], (nlohmann::json{{"p1", "last"}}));
  EXPECT_TRUE(w.pending().empty());
  EXPECT_FALSE(w.f.logs.contains("failed to send pending answers at exam end"));
  EXPECT_FALSE(w.f.connected());
}

TEST(WindowServiceLive, ExamEndWithAnEmptyQueueSendsNothing) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  w.f.run(window::exam_end_task(w.f.app)());
  EXPECT_TRUE(answer_frames(server).empty());
  EXPECT_FALSE(w.f.connected());
  EXPECT_FALSE(w.f.port->exists("exam"));
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

TEST(WindowServiceLive, ExamEndWithTheConnectionDownKeepsTheAnswersAndGoesOn) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.f.port->open("exam");
  services::contest::exam_state(w.f.app)->exam_end_retry_limit = 300ms;
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p1", uint16_t{4})));
  w.f.run(window::exam_end_task(w.f.app)());
  // The unsent answers are recorded, stay queued, and the end runs through.
  EXPECT_EQ(w.f.logs.count("failed to send pending answers at exam end: "), 1u);
  EXPECT_EQ(w.pending(), (models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{4})}}));
  EXPECT_FALSE(w.f.port->exists("exam"));
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(w.f.logs.contains("transition after exam failed"));
}

TEST(WindowServiceLive, ARemovalDuringSetupLeavesNoExamWindowAtTheStartTime) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds - 10, 0});
  w.wire_removal();
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  ASSERT_EQ(w.f.port->labels(), std::vector<std::string>{"setup"});
  ASSERT_TRUE(server.wait_for_websocket_connections(1, std::chrono::seconds(10)));

  server.push_kick("DUPLICATE_SESSION");
  ASSERT_TRUE(eventually([&] { return w.only_a_popup(); }));
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/kick?reason=DUPLICATE_SESSION"});
  EXPECT_FALSE(w.f.connected());

  // The start time comes: whatever the timer held runs now, and the setup window's button is
  // pressed too (its page may still answer while it goes).
  EXPECT_FALSE(w.time()->has_scheduled_work());
  w.set_now(DateTime{START.seconds + 1, 0});
  ASSERT_TRUE(w.f.run(w.time()->run_scheduled_now()));
  ASSERT_TRUE(w.f.run(window::transition_after_setup(w.f.app)));
  for (auto& o : w.f.port->created()) EXPECT_NE(o.label, "exam");
  EXPECT_TRUE(w.only_a_popup());
  EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(WindowServiceLive, ARemovalWhoseEndPopupCannotOpenStillClosesTheExamWindow) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.wire_removal();
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  ASSERT_EQ(w.f.port->labels(), std::vector<std::string>{"exam"});
  ASSERT_TRUE(server.wait_for_websocket_connections(1, std::chrono::seconds(10)));
  w.f.port->fail_create("popup");

  server.push_kick("BY_ADMIN");
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam"); }));
  ASSERT_TRUE(eventually([&] { return w.f.logs.contains("Error handling WsMessage: "); }));
  EXPECT_FALSE(w.f.connected());
  auto ops = w.f.port->operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "clear clipboard"), 1);
}

// A server that removes the candidate and then never answers the close frame holds the close
// for the close handshake's own bound (the default one here), which has to be well inside the
// bound of the stop that waits for it: the removal finishes without anything left running, and
// the exam window does not outlive that stop bound. (A bound past the stop's would leave the
// connection's tasks behind, logged, and the exam window open until the stop gives up.)
TEST(WindowServiceLive, ARemovalFromAServerThatNeverAnswersTheCloseEndsWithinTheStopBound) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DURING);
  ASSERT_TRUE(services::socket::socket_state(w.f.app)->timings.stop_wait == services::socket::STOP_WAIT_LIMIT);
  w.wire_removal();
  w.sign_in(candidate(true, false));
  ASSERT_TRUE(w.f.run(window::create_initial_window(w.f.app)));
  ASSERT_EQ(w.f.port->labels(), std::vector<std::string>{"exam"});
  ASSERT_TRUE(server.wait_for_websocket_connections(1, std::chrono::seconds(10)));

  auto sent = std::chrono::steady_clock::now();
  server.send({SocketAction::json_frame({{"type", "KICK"}, {"reason", "BY_ADMIN"}}), SocketAction::silence()});
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam"); }));
  auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_TRUE(w.only_a_popup());
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/kick?reason=BY_ADMIN"});
  // A close bound past the stop's shows here, whatever the machine's load.
  EXPECT_FALSE(w.f.logs.contains("still running after"));
  ::testing::Test::RecordProperty("from the removal to the exam window gone (ms)", std::to_string(gone.count()));
  EXPECT_FALSE(w.f.connected());
}

TEST(WindowServiceLive, ASignOutWaitsForARunningTransitionAndLeavesOnlyTheLoginWindow) {
  FakeContestServer server(quiet());
  WindowServiceFixture w(server, DateTime{START.seconds + 60, 0});
  w.sign_in(candidate(true, false));
  w.f.port->open("setup");
  window::install_session_hooks(w.f.app);

  // The sign-out tells when it asks for its turn.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  services::auth::session_hooks(w.f.app)->update([asked](services::auth::SessionHooks& h) {
    h.in_turn = [asked, in_turn = h.in_turn](core::App a, services::auth::SessionHooks::Step step) {
      *asked = true;
      return in_turn(std::move(a), std::move(step));
    };
  });
  // The setup transition has read the record and is building the exam window...
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> building{false};
  w.f.port->on_creating([&, released](const core::WindowOptions& o) {
    if (o.label != "exam") return;
    building = true;
    released.wait();
  });
  auto moving = w.f.app.spawn(window::transition_after_setup(w.f.app));
  ASSERT_TRUE(eventually([&] { return building.load(); }));
  // ...when the candidate signs out from the setup window.
  auto signing_out = w.f.app.spawn(services::session::logout(w.f.app));
  ASSERT_TRUE(eventually([&] { return asked->load() || signing_out.is_finished(); }));
  release.set_value();
  auto moved = moving.blocking_join();
  auto out = signing_out.blocking_join();
  w.f.port->on_creating(nullptr);
  ASSERT_TRUE(moved.has_value() && *moved);
  ASSERT_TRUE(out.has_value() && *out) << (out && !*out ? out->error().display() : "");

  EXPECT_EQ(w.f.port->labels(), std::vector<std::string>{"login"});
  EXPECT_FALSE(w.time()->has_scheduled_work());
  EXPECT_FALSE(services::user::current_user(w.f.app));
  EXPECT_EQ(sign_outs(server), 1u);
}

}  // namespace
}  // namespace vorla::test
