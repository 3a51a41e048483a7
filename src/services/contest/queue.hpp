#pragma once
// The answer queue: choice and text answers wait in the exam state and leave together in one
// SUBMIT_ANSWER request once a quiet second has passed.

#include <vector>

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/data/submission.hpp"
#include "models/ws/request.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::contest {

inline constexpr std::string_view QUEUE_LOG_TARGET = "vorla_contest_engine_lib::services::contest::queue";
// To the exam window when the server refused an answer, which is then dropped: {"problemId"}.
inline constexpr std::string_view ANSWER_REFUSED_EVENT = "answer_refused";

// The server's list with one entry per pending answer laid over it: the last non-CODE entry of
// the problem is replaced in place, otherwise the entry is appended. createdAt is now.
std::vector<models::Submission> merge_pending_answers(models::ws::AnswerMap pending,
                                                      std::vector<models::Submission> submissions);

// Stores the answer and shows the merged list to the exam window; fails with the emit, or with
// CONTEST_ENDED once the exam end has begun.
runtime::awaitable<Result<void>> enqueue_answer(core::App app, std::string problem_id, models::ws::AnswerValue value);
// The body of "submit_choice" and "submit_text": enqueue, then a fresh debounce.
runtime::awaitable<Result<void>> submit_answer(core::App app, std::string problem_id, models::ws::AnswerValue value);

// Stops the debounce task that still waits; a flush that has started goes on.
runtime::awaitable<void> cancel_scheduled_flush(core::App app);
runtime::awaitable<void> schedule_flush(core::App app);

// Takes every pending answer and sends them in one request; on a failure of the connection puts
// back those that no newer answer has replaced, and so on a refusal for a passing cause (too
// many requests, the server's own failure). An answer the server refuses otherwise is dropped,
// logged and announced ("answer_refused"), and the others are sent without it: that is no
// failure. Waits for the batch under way first; the batch goes on to its end when the
// caller is stopped.
runtime::awaitable<Result<void>> flush_answers(core::App app);

// A SUBMISSIONS push: the merged list is announced, and the server's list stored only if that
// announcement went out.
runtime::awaitable<Result<void>> apply_pushed_submissions(core::App app, std::vector<models::Submission> submissions);

}  // namespace vorla::services::contest
