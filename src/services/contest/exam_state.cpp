/*
 * Keeps the exam's server-pushed lists in a shared ExamState, serves them to the read commands,
 * and runs the flushes of the answer queue. Each list is read and replaced under its own async
 * mutex, and reads return copies so the caller holds no lock. The exam-end flush closes the queue,
 * cancels the debounce and retries connection failures until a deadline.
 */
#include "services/contest/exam_state.hpp"

#include <algorithm>
#include <optional>

#include "log/log.hpp"
#include "services/contest/queue.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::contest {

Result<void> init_exam_state(const core::App& app, std::chrono::steady_clock::duration debounce_delay) {
  auto state = std::make_shared<ExamState>();
  // Tests pass a shorter delay; exam_end_retry_limit keeps its default here.
  state->debounce_delay = debounce_delay;
  app.manage(std::move(state));
  return {};
}

std::shared_ptr<ExamState> exam_state(const core::App& app) { return app.state<ExamState>(); }

runtime::awaitable<std::vector<models::Problem>> stored_problems(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return std::vector<models::Problem>{};
  auto guard = co_await state->problems_mutex.lock();
  // Cloned while the lock is held, so a push arriving later cannot change what the caller got.
  co_return models::clone_problems(state->stored_problems);
}

runtime::awaitable<models::TestCodeMap> stored_test_codes(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return models::TestCodeMap{};
  auto guard = co_await state->test_codes_mutex.lock();
  co_return state->stored_test_codes;
}

runtime::awaitable<std::vector<models::Submission>> stored_submissions(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return std::vector<models::Submission>{};
  auto pending_guard = co_await state->pending_mutex.lock();
  // Locked in the order the header requires, pending before submissions, and released in reverse;
  // the merge runs after both locks are free.
  auto submissions_guard = co_await state->submissions_mutex.lock();
  auto pending = state->pending_answers;
  auto submissions = models::clone_submissions(state->stored_submissions);
  submissions_guard.unlock();
  pending_guard.unlock();
  co_return merge_pending_answers(std::move(pending), std::move(submissions));
}

runtime::awaitable<Result<void>> store_pushed_problems(core::App app, std::vector<models::Problem> problems) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(error::message_error("Exam state is missing"));
  // Written before the list is stored, so that the list is moved rather than copied: a pushed
  // list may be as large as a message.
  auto payload = core::App::payload_json(problems);
  {
    auto guard = co_await state->problems_mutex.lock();
    state->stored_problems = std::move(problems);
  }
  co_return app.windows().emit_json_to("exam", "update_problem_list", std::move(payload));
}

runtime::awaitable<Result<void>> store_pushed_test_codes(core::App app, models::TestCodeMap test_codes) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(error::message_error("Exam state is missing"));
  auto payload = core::App::payload_json(test_codes);
  {
    auto guard = co_await state->test_codes_mutex.lock();
    state->stored_test_codes = std::move(test_codes);
  }
  co_return app.windows().emit_json_to("exam", "update_test_codes", std::move(payload));
}

runtime::awaitable<Result<void>> flush_pending_answers(core::App app) {
  co_await cancel_scheduled_flush(app);
  co_return co_await flush_answers(app);
}

runtime::awaitable<Result<void>> flush_answers_at_exam_end(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(error::message_error("Exam state is missing"));
  {
    // An answer given later would only be stranded: the connection stops after this flush.
    auto guard = co_await state->pending_mutex.lock();
    state->answers_closed = true;
  }
  co_await cancel_scheduled_flush(app);
  // Counted from the first failure: waiting behind the batch under way uses none of it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    auto flushing = flush_answers(app);
    auto sent = co_await std::move(flushing);
    // Success, and any failure other than a lost connection, end the loop at once; only connection
    // failures are retried.
    if (sent || !socket::is_connection_failure(sent.error())) co_return sent;
    auto now = std::chrono::steady_clock::now();
    if (!deadline) {
      // Example with the defaults: a first failure at t=0 sets the deadline at 5 s. Attempts
      // follow after 200 ms pauses, and the last pause shrinks to what is left (a failure at t=4.9
      // s pauses 100 ms). The first failure at or past 5 s is returned. With a zero limit, the
      // first failure is returned at once.
      deadline = now + state->exam_end_retry_limit;
      log::warn(QUEUE_LOG_TARGET, "Failed to send the answers at exam end, retrying: {}", sent.error().display());
    }
    if (now >= *deadline) co_return sent;
    co_await runtime::sleep(std::min<std::chrono::steady_clock::duration>(EXAM_END_RETRY_PAUSE, *deadline - now));
  }
}

runtime::awaitable<void> reopen_answers(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return;
  auto guard = co_await state->pending_mutex.lock();
  // Set under pending_mutex, the lock that guards answers_closed; without an ExamState this does
  // nothing.
  state->answers_closed = false;
}

}  // namespace vorla::services::contest
