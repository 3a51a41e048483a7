#include <array>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/file_answer.hpp"
#include "services/contest/queue.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::contest {

namespace {

using app::App;
using app::CallContext;
using NoKeys = std::array<std::string_view, 0>;

runtime::awaitable<Result<bool>> is_exam_session_active(App app, CallContext) {
  co_return co_await socket::is_socket_connected(app);
}

runtime::awaitable<Result<std::vector<models::Problem>>> get_stored_problems(App app, CallContext) {
  co_return co_await stored_problems(app);
}

runtime::awaitable<Result<std::vector<models::Submission>>> get_stored_submissions(App app, CallContext) {
  co_return co_await stored_submissions(app);
}

runtime::awaitable<Result<models::TestCodeMap>> get_stored_test_codes(App app, CallContext) {
  co_return co_await stored_test_codes(app);
}

runtime::awaitable<Result<void>> submit_choice(App app, CallContext, std::string problem_id, uint16_t choice) {
  co_return co_await submit_answer(app, std::move(problem_id), models::ws::AnswerValue(choice));
}

runtime::awaitable<Result<void>> submit_text(App app, CallContext, std::string problem_id, std::string text) {
  co_return co_await submit_answer(app, std::move(problem_id), models::ws::AnswerValue(std::move(text)));
}

}  // namespace

void register_exam_commands(const app::App& app) {
  auto& registry = app::commands(app);
  registry.register_task<>("is_exam_session_active", NoKeys{}, &is_exam_session_active);
  registry.register_task<>("get_stored_problems", NoKeys{}, &get_stored_problems);
  registry.register_task<>("get_stored_submissions", NoKeys{}, &get_stored_submissions);
  registry.register_task<>("get_stored_test_codes", NoKeys{}, &get_stored_test_codes);
  registry.register_task<std::string, uint16_t>("submit_choice", {"problemId", "choice"}, &submit_choice);
  registry.register_task<std::string, std::string>("submit_text", {"problemId", "text"}, &submit_text);
  register_file_answer_command(registry);
}

}  // namespace vorla::services::contest
