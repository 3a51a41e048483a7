// Pushed events into the exam state and the answer queue, against the fake contest server.

#include <gtest/gtest.h>

#include <future>

#include "core/commands.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "services/live/event.hpp"
#include "socket/manual_debounce.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"
#include "support/held_answers.hpp"

namespace vorla::services::contest {
namespace {

using namespace std::chrono_literals;
using test::quiet;
using test::answer_frames;
using models::ws::AnswerValue;
using test::eventually;
using test::FakeContestServer;
using test::RequestBehaviour;
using test::SocketFixture;

// Runs submit_answer to completion on the fixture. A true result means the answer was queued and
// announced; the emit-failure test below shows an announcement failure makes it false.
Result<void> answer(SocketFixture& f, std::string problem, AnswerValue value) {
  return f.run(submit_answer(f.app, std::move(problem), std::move(value)));
}

// Copies pending_answers while holding pending_mutex, so the read cannot overlap a flush that is
// moving answers out. The coroutine takes the shared_ptr by value, which keeps the state alive
// while it runs.
models::ws::AnswerMap pending(SocketFixture& f) {
  auto state = exam_state(f.app);
  return f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<models::ws::AnswerMap> {
    auto g = co_await s->pending_mutex.lock();
    co_return s->pending_answers;
  }(state));
}

// Four answers go in within one quiet period, and p1 is answered twice. They must leave as one
// frame holding three keys, with the later p1 value. Each answer also announces the merged list.
// After that flush, a new answer leaves alone, so nothing from the earlier batch is left behind.
TEST(AnswerQueue, AnswersOfABurstLeaveInOneRequest) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  // The debounce only moves when the test calls advance, so every answer below is queued before
  // any flush can fire.
  test::ManualDebounce quiet_time(f.app);
  f.start();
  const auto delay = exam_state(f.app)->debounce_delay;
  ASSERT_TRUE(answer(f, "p1", uint16_t{3}));
  ASSERT_TRUE(answer(f, "p2", std::string("")));
  ASSERT_TRUE(answer(f, "p3", std::string("text")));
  ASSERT_TRUE(answer(f, "p1", uint16_t{4}));  // replaces the first
  quiet_time.advance(delay);
  // Waits for both conditions, because the frame can reach the server before the flush has
  // finished clearing the queue.
  ASSERT_TRUE(eventually([&] { return answer_frames(server).size() == 1 && pending(f).empty(); }));
  auto frames = answer_frames(server);
  EXPECT_EQ(frames[0].json["answers"], (nlohmann::json{{"p1", 4}, {"p2", ""}, {"p3", "text"}}));
  // Every answer showed the exam window the list with the pending answers laid over it.
  auto lists = f.emitted("update_submission_list");
  // One announcement per submit, the replacing p1 included: 3 distinct answers plus 1 replacement
  // make 4.
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists.back().target, "exam");
  // Three entries, because the second p1 replaced the first instead of adding a row.
  EXPECT_EQ(lists.back().payload.size(), 3u);
  // Nothing more follows a successful flush.
  ASSERT_TRUE(answer(f, "p9", uint16_t{1}));
  quiet_time.advance(delay);
  ASSERT_TRUE(eventually([&] { return answer_frames(server).size() == 2; }));
  EXPECT_EQ(answer_frames(server)[1].json["answers"], (nlohmann::json{{"p9", 1}}));
}

// The first batch is held at the server and then fails. Meanwhile p1 gets a newer value. Putting
// the failed batch back merges only the keys that are not already pending, so p2 returns with 1
// and p1 keeps 2. The next flush carries both.
TEST(AnswerQueue, FailedFlushPutsAnswersBackAndANewerAnswerWins) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  test::ManualDebounce quiet_time(f.app);
  f.start();
  const auto delay = exam_state(f.app)->debounce_delay;
  // The first batch travels until the test lets it fail (an answer of another kind: no refusal,
  // so the batch is put back); later ones are accepted.
  test::HeldAnswers held(server, "SUBMIT_ANSWER", 1, {.answer_type = "SUBMIT_CODE"});
  ASSERT_TRUE(answer(f, "p1", uint16_t{1}));
  ASSERT_TRUE(answer(f, "p2", uint16_t{1}));
  quiet_time.advance(delay);
  // Blocks until the server holds the batch, so the answer below is surely given while the batch
  // travels.
  ASSERT_TRUE(held.wait_held(1, 10s));
  // Given while the batch travels: the flush under way is not cut short by it.
  ASSERT_TRUE(answer(f, "p1", uint16_t{2}));
  held.release();
  ASSERT_TRUE(eventually([&] { return f.logs.contains("Failed to submit choice/text answers: "); }));
  // The failed batch's p2 is back; its p1 is not put back over the newer one.
  EXPECT_EQ(pending(f), (models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{2})}, {"p2", AnswerValue(uint16_t{1})}}));
  // Both leave with the newer answer's batch.
  quiet_time.advance(delay);
  // Two frames: the failed batch still reached the server, then the retry arrived.
  ASSERT_TRUE(eventually([&] { return answer_frames(server).size() == 2 && pending(f).empty(); }));
  auto frames = answer_frames(server);
  EXPECT_EQ(frames[0].json["answers"], (nlohmann::json{{"p1", 1}, {"p2", 1}}));
  EXPECT_EQ(frames[1].json["answers"], (nlohmann::json{{"p1", 2}, {"p2", 1}}));
  // The held request was answered, so no waiter for its response was dropped.
  EXPECT_FALSE(f.logs.contains("Response waiter dropped"));
}

// Before start there is no connection, so the short-delay background flush fails and leaves p1
// pending. An explicit flush after connecting sends it.
TEST(AnswerQueue, StrandedAnswersLeaveWithTheExamEndFlush) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 100ms);
  // Not connected: the background flush fails and nothing retries it.
  ASSERT_TRUE(answer(f, "p1", uint16_t{5}));
  ASSERT_TRUE(eventually([&] { return f.logs.contains("WebSocket is not connected"); }));
  EXPECT_EQ(pending(f), (models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{5})}}));

  // Connects first; the explicit flush needs a live socket.
  f.start();
  auto flushed = f.run(flush_pending_answers(f.app));
  ASSERT_TRUE(flushed) << flushed.error().display();
  // Exactly one frame, because the failed attempt before start never reached the server.
  ASSERT_EQ(answer_frames(server).size(), 1u);
  EXPECT_EQ(answer_frames(server)[0].json["answers"], (nlohmann::json{{"p1", 5}}));
  EXPECT_TRUE(pending(f).empty());
}

// The 2 s debounce is still waiting when the explicit flush sends p1. After that flush, no
// flush_task remains, checked under flush_mutex.
TEST(AnswerQueue, ExamEndFlushStopsTheWaitingDebounce) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 2s);
  f.start();
  ASSERT_TRUE(answer(f, "p1", std::string("final")));
  ASSERT_TRUE(f.run(flush_pending_answers(f.app)));
  ASSERT_EQ(answer_frames(server).size(), 1u);
  // The stopped debounce sends nothing afterwards (its flush would find nothing either).
  EXPECT_FALSE(f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<bool> {
    auto g = co_await s->flush_mutex.lock();
    co_return s->flush_task.has_value();
  }(exam_state(f.app))));
}

// The 60 s debounce cannot fire here, so only the explicit flush sends. The server records the
// frame but never replies. Aborting the flush task must still return p1 to the pending map, so a
// second flush can resend it.
TEST(AnswerQueue, AnAbortedFlushPutsTheTravellingAnswersBack) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 60s);
  f.start();
  // The batch is lost on its way: neither acknowledged nor answered.
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.acks = 0, .answer = false, .times = 1});
  ASSERT_TRUE(answer(f, "p1", uint16_t{3}));
  auto flushing = f.app.spawn(flush_pending_answers(f.app));
  ASSERT_TRUE(server.wait_for_request_frame("SUBMIT_ANSWER", 10s));
  // Whoever waited for it is stopped (a removal, a closing window) while the batch travels.
  flushing.abort();
  (void)flushing.blocking_join();
  ASSERT_TRUE(eventually([&] { return pending(f) == models::ws::AnswerMap{{"p1", AnswerValue(uint16_t{3})}}; }));
  ASSERT_TRUE(f.run(flush_pending_answers(f.app)));
  auto frames = answer_frames(server);
  // Two frames: the lost one and the resend.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].json["answers"], (nlohmann::json{{"p1", 3}}));
  EXPECT_TRUE(pending(f).empty());
}

// The 50 ms debounce sends p1 on its own, and the server drops it. The exam-end flush must wait
// for that batch, take back what it returns, and send it again. Afterwards there are two frames
// and nothing is pending.
TEST(AnswerQueue, ExamEndFlushWaitsForTheBatchUnderWayAndSendsWhatItPutBack) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 50ms);
  f.start();
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.acks = 0, .answer = false, .times = 1});
  ASSERT_TRUE(answer(f, "p1", uint16_t{1}));
  ASSERT_TRUE(server.wait_for_request_frame("SUBMIT_ANSWER", 10s));  // the debounced batch travels
  auto ended = f.run(flush_answers_at_exam_end(f.app));
  ASSERT_TRUE(ended) << ended.error().display();
  f.stop();
  EXPECT_TRUE(pending(f).empty());
  auto frames = answer_frames(server);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].json["answers"], (nlohmann::json{{"p1", 1}}));
}

// A 500 ms server delay keeps the exam-end batch travelling. Answers given during that time must
// fail with ContestEnded, both through the command registry and through submit_answer, and must
// never join the queue.
TEST(AnswerQueue, AnswersGivenWhileTheExamEndFlushTravelsAreRefused) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 60s);
  // Without the registered exam commands, the submit_text dispatch below would have no handler.
  register_exam_commands(f.app);
  f.start();
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.answer_delay = 500ms, .times = 1});
  ASSERT_TRUE(answer(f, "p1", uint16_t{1}));
  auto ending = f.app.spawn(flush_answers_at_exam_end(f.app));
  ASSERT_TRUE(server.wait_for_request_frame("SUBMIT_ANSWER", 10s));

  // The answer sheet gets a failure it can show, not an answer that could never leave.
  std::promise<core::Reply> promise;
  // The promise carries the reply from the dispatch callback to the test thread; the wait is
  // bounded at 30 s.
  auto future = promise.get_future();
  core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, "submit_text", {{"problemId", "p2"}, {"text", "late"}},
                                [&promise](core::Reply r) { promise.set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto reply = future.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), (json::Value{{"args", json::Value::array()}, {"message", "CONTEST_ENDED"}}));
  // The direct path refuses as well, with the same error code.
  auto late_choice = answer(f, "p3", uint16_t{2});
  ASSERT_FALSE(late_choice);
  EXPECT_EQ(late_choice.error().error_code(), error::ErrorCode::ContestEnded);

  auto ended = ending.blocking_join();
  // The outer check is the join succeeding; the inner one is the flush's own result.
  ASSERT_TRUE(ended && *ended);
  f.stop();
  EXPECT_TRUE(pending(f).empty());
  auto frames = answer_frames(server);
  // Only p1 was sent. The refused p2 and p3 never reached the queue, and no debounce is left
  // scheduled.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json["answers"], (nlohmann::json{{"p1", 1}}));
  EXPECT_FALSE(f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<bool> {
    auto g = co_await s->flush_mutex.lock();
    co_return s->flush_task.has_value();
  }(exam_state(f.app))));
}

// When the announcement fails, submit reports an error, yet the answer stays in the pending map
// and no flush_task is scheduled.
TEST(AnswerQueue, FailedAnnouncementLeavesTheAnswerPendingWithoutFlush) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 50ms);
  f.start();
  f.port->fail_emits(true);
  auto r = answer(f, "p1", uint16_t{1});
  EXPECT_FALSE(r);
  f.port->fail_emits(false);
  EXPECT_EQ(pending(f).size(), 1u);
  auto flush_scheduled = f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<bool> {
    auto g = co_await s->flush_mutex.lock();
    co_return s->flush_task.has_value();
  }(exam_state(f.app)));
  EXPECT_FALSE(flush_scheduled);
}

// Each pushed list is stored and announced to the exam window with the same content as the stored
// copy.
TEST(ExamEvents, PushedListsAreStoredAndAnnounced) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  f.start();
  server.push_problems();
  server.push_test_codes();
  // Both announcements are awaited, because the two pushes may be handled at different times.
  ASSERT_TRUE(eventually([&] { return !f.emitted("update_problem_list").empty() && !f.emitted("update_test_codes").empty(); }));
  auto problems = f.run(stored_problems(f.app));
  EXPECT_EQ(json::to_value(problems), f.emitted("update_problem_list")[0].payload);
  EXPECT_EQ(f.emitted("update_problem_list")[0].target, "exam");
  EXPECT_EQ(json::to_value(f.run(stored_test_codes(f.app))), f.emitted("update_test_codes")[0].payload);

  server.push_judge_progress("RUNNING_TESTS", 0.5);
  server.push_chat("line");
  ASSERT_TRUE(eventually([&] { return !f.emitted("chat").empty(); }));
  // Chat was pushed after judge progress, so once chat has been announced the single progress
  // announcement is expected to be there already.
  ASSERT_EQ(f.emitted("judge_progress").size(), 1u);
  // The record's own order, as every other payload.
  EXPECT_EQ(f.emitted("judge_progress")[0].json, R"({"status":"RUNNING_TESTS","progress":0.5})");
  EXPECT_EQ(f.emitted("chat")[0].payload, "line");
}

// The 60 s delay keeps the answer pending. The announced list is the server's list with that
// answer appended last. The raw stored field keeps only the server's list, one entry shorter.
TEST(ExamEvents, SubmissionsPushMergesPendingAnswersButStoresTheServersList) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 60s);  // the answer stays pending
  f.start();
  ASSERT_TRUE(answer(f, "pending-problem", uint16_t{2}));
  server.push_submissions();
  // Two announcements: one from the answer itself, one from the push.
  ASSERT_TRUE(eventually([&] { return f.emitted("update_submission_list").size() == 2; }));
  auto announced = f.emitted("update_submission_list")[1].payload;
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back()["problemId"], "pending-problem");
  auto stored = f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<std::vector<models::Submission>> {
    auto g = co_await s->submissions_mutex.lock();
    co_return s->stored_submissions;
  }(exam_state(f.app)));
  EXPECT_EQ(stored.size() + 1, announced.size());

  // A push whose announcement fails keeps the earlier list and is logged.
  f.port->fail_emits(true);
  // This push fails at its announcement; the handler logs the error instead of replacing the list.
  server.push_event({{"type", "SUBMISSIONS"}, {"submissions", nlohmann::json::array()}});
  ASSERT_TRUE(eventually([&] { return f.logs.contains("Error handling WsMessage: "); }));
  f.port->fail_emits(false);
  // The count matches the announced size, not the raw field, so stored_submissions returns the
  // list with the pending answer merged in. The empty push changed nothing.
  auto after = f.run(stored_submissions(f.app));
  EXPECT_EQ(after.size(), announced.size());
}

// Only file-1 has a waiter, so it gets its URL while file-2 is logged as unknown. No log line may
// contain the query secret.
TEST(ExamEvents, UploadEndpointReachesItsWaiter) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  f.start();
  auto waiter = f.run(upload::register_endpoint_waiter(f.app, "file-1"));
  ASSERT_TRUE(waiter);
  server.push_file_upload_endpoint("file-1", "http://127.0.0.1/storage/file-1?secret=1");
  server.push_file_upload_endpoint("file-2", "http://127.0.0.1/storage/file-2?secret=2");
  // Resolves to an empty string if the oneshot closes without a value.
  auto url = f.run([](runtime::OneshotReceiver<std::string> rx) -> runtime::awaitable<std::string> {
    auto got = co_await rx.recv();
    co_return got ? *got : std::string();
  }(std::move(*waiter)));
  EXPECT_EQ(url, "http://127.0.0.1/storage/file-1?secret=1");
  ASSERT_TRUE(eventually([&] { return f.logs.contains("Unknown file upload endpoint received: file-2"); }));
  EXPECT_FALSE(f.logs.contains("secret="));
}

// Records the order of the kick steps: monitor stop, clipboard clear, then a popup carrying the
// reason. Afterwards the earlier setup window is gone and the socket is closed on both ends.
TEST(ExamEvents, KickStopsTheConnectionAndLeavesOnlyThePopup) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  // The ports run on the app's tasks while the test reads steps, so every access takes m.
  std::mutex m;
  std::vector<std::string> steps;
  socket::KickPorts ports;
  ports.stop_display_monitor = [&](core::App) -> runtime::awaitable<Result<void>> {
    std::lock_guard lock(m);
    steps.push_back("monitor");
    co_return Result<void>{};
  };
  ports.clear_clipboard = [&](core::App) -> Result<void> {
    std::lock_guard lock(m);
    steps.push_back("clipboard");
    return {};
  };
  ports.open_kick_popup = [&](core::App a, std::string reason) -> runtime::awaitable<Result<std::string>> {
    {
      std::lock_guard lock(m);
      steps.push_back("popup " + reason);
    }
    (void)a.windows().create(core::WindowOptions{.label = "popup-kick"});
    co_return std::string("popup-kick");
  };
  socket::set_kick_ports(f.app, ports);
  // Opened so the test can see that the kick closes every window but the popup.
  f.port->open("setup");
  f.start();
  server.push_kick("BY_ADMIN");
  ASSERT_TRUE(eventually([&] { return f.port->labels() == std::vector<std::string>{"popup-kick"}; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(steps, (std::vector<std::string>{"monitor", "clipboard", "popup BY_ADMIN"}));
  }
  EXPECT_FALSE(f.connected());
  EXPECT_TRUE(server.wait_for_open_websockets(0, 10s));
  EXPECT_EQ(f.emitted("socket_connection").back().payload, false);
}

// Each command goes through the registry. A choice of 70000 does not fit the uint16_t a choice is
// held in, so it fails. A submit_text without text fails too. The accepted choice stays pending
// under the 60 s delay and appears in the stored submissions.
TEST(ExamCommands, RegisteredCommandsAnswerThroughTheRegistry) {
  FakeContestServer server(quiet());
  SocketFixture f(server, test::short_timings(), 60s);
  register_exam_commands(f.app);
  struct Call {
    std::string name;
    json::Value args;
    bool ok;
    // Discarded means the reply value is not compared.
    json::Value value;  // checked when not discarded
  };
  const Call calls[] = {
      {"get_stored_problems", json::Value::object(), true, json::Value::array()},
      {"get_stored_test_codes", json::Value::object(), true, json::Value::object()},
      {"is_exam_session_active", json::Value::object(), true, false},
      {"submit_choice", {{"problemId", "p1"}, {"choice", 70000}}, false, json::Value::value_t::discarded},
      {"submit_choice", {{"problemId", "p1"}, {"choice", 7}}, true, nullptr},
      {"submit_text", {{"problemId", "p2"}}, false, json::Value::value_t::discarded},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::promise<core::Reply> promise;
    auto future = promise.get_future();
    core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, c.name, c.args,
                                  [&promise](core::Reply r) { promise.set_value(std::move(r)); });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto reply = future.get();
    EXPECT_EQ(reply.ok, c.ok) << reply.value().dump();
    if (!c.value.is_discarded()) {
      EXPECT_EQ(reply.value(), c.value);
    }
  }
  std::promise<core::Reply> promise;
  auto future = promise.get_future();
  core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, "get_stored_submissions", json::Value::object(),
                                [&promise](core::Reply r) { promise.set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto reply = future.get();
  ASSERT_TRUE(reply.ok);
  // Exactly one entry: only the accepted choice; the refused calls left nothing behind.
  ASSERT_EQ(reply.value().size(), 1u);
  EXPECT_EQ(reply.value()[0]["type"], "CHOICE");
  EXPECT_EQ(reply.value()[0]["choice"], 7);
  EXPECT_EQ(reply.value()[0]["id"], "p1");
}

}  // namespace
}  // namespace vorla::services::contest
