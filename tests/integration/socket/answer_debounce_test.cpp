// The answer queue's quiet time on a clock the test drives: every answer starts it again, so a
// burst longer than the quiet time still leaves in one request, one quiet time after its last
// answer.

#include <gtest/gtest.h>

#include <string>

#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "socket/manual_debounce.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::services::contest {
namespace {

using namespace std::chrono_literals;
using test::answer_frames;
using test::eventually;
using test::FakeContestServer;
using test::SocketFixture;

std::size_t pending_count(SocketFixture& f) {
  return f.run([](std::shared_ptr<ExamState> s) -> runtime::awaitable<std::size_t> {
    auto g = co_await s->pending_mutex.lock();
    co_return s->pending_answers.size();
  }(exam_state(f.app)));
}

TEST(AnswerDebounce, ALongBurstLeavesInOneRequestOneDelayAfterItsLastAnswer) {
  FakeContestServer server([] {
    FakeContestServer::Options o;
    o.push_lists_on_connect = false;
    return o;
  }());
  SocketFixture f(server, test::short_timings(), DEBOUNCE_DELAY);
  test::ManualDebounce clock(f.app);
  f.start();

  // Six answers 0.6 of the delay apart: three delays from the first to the last, each gap
  // shorter than the delay.
  const auto gap = DEBOUNCE_DELAY * 6 / 10;
  nlohmann::json given = nlohmann::json::object();
  for (int i = 1; i <= 6; ++i) {
    if (i > 1) clock.advance(gap);
    std::string problem = "p" + std::to_string(i);
    ASSERT_TRUE(f.run(submit_answer(f.app, problem, static_cast<uint16_t>(i))));
    given[problem] = i;
  }
  EXPECT_EQ(clock.started(), 6u);

  // Just short of one delay after the last answer, nothing has left.
  clock.advance(DEBOUNCE_DELAY - 1ms);
  EXPECT_TRUE(answer_frames(server).empty());
  EXPECT_EQ(pending_count(f), 6u);

  // Then everything leaves, together.
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return !answer_frames(server).empty() && pending_count(f) == 0; }));
  auto frames = answer_frames(server);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].json["answers"], given);
}

}  // namespace
}  // namespace vorla::services::contest
