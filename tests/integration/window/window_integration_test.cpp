// The window service with the real live connection and HTTPS client against the fake contest
// server: the first window waits for the connection, the exam end sends the pending answers
// before it stops the connection, and the survey popup ends the session on the server.

#include <gtest/gtest.h>

#include <algorithm>

#include "services/auth/http.hpp"
#include "services/contest/queue.hpp"
#include "services/guard/guard.hpp"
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

  // The end time arrives.
  w.f.app.state<services::time::TimeState>()->replace_sync(services::time::TimeSync{w.manual->steady_now(), END});
  ASSERT_TRUE(eventually([&] { return !w.f.port->exists("exam"); }));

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
  ASSERT_TRUE(w.f.run(services::contest::submit_answer(w.f.app, "p1", uint16_t{4})));
  w.f.run(window::exam_end_task(w.f.app)());
  // The unsent answers are recorded, stay queued, and the end runs through.
  EXPECT_EQ(w.f.logs.count("failed to send pending answers at exam end: "), 1u);
  EXPECT_EQ(w.pending(), (models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{4})}}));
  EXPECT_FALSE(w.f.port->exists("exam"));
  EXPECT_EQ(w.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(w.f.logs.contains("transition after exam failed"));
}

}  // namespace
}  // namespace vorla::test
