// "exit_contest" with the real live connection, HTTPS client and window service against the
// fake contest server: what reaches the server and in which order, what stays when a step fails,
// and how the exit and the end-time timer share the one end of the exam.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "core/commands.hpp"
#include "services/auth/http.hpp"
#include "services/contest/queue.hpp"
#include "services/socket/socket.hpp"
#include "socket/manual_debounce.hpp"
#include "support/held_answers.hpp"
#include "window/window_service_fixture.hpp"

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace contest = services::contest;

struct ExitFixture : WindowServiceFixture {
  explicit ExitFixture(FakeContestServer& server) : WindowServiceFixture(server, DURING) {
    window::install_session_hooks(f.app);
    contest::register_exam_commands(f.app);
    token = *f.store->read(services::auth::token_entry());
    // What the client tried to send, whether or not it reached the server.
    services::socket::socket_state(f.app)->on_request = [exits = exits](const models::ws::WsRequest& r) {
      if (std::holds_alternative<models::ws::ExitRequest>(r)) ++*exits;
    };
  }

  // The exam window with its end armed, after the first connection.
  void open_exam() {
    sign_in(candidate(true, false));
    auto opened = f.run(window::create_initial_window(f.app));
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(server.wait_for_websocket_connections(1, 10s));
    ASSERT_TRUE(f.port->exists("exam"));
  }

  void answer(std::string problem, AnswerValue value) {
    ASSERT_TRUE(f.run(contest::submit_answer(f.app, std::move(problem), std::move(value))));
  }

  std::future<core::Reply> exit_async() {
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto future = promise->get_future();
    core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, "exit_contest", json::Value::object(),
                                  [promise](core::Reply r) { promise->set_value(std::move(r)); });
    return future;
  }
  core::Reply exit() {
    auto future = exit_async();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }

  bool token_stored() { return !f.store->snapshot().empty(); }
  std::vector<std::string> frame_types() {
    std::vector<std::string> out;
    for (auto& frame : server.frames()) out.push_back(frame.type());
    return out;
  }
  bool token_accepted_by_server() {
    for (auto& r : server.requests())
      if (r.method == "DELETE" && r.path == "/api/session" && r.header("authorization") == "Bearer " + token)
        return false;
    return true;
  }

  std::string token;
  std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);
  int exits_tried() { return exits->load(); }
};

TEST(ExitContest, SendsThePendingAnswersBeforeExitThenEndsTheExamAndTheSurveyEndsTheSession) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  x.answer("p1", uint16_t{3});
  x.answer("p2", std::string("final"));

  auto reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");

  // One batch with both answers, before EXIT; nothing is left for the end's own flush.
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_EQ(answer_frames(server)[0].json["answers"], (nlohmann::json{{"p1", 3}, {"p2", "final"}}));
  EXPECT_EQ(server.frames()[1].payload, R"({"id":")" + server.frames()[1].id() + R"(","type":"EXIT"})");
  EXPECT_TRUE(x.pending().empty());
  EXPECT_TRUE(server.contest().exited);
  EXPECT_FALSE(x.token_stored());
  // The exam ended before the reply: connection stopped, clipboard cleared, survey open, exam gone.
  EXPECT_FALSE(x.f.connected());
  EXPECT_EQ(x.f.logs.count("Socket supervisor stopped."), 1u);
  EXPECT_EQ(x.count_op("clear clipboard"), 1u);
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_FALSE(x.f.app.state<services::time::TimeState>()->has_scheduled_work());
  EXPECT_FALSE(x.f.logs.contains("transition after exam failed"));

  // The survey closes: the session ends on the server with the token the exit took out of the store.
  auto labels = x.popup_labels();
  ASSERT_EQ(labels.size(), 1u);
  ASSERT_TRUE(popup::resolve_popup(x.f.app, labels[0], true));
  ASSERT_TRUE(eventually([&] { return sign_outs(server) == 1 && !window::survey_sign_out_pending(x.f.app); }));
  EXPECT_FALSE(x.token_accepted_by_server());
  EXPECT_FALSE(x.token_stored());
  EXPECT_FALSE(x.f.logs.contains("failed to end session after survey popup"));
  EXPECT_TRUE(eventually([&] { return x.count_op("exit 0") == 1; }));
}

TEST(ExitContest, TheEndTimeAfterAnExitRunsNothingMore) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  ASSERT_TRUE(x.exit().ok);
  // Nothing is stored for the timer, and the end it would start has run: the end time changes nothing.
  EXPECT_FALSE(x.f.app.state<services::time::TimeState>()->has_scheduled_work());
  x.set_now(END);
  x.f.run(window::end_exam(x.f.app));
  EXPECT_EQ(x.popup_routes().size(), 1u);
  EXPECT_EQ(x.count_op("clear clipboard"), 1u);
}

TEST(ExitContest, WithNothingPendingOnlyExitIsSent) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  auto reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.frame_types(), std::vector<std::string>{"EXIT"});
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

TEST(ExitContest, AnswersThatCannotBeSentKeepTheExamGoing) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  x.answer("p1", uint16_t{2});
  // Acknowledged, never answered: whether the server has the answers is unknown.
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.answer = false, .times = 1});

  auto reply = x.exit();
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), (json::Value{{"args", json::Value::array()}, {"message", "NETWORK_ERROR"}}));
  // No EXIT: the server still counts the candidate in, and everything stays for another try.
  EXPECT_EQ(x.frame_types(), std::vector<std::string>{"SUBMIT_ANSWER"});
  EXPECT_EQ(x.pending(), (models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{2})}}));
  EXPECT_TRUE(x.token_stored());
  EXPECT_TRUE(x.f.port->exists("exam"));
  EXPECT_TRUE(x.f.connected());
  EXPECT_TRUE(x.f.app.state<services::time::TimeState>()->has_scheduled_work());
  EXPECT_TRUE(x.popup_routes().empty());

  // Tried again, the exit goes through.
  reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_ANSWER", "SUBMIT_ANSWER", "EXIT"}));
  EXPECT_FALSE(x.f.port->exists("exam"));
}

TEST(ExitContest, UnansweredExitKeepsTokenAndWindowAndTheEndTimeStillEndsTheExam) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  server.on_request("EXIT", RequestBehaviour{.answer = false});
  auto reply = x.exit();
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), (json::Value{{"args", json::Value::array()}, {"message", "NETWORK_ERROR"}}));
  EXPECT_TRUE(x.token_stored());
  EXPECT_TRUE(x.f.port->exists("exam"));
  EXPECT_TRUE(x.f.connected());
  EXPECT_TRUE(x.popup_routes().empty());

  x.set_now(END);
  ASSERT_TRUE(eventually([&] { return !x.f.port->exists("exam"); }));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(x.f.connected());
}

TEST(ExitContest, ATokenAlreadyGoneCountsAsDeleted) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  ASSERT_TRUE(x.f.store->remove(services::auth::token_entry()));
  auto reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.frame_types(), std::vector<std::string>{"EXIT"});
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

TEST(ExitContest, AFailingCredentialStoreKeepsTheExamGoing) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  x.open_exam();
  x.f.store->set_unavailable(true);
  auto reply = x.exit();
  x.f.store->set_unavailable(false);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value()["message"], "MODULE_ERROR");
  EXPECT_EQ(x.frame_types(), std::vector<std::string>{"EXIT"});
  EXPECT_TRUE(x.token_stored());
  EXPECT_TRUE(x.f.port->exists("exam"));
  EXPECT_TRUE(x.f.app.state<services::time::TimeState>()->has_scheduled_work());
}

TEST(ExitContest, AnEndTheTimerStartedIsAwaitedToItsEndAndRunsOnce) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  ManualDebounce quiet_time(x.f.app);  // the answer leaves only with the end
  x.open_exam();
  x.answer("p1", uint16_t{1});
  // The end's batch travels until the test lets the server answer it: the end is in its first
  // step when the exit comes.
  HeldAnswers held(server, "SUBMIT_ANSWER");
  x.set_now(END);
  ASSERT_TRUE(held.wait_held(1, 10s));

  auto exiting = x.exit_async();
  held.release();
  ASSERT_EQ(exiting.wait_for(60s), std::future_status::ready);
  auto reply = exiting.get();
  ASSERT_TRUE(reply.ok) << reply.json;
  // The command came back only after the end's last step, and stopping the timer cut nothing.
  // No EXIT was even tried: the exam was already ending, and the end's stop would race it.
  EXPECT_EQ(x.exits_tried(), 0);
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_TRUE(x.pending().empty());
  EXPECT_EQ(x.f.logs.count("Socket supervisor stopped."), 1u);
  EXPECT_EQ(x.count_op("clear clipboard"), 1u);
  EXPECT_FALSE(x.f.logs.contains("failed to send pending answers at exam end"));
}

TEST(ExitContest, TheTimerAndTheExitRacingRunTheEndOnce) {
  // Whichever takes the end first, the other finds it taken and waits for it.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    FakeContestServer server(quiet());
    ExitFixture x(server);
    x.open_exam();
    auto reply = x.exit_async();
    x.set_now(END);
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
    auto answered = reply.get();
    // Also when the end stopped the connection under the EXIT: the exam has ended all the same.
    ASSERT_TRUE(answered.ok) << answered.json;
    EXPECT_FALSE(x.f.port->exists("exam"));
    EXPECT_EQ(x.popup_routes().size(), 1u);
    EXPECT_EQ(x.count_op("clear clipboard"), 1u);
    EXPECT_EQ(x.f.logs.count("Socket supervisor stopped."), 1u);
  }
}

TEST(ExitContest, WithNothingArmedTheExitEndsTheExamItself) {
  FakeContestServer server(quiet());
  ExitFixture x(server);
  // The exam window without an armed end (its arming failed, or it was disarmed).
  x.f.port->open("exam");
  x.f.start();
  x.answer("p1", std::string("text"));
  auto reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_FALSE(x.f.connected());

  // A second exit (a retry that crossed the first) finds the exam ended and sends or ends
  // nothing again.
  reply = x.exit();
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_EQ(x.popup_routes().size(), 1u);
}

}  // namespace
}  // namespace vorla::test
