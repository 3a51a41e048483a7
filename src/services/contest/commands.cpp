/*
 * Exposes the exam window's commands. Each handler ignores its CallContext and forwards its
 * arguments to the exam state, the answer queue, the socket requests or the exit.
 * register_exam_commands binds each handler to a command name together with the argument keys it
 * reads. Reads of stored data go to exam_state, answers go through submit_answer, and code, test,
 * chat and info requests go straight to the socket layer. The file-answer command is registered
 * last, through file_answer.cpp.
 */
#include <array>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/exit.hpp"
#include "services/contest/file_answer.hpp"
#include "services/contest/queue.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::contest {

namespace {

using core::App;
using core::CallContext;
using NoKeys = std::array<std::string_view, 0>;

// The exam session counts as active exactly while the socket reports a connection.
runtime::awaitable<Result<bool>> is_exam_session_active(App app, CallContext) {
  co_return co_await socket::is_socket_connected(app);
}

// The stored reads never fail: without an ExamState they yield an empty value, which co_return
// wraps into a successful Result.
runtime::awaitable<Result<std::vector<models::Problem>>> get_stored_problems(App app, CallContext) {
  co_return co_await stored_problems(app);
}

// Unlike the other reads, the list returned has the still unsent answers laid over the server's
// submissions.
runtime::awaitable<Result<std::vector<models::Submission>>> get_stored_submissions(App app, CallContext) {
  co_return co_await stored_submissions(app);
}

runtime::awaitable<Result<models::TestCodeMap>> get_stored_test_codes(App app, CallContext) {
  co_return co_await stored_test_codes(app);
}

// A choice and a text both become an AnswerValue for submit_answer rather than a direct socket
// request.
runtime::awaitable<Result<void>> submit_choice(App app, CallContext, std::string problem_id, uint16_t choice) {
  co_return co_await submit_answer(app, std::move(problem_id), models::ws::AnswerValue(choice));
}

runtime::awaitable<Result<void>> submit_text(App app, CallContext, std::string problem_id, std::string text) {
  co_return co_await submit_answer(app, std::move(problem_id), models::ws::AnswerValue(std::move(text)));
}

// The judge's commands forward the candidate's action as it came: nothing is checked, kept or
// logged here; the server decides and its later pushes carry the outcome.
runtime::awaitable<Result<std::string>> submit_code(App app, CallContext, std::string problem_id, std::string language,
                                                   std::string source) {
  co_return co_await socket::request_submit_code(app, std::move(problem_id), std::move(language), std::move(source));
}

// Read as "source" then "language", sent as "language" then "source".
runtime::awaitable<Result<std::string>> test_code(App app, CallContext, std::string problem_id, std::string source,
                                                 std::string language, std::vector<models::TestCase> test_cases) {
  co_return co_await socket::request_test_code(app, std::move(problem_id), std::move(language), std::move(source),
                                               std::move(test_cases));
}

runtime::awaitable<Result<void>> send_chat(App app, CallContext, std::string message) {
  co_return co_await socket::request_send_chat(app, std::move(message));
}

// Asked afresh every time; the record is written anew in its own key order.
runtime::awaitable<Result<models::TestCodeInfo>> get_test_code_info(App app, CallContext, std::string test_code_id) {
  co_return co_await socket::request_get_test_code_info(app, std::move(test_code_id));
}

runtime::awaitable<Result<models::CodeSubmissionInfo>> get_code_submission_info(App app, CallContext,
                                                                               std::string submission_id) {
  co_return co_await socket::request_get_code_submission_info(app, std::move(submission_id));
}

runtime::awaitable<Result<void>> exit_contest(App app, CallContext) { co_return co_await exit_exam(app); }

}  // namespace

void register_exam_commands(const core::App& app) {
  auto& registry = core::commands(app);
  // NoKeys is an empty key list for commands that take no argument besides the App and
  // CallContext.
  registry.register_task<>("is_exam_session_active", NoKeys{}, &is_exam_session_active);
  registry.register_task<>("get_stored_problems", NoKeys{}, &get_stored_problems);
  registry.register_task<>("get_stored_submissions", NoKeys{}, &get_stored_submissions);
  registry.register_task<>("get_stored_test_codes", NoKeys{}, &get_stored_test_codes);
  // The template types line up with the key list, in the order the handler takes its parameters
  // after CallContext.
  registry.register_task<std::string, uint16_t>("submit_choice", {"problemId", "choice"}, &submit_choice);
  registry.register_task<std::string, std::string>("submit_text", {"problemId", "text"}, &submit_text);
  registry.register_task<std::string, std::string, std::string>("submit_code", {"problemId", "language", "source"},
                                                                &submit_code);
  registry.register_task<std::string, std::string, std::string, std::vector<models::TestCase>>(
      "test_code", {"problemId", "source", "language", "testCases"}, &test_code);
  registry.register_task<std::string>("send_chat", {"message"}, &send_chat);
  registry.register_task<std::string>("get_test_code_info", {"testCodeId"}, &get_test_code_info);
  registry.register_task<std::string>("get_code_submission_info", {"submissionId"}, &get_code_submission_info);
  // exit_contest runs the whole exit_exam sequence, which waits for uploads and the exam end and
  // so may take a while.
  registry.register_task<>("exit_contest", NoKeys{}, &exit_contest);
  // Adds submit_file together with its granted-path check on the path argument.
  register_file_answer_command(registry);
}

}  // namespace vorla::services::contest
