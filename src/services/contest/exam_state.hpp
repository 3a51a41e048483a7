#pragma once
// The exam session's memory: what the contest server last pushed (problems, submissions, test
// runs by problem) and the answer queue's pending answers and scheduled flush.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/data/problem.hpp"
#include "models/data/submission.hpp"
#include "models/data/test.hpp"
#include "models/ws/request.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"

namespace vorla::services::contest {

// The quiet time after the last answer before the queue is sent.
inline constexpr std::chrono::milliseconds DEBOUNCE_DELAY{1000};
// How long the exam end keeps trying to send the last answers while the connection comes back
// (from its first failure), and its pause between attempts.
inline constexpr std::chrono::seconds EXAM_END_RETRY_LIMIT{5};
inline constexpr std::chrono::milliseconds EXAM_END_RETRY_PAUSE{200};

// Held by shared ownership; each field has a lock of its own. Where two are held,
// pending_answers comes before stored_submissions.
struct ExamState {
  runtime::AsyncMutex problems_mutex;
  std::vector<models::Problem> stored_problems;

  runtime::AsyncMutex submissions_mutex;
  std::vector<models::Submission> stored_submissions;  // as the server last pushed it

  runtime::AsyncMutex test_codes_mutex;
  models::TestCodeMap stored_test_codes;

  runtime::AsyncMutex pending_mutex;
  models::ws::AnswerMap pending_answers;
  // Under pending_mutex: when each problem was last answered, so that a failed batch never
  // restores an answer that a later one (maybe already sent by another flush) replaced.
  std::map<std::string, uint64_t> answer_versions;
  uint64_t answer_counter = 0;
  // Under pending_mutex: the exam end has begun, and no answer is taken any more.
  bool answers_closed = false;

  runtime::AsyncMutex flush_mutex;
  std::optional<runtime::JoinHandle<void>> flush_task;  // the debounce task, never a started flush

  // One batch travels at a time: a flush waits for the one under way, so that the exam end
  // sends what a failed batch put back.
  runtime::AsyncMutex sending_mutex;

  // Tests shorten them.
  std::chrono::steady_clock::duration debounce_delay = DEBOUNCE_DELAY;
  std::chrono::steady_clock::duration exam_end_retry_limit = EXAM_END_RETRY_LIMIT;
  // The debounce's quiet time, started when the debounce is scheduled: a timer, unless a test
  // drives it by hand.
  std::function<runtime::awaitable<void>(std::chrono::steady_clock::duration)> debounce_wait;
};

// Creates and registers ExamState; the first registered one stays. Always succeeds.
Result<void> init_exam_state(const core::App& app, std::chrono::steady_clock::duration debounce_delay = DEBOUNCE_DELAY);
std::shared_ptr<ExamState> exam_state(const core::App& app);

// The read commands' bodies.
runtime::awaitable<std::vector<models::Problem>> stored_problems(core::App app);
runtime::awaitable<models::TestCodeMap> stored_test_codes(core::App app);
// The stored list with the pending answers laid over it.
runtime::awaitable<std::vector<models::Submission>> stored_submissions(core::App app);

// The pushed lists (PROBLEMS, TEST_CODES): stored whole, then announced to the exam window; the
// stored value stands when the announcement fails.
runtime::awaitable<Result<void>> store_pushed_problems(core::App app, std::vector<models::Problem> problems);
runtime::awaitable<Result<void>> store_pushed_test_codes(core::App app, models::TestCodeMap test_codes);

// The waiting debounce is stopped and what is pending is sent, after the batch under way.
// Used before the exam window goes (a second display) and before the exit.
runtime::awaitable<Result<void>> flush_pending_answers(core::App app);

// The exam end's flush: answers are refused from here on (CONTEST_ENDED), the batch under way is
// waited for, and what is left is sent; a failure for want of a connection is retried for up
// to the state's exam_end_retry_limit after it, so that a brief outage does not cost the last
// answers.
runtime::awaitable<Result<void>> flush_answers_at_exam_end(core::App app);
// A new sign-in: the queue takes answers again for the exam that follows.
runtime::awaitable<void> reopen_answers(core::App app);

// Registers the exam window's commands: "is_exam_session_active", "get_stored_problems",
// "get_stored_submissions", "get_stored_test_codes", "submit_choice", "submit_text",
// "submit_code", "test_code", "send_chat", "get_test_code_info", "get_code_submission_info" and
// "exit_contest".
void register_exam_commands(const core::App& app);

}  // namespace vorla::services::contest
