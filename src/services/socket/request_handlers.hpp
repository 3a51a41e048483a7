#pragma once
// One wrapper per request kind: the kind's answer limit, and only the matching answer kind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/data/test.hpp"
#include "models/ws/request.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::socket {

// The server answered the request with ERROR (its code, if so): a refusal, which sending again
// will not change, unlike a failure of the connection.
std::optional<error::ErrorCode> server_refusal(const error::AppError& error);
// The request failed before its frame went out (no connection, or its queue closed).
bool never_sent(const error::AppError& error);

// EXIT; a refusal with USER_EXITED counts as done: the server has the exit already (an earlier
// EXIT whose answer was lost).
runtime::awaitable<Result<void>> request_exit(core::App app);
runtime::awaitable<Result<std::string>> request_submit_code(core::App app, std::string problem_id, std::string language,
                                                            std::string source);
runtime::awaitable<Result<std::string>> request_submit_file(core::App app, std::string problem_id,
                                                            models::ws::UploadFileInfo file);
runtime::awaitable<Result<void>> request_submit_answer(core::App app, models::ws::AnswerMap answers);
runtime::awaitable<Result<void>> request_send_chat(core::App app, std::string message);
runtime::awaitable<Result<void>> request_send_process(core::App app, std::string process);
runtime::awaitable<Result<void>> request_upload_finished(core::App app, std::string file_id);
runtime::awaitable<Result<std::string>> request_test_code(core::App app, std::string problem_id, std::string language,
                                                          std::string source, std::vector<models::TestCase> test_cases);
runtime::awaitable<Result<models::TestCodeInfo>> request_get_test_code_info(core::App app, std::string test_code_id);
runtime::awaitable<Result<models::CodeSubmissionInfo>> request_get_code_submission_info(core::App app,
                                                                                       std::string submission_id);

}  // namespace vorla::services::socket
