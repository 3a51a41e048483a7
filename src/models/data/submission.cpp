/*
 * Gives a verdict's wire text by indexing its mapping's texts with the enum value. Also reads the
 * shared identifier and problem identifier from whichever submission kind is held.
 */
#include "models/data/submission.hpp"

namespace vorla::models {

std::string_view judge_run_status_text(JudgeRunStatus status) {
  return json::Mapping<JudgeRunStatus>::texts[static_cast<size_t>(status)];
}

const std::string& Submission::id() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.id; }, value);
}

const std::string& Submission::problem_id() const {
  return std::visit([](const auto& kind) -> const std::string& { return kind.problem_id; }, value);
}

std::vector<Submission> clone_submissions(const std::vector<Submission>& submissions) { return submissions; }

}  // namespace vorla::models
