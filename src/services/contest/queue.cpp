#include "services/contest/queue.hpp"

#include <chrono>
#include <unordered_map>

#include "json/json.hpp"
#include "log/log.hpp"
#include "services/contest/exam_state.hpp"
#include "services/socket/request_handlers.hpp"

namespace vorla::services::contest {

using models::Submission;
using models::ws::AnswerMap;
using models::ws::AnswerValue;

namespace {

// The machine's clock, not the server's: a pending entry only needs a plausible time.
json::DateTime utc_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return json::DateTime{secs.count(), static_cast<uint32_t>(nanos.count())};
}

Submission pending_entry(const std::string& problem_id, const AnswerValue& value) {
  if (const auto* choice = std::get_if<uint16_t>(&value))
    return Submission{Submission::Choice{problem_id, problem_id, utc_now(), *choice}};
  return Submission{Submission::Text{problem_id, problem_id, utc_now(), std::get<std::string>(value)}};
}

runtime::awaitable<std::vector<Submission>> merged_view(std::shared_ptr<ExamState> state) {
  auto pending_guard = co_await state->pending_mutex.lock();
  auto submissions_guard = co_await state->submissions_mutex.lock();
  auto merged = merge_pending_answers(state->pending_answers, state->stored_submissions);
  submissions_guard.unlock();
  pending_guard.unlock();
  co_return merged;
}

runtime::awaitable<void> run_flush(core::App app) {
  auto sent = co_await flush_answers(app);
  if (!sent) log::error(QUEUE_LOG_TARGET, "Failed to submit choice/text answers: {}", sent.error().display());
}

// Once started, the flush runs as a task that nobody keeps: no later answer can stop it.
runtime::awaitable<void> debounce_flush(core::App app, runtime::awaitable<void> quiet_time) {
  co_await std::move(quiet_time);
  app.spawn(run_flush(app)).detach();
}

error::AppError missing_state() { return error::message_error("Exam state is missing"); }

// A refusal that names a passing condition (too many requests, a failure on the server's side)
// is no verdict on the answer: it stays queued, as after a lost connection.
bool refused_for_good(const error::AppError& error) {
  auto code = socket::server_refusal(error);
  return code && *code != error::ErrorCode::TooManyRequests && *code != error::ErrorCode::Unknown &&
         *code != error::ErrorCode::NetworkError;
}

// An answer the server refused will never be taken: it leaves the queue, and the candidate is
// told which problem's answer it was.
void report_refusal(const core::App& app, const std::string& problem_id, const error::AppError& error) {
  log::error(QUEUE_LOG_TARGET, "The server refused the answer to problem {}; it is dropped: {}", problem_id,
             error.display());
  json::Value payload = json::Value::object();
  payload["problemId"] = problem_id;
  (void)app.emit_to("exam", ANSWER_REFUSED_EVENT, payload);
}

// Puts back the taken answers that no newer answer has replaced since they were taken.
runtime::awaitable<void> put_back(std::shared_ptr<ExamState> state, AnswerMap taken,
                                  std::map<std::string, uint64_t> taken_versions) {
  auto guard = co_await state->pending_mutex.lock();
  // An answer given while the request travelled is newer and wins.
  for (auto& [problem_id, value] : taken) {
    if (state->answer_versions[problem_id] != taken_versions[problem_id]) continue;
    state->pending_answers.try_emplace(problem_id, std::move(value));
  }
}

// One batch: takes every pending answer, sends them, and on failure puts back those that no
// newer answer has replaced. Batches take turns. A batch the server refuses is sent again answer
// by answer, so that one refused answer neither holds back nor takes down the others.
runtime::awaitable<Result<void>> send_batch(core::App app, std::shared_ptr<ExamState> state) {
  auto locking = state->sending_mutex.lock();
  auto turn = co_await std::move(locking);
  AnswerMap taken;
  std::map<std::string, uint64_t> taken_versions;
  {
    auto guard = co_await state->pending_mutex.lock();
    taken.swap(state->pending_answers);
    for (const auto& [problem_id, value] : taken) taken_versions[problem_id] = state->answer_versions[problem_id];
  }
  if (taken.empty()) co_return Result<void>{};
  auto sending = socket::request_submit_answer(app, taken);
  auto sent = co_await std::move(sending);
  if (sent) co_return sent;
  if (!refused_for_good(sent.error())) {
    co_await put_back(state, std::move(taken), std::move(taken_versions));
    co_return sent;
  }
  if (taken.size() == 1) {
    report_refusal(app, taken.begin()->first, sent.error());
    co_return Result<void>{};
  }
  while (!taken.empty()) {
    auto one = taken.extract(taken.begin());
    AnswerMap single;
    single.emplace(one.key(), one.mapped());
    auto sending_one = socket::request_submit_answer(app, single);
    auto sent_one = co_await std::move(sending_one);
    if (sent_one) continue;
    if (refused_for_good(sent_one.error())) {
      report_refusal(app, one.key(), sent_one.error());
      continue;
    }
    // The connection failed: this answer and those not yet sent wait for the next flush.
    taken.insert(std::move(one));
    co_await put_back(state, std::move(taken), std::move(taken_versions));
    co_return sent_one;
  }
  co_return Result<void>{};
}

}  // namespace

std::vector<Submission> merge_pending_answers(AnswerMap pending, std::vector<Submission> submissions) {
  if (pending.empty()) return submissions;
  std::unordered_map<std::string, std::size_t> last_answer;
  for (std::size_t i = 0; i < submissions.size(); ++i) {
    if (std::holds_alternative<Submission::Code>(submissions[i].value)) continue;
    last_answer[submissions[i].problem_id()] = i;
  }
  for (const auto& [problem_id, value] : pending) {
    auto entry = pending_entry(problem_id, value);
    if (auto it = last_answer.find(problem_id); it != last_answer.end()) {
      submissions[it->second] = std::move(entry);
    } else {
      last_answer[problem_id] = submissions.size();
      submissions.push_back(std::move(entry));
    }
  }
  return submissions;
}

runtime::awaitable<Result<void>> enqueue_answer(core::App app, std::string problem_id, AnswerValue value) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(missing_state());
  co_await cancel_scheduled_flush(app);
  {
    auto guard = co_await state->pending_mutex.lock();
    // The exam end has taken the last batch; a later answer could never be sent.
    if (state->answers_closed) co_return std::unexpected(error::AppError::code(error::ErrorCode::ContestEnded));
    state->answer_versions[problem_id] = ++state->answer_counter;
    state->pending_answers.insert_or_assign(std::move(problem_id), std::move(value));
  }
  auto merged = co_await merged_view(state);
  co_return app.emit_to("exam", "update_submission_list", merged);
}

runtime::awaitable<Result<void>> submit_answer(core::App app, std::string problem_id, AnswerValue value) {
  auto queued = co_await enqueue_answer(app, std::move(problem_id), std::move(value));
  if (!queued) co_return queued;
  co_await schedule_flush(app);
  co_return Result<void>{};
}

runtime::awaitable<void> cancel_scheduled_flush(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return;
  std::optional<runtime::JoinHandle<void>> waiting;
  {
    auto guard = co_await state->flush_mutex.lock();
    waiting = std::move(state->flush_task);
    state->flush_task.reset();
  }
  if (waiting) waiting->abort();
}

runtime::awaitable<void> schedule_flush(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return;
  auto quiet_time =
      state->debounce_wait ? state->debounce_wait(state->debounce_delay) : runtime::sleep(state->debounce_delay);
  auto task = app.spawn(debounce_flush(app, std::move(quiet_time)));
  auto guard = co_await state->flush_mutex.lock();
  // A handle found here is let go without stopping its task.
  state->flush_task = std::move(task);
}

runtime::awaitable<Result<void>> flush_answers(core::App app) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(missing_state());
  // Taking, sending and putting back run as a task of their own: whoever waits for the flush
  // may be stopped meanwhile (a removal, the exit) without dropping the answers taken.
  auto batch = app.spawn(send_batch(app, state));
  auto joining = batch.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return std::unexpected(error::message_error("Answer flush did not finish"));
  co_return std::move(*joined);
}

runtime::awaitable<Result<void>> apply_pushed_submissions(core::App app, std::vector<Submission> submissions) {
  auto state = exam_state(app);
  if (!state) co_return std::unexpected(missing_state());
  AnswerMap pending;
  {
    auto guard = co_await state->pending_mutex.lock();
    pending = state->pending_answers;
  }
  auto merged = merge_pending_answers(std::move(pending), models::clone_submissions(submissions));
  auto emitted = app.emit_to("exam", "update_submission_list", merged);
  if (!emitted) co_return emitted;
  auto guard = co_await state->submissions_mutex.lock();
  state->stored_submissions = std::move(submissions);
  co_return Result<void>{};
}

}  // namespace vorla::services::contest
