// A second exam in the same run of the program: after the first exam's end, its survey and its
// sign-out, the login window keeps the program running, and signing in again starts another
// exam that ends as the first did, by its own end time or by the exit.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "core/commands.hpp"
#include "services/auth/session.hpp"
#include "services/contest/queue.hpp"
#include "services/session/session.hpp"
#include "services/socket/socket.hpp"
#include "socket/manual_debounce.hpp"
#include "window/window_service_fixture.hpp"

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace contest = services::contest;

// The second contest starts an hour after the first has ended and lasts three hours.
const DateTime SECOND_START{END.seconds + 3600, 0};
const DateTime SECOND_END{SECOND_START.seconds + 10'800, 0};

std::string wire_time(DateTime t) { return rfc3339(Clock::time_point{std::chrono::seconds{t.seconds}}); }

struct SecondExamFixture : WindowServiceFixture {
  explicit SecondExamFixture(FakeContestServer& server) : WindowServiceFixture(server, DateTime{START.seconds + 60, 0}) {
    window::install_session_hooks(f.app);
    contest::register_exam_commands(f.app);
    services::socket::socket_state(f.app)->on_request = [attempts = exit_attempts](const models::ws::WsRequest& r) {
      if (std::holds_alternative<models::ws::ExitRequest>(r)) ++*attempts;
    };
  }

  // The server's record of the candidate: verified, not exited, in a contest of these times.
  void contest_at(DateTime start, DateTime end) {
    server.update_contest([&](ContestData& d) {
      d.verified = true;
      d.exited = false;
      d.contest["startTime"] = wire_time(start);
      d.contest["endTime"] = wire_time(end);
    });
  }

  // Signs in from the login window, as the candidate does; the exam window follows.
  void sign_in_from_the_login_window() {
    ASSERT_TRUE(f.port->exists("login"));
    auto signed_in = f.run(services::session::login(f.app, "candidate", "password"));
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    ASSERT_TRUE(f.port->exists("exam"));
    ASSERT_FALSE(f.port->exists("login"));
  }

  // The first exam, to its end time, its survey and the sign-out that follows it.
  void first_exam_ends_and_the_candidate_signs_out() {
    contest_at(START, END);
    f.port->open("login");
    sign_in_from_the_login_window();
    ASSERT_TRUE(server.wait_for_websocket_connections(1, 10s));
    set_now(END);
    ASSERT_TRUE(eventually([&] { return !f.port->exists("exam") && popup_labels().size() == 1; }));
    EXPECT_FALSE(f.connected());

    // The login window is open when the survey closes: the program keeps running.
    f.port->open("login");
    ASSERT_TRUE(popup::resolve_popup(f.app, popup_labels()[0], false));
    ASSERT_TRUE(eventually([&] { return sign_outs(server) == 1 && !window::survey_sign_out_pending(f.app); }));
    EXPECT_EQ(count_op("exit 0"), 0u);
    EXPECT_TRUE(f.store->snapshot().empty());
  }

  // The second exam, with an answer waiting in the queue.
  void second_exam_with_an_answer() {
    contest_at(SECOND_START, SECOND_END);
    set_now(DateTime{SECOND_START.seconds + 60, 0});
    sign_in_from_the_login_window();
    ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
    auto answered = f.run(contest::submit_answer(f.app, "p1", std::string("second")));
    ASSERT_TRUE(answered) << answered.error().display();
  }

  std::vector<std::string> second_connection_types() {
    std::vector<std::string> out;
    for (auto& frame : server.frames())
      if (frame.connection == 2) out.push_back(frame.type());
    return out;
  }

  core::Reply exit() {
    std::promise<core::Reply> promise;
    auto future = promise.get_future();
    core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, "exit_contest", json::Value::object(),
                                  [&promise](core::Reply r) { promise.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<std::atomic<int>> exit_attempts = std::make_shared<std::atomic<int>>(0);
  // Answers leave only with the end or the exit.
  ManualDebounce quiet_time{f.app};
};

TEST(SecondExam, EndsAtItsOwnEndTimeWithItsLastAnswers) {
  FakeContestServer server(quiet());
  SecondExamFixture x(server);
  x.first_exam_ends_and_the_candidate_signs_out();
  x.second_exam_with_an_answer();

  x.set_now(SECOND_END);
  ASSERT_TRUE(eventually([&] { return !x.f.port->exists("exam"); }));
  EXPECT_EQ(x.second_connection_types(), std::vector<std::string>{"SUBMIT_ANSWER"});
  auto answers = answer_frames(x.server);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().json["answers"], (nlohmann::json{{"p1", "second"}}));
  EXPECT_TRUE(x.pending().empty());
  EXPECT_FALSE(x.f.connected());
  EXPECT_EQ(x.f.logs.count("Socket supervisor stopped."), 2u);
  EXPECT_EQ(x.popup_routes(), (std::vector<std::string>{"/popup/survey", "/popup/survey"}));
  EXPECT_EQ(x.exit_attempts->load(), 0);
  EXPECT_FALSE(x.f.logs.contains("transition after exam failed"));
}

TEST(SecondExam, AnExitInItSendsExit) {
  FakeContestServer server(quiet());
  SecondExamFixture x(server);
  x.first_exam_ends_and_the_candidate_signs_out();
  x.second_exam_with_an_answer();

  auto reply = x.exit();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(x.exit_attempts->load(), 1);
  EXPECT_EQ(x.second_connection_types(), (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_TRUE(server.contest().exited);
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_FALSE(x.f.connected());
  EXPECT_EQ(x.popup_routes(), (std::vector<std::string>{"/popup/survey", "/popup/survey"}));
}

}  // namespace
}  // namespace vorla::test
