/*
 * Gives each request kind of the live connection its own wrapper. The wrapper builds the request,
 * sends it with that kind's answer limit and accepts only the answer variant that belongs to it.
 * Any other answer becomes "Unexpected response type". Wrappers whose answer carries an id or an
 * info record return that field, and the rest return nothing on success. Two classifiers read
 * errors back. server_refusal recovers the error code from the text that a server ERROR answer was
 * turned into. never_sent recognises failures that happened before the frame left.
 */
#include "services/socket/request_handlers.hpp"

#include "log/log.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::socket {

namespace ws = models::ws;

namespace {

error::AppError unexpected_kind() { return error::message_error("Unexpected response type"); }

// The answer of kind A, or "Unexpected response type".
template <class A>
Result<A> expect(Result<ws::WsResponse> answer) {
  // A send failure or a server refusal passes through unchanged, ahead of the kind check.
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto* a = std::get_if<A>(&*answer)) return std::move(*a);
  return std::unexpected(unexpected_kind());
}

template <class A>
Result<void> expect_done(Result<ws::WsResponse> answer) {
  // Only the kind matters here; the answer's payload is discarded.
  auto r = expect<A>(std::move(answer));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

std::optional<error::ErrorCode> server_refusal(const error::AppError& error) {
  // A refusal reaches this point as a WithArgs ModuleError with exactly one argument; any other
  // shape is not a refusal.
  if (error.kind() != error::AppError::Kind::WithArgs || error.error_code() != error::ErrorCode::ModuleError ||
      error.args().size() != 1)
    return std::nullopt;
  const std::string& text = error.args().front();
  // The text that a refusal becomes: "WS Error: <Code>, args: [...]".
  for (std::size_t i = 0; i < error::ERROR_CODE_COUNT; ++i) {
    // Each code from 0 up to ERROR_CODE_COUNT is formatted with empty arguments. The text is
    // compared with that string minus its closing "[]", so whatever arguments the server sent do
    // not matter. The first code whose prefix matches is returned.
    auto code = static_cast<error::ErrorCode>(i);
    std::string shown = ws_error_text(ws::WsErrorResponse{code, {}});
    std::string_view prefix(shown.data(), shown.size() - 2);  // without the empty "[]"
    if (text.starts_with(prefix)) return code;
  }
  return std::nullopt;
}

bool never_sent(const error::AppError& error) {
  // Any SocketSend error counts as never sent, as does the not-connected message carried as the
  // only argument.
  if (error.kind() == error::AppError::Kind::SocketSend) return true;
  return error.kind() == error::AppError::Kind::WithArgs && error.error_code() == error::ErrorCode::ModuleError &&
         error.args() == std::vector<std::string>{std::string(NOT_CONNECTED_TEXT)};
}

runtime::awaitable<Result<void>> request_exit(core::App app) {
  auto sending = send_socket_request(app, ws::ExitRequest{});
  auto answer = co_await std::move(sending);
  auto exited = expect_done<ws::ExitResponse>(std::move(answer));
  // Only a USER_EXITED refusal is turned into success; every other failure, refusals included, is
  // returned as is.
  if (!exited && server_refusal(exited.error()) == error::ErrorCode::UserExited) {
    log::info(LOG_TARGET, "The server has this exit already: {}", exited.error().display());
    co_return Result<void>{};
  }
  co_return exited;
}

runtime::awaitable<Result<std::string>> request_submit_code(core::App app, std::string problem_id, std::string language,
                                                            std::string source) {
  ws::WsRequest request = ws::SubmitCodeRequest{std::move(problem_id), std::move(language), std::move(source)};
  // Code submission waits for its answer up to CODE_RESPONSE_TIMEOUT_SECS rather than the default
  // limit.
  auto sending = send_socket_request_with_timeout(app, std::move(request), CODE_RESPONSE_TIMEOUT_SECS);
  auto sent = co_await std::move(sending);
  auto answer = expect<ws::SubmitCodeResponse>(std::move(sent));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->submission_id);
}

runtime::awaitable<Result<std::string>> request_submit_file(core::App app, std::string problem_id,
                                                            ws::UploadFileInfo file) {
  ws::WsRequest request = ws::SubmitFileRequest{std::move(problem_id), std::move(file)};
  // File submission has its own limit, FILE_RESPONSE_TIMEOUT_SECS.
  auto sending = send_socket_request_with_timeout(app, std::move(request), FILE_RESPONSE_TIMEOUT_SECS);
  auto sent = co_await std::move(sending);
  auto answer = expect<ws::SubmitFileResponse>(std::move(sent));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->submission_id);
}

runtime::awaitable<Result<void>> request_submit_answer(core::App app, ws::AnswerMap answers) {
  ws::WsRequest request = ws::SubmitAnswerRequest{std::move(answers)};
  // Answers, chat, process reports and upload notices all use the default answer limit.
  auto sending = send_socket_request(app, std::move(request));
  auto answer = co_await std::move(sending);
  co_return expect_done<ws::SubmitAnswerResponse>(std::move(answer));
}

runtime::awaitable<Result<void>> request_send_chat(core::App app, std::string message) {
  ws::WsRequest request = ws::SendChatRequest{std::move(message)};
  auto sending = send_socket_request(app, std::move(request));
  auto answer = co_await std::move(sending);
  co_return expect_done<ws::SendChatResponse>(std::move(answer));
}

runtime::awaitable<Result<void>> request_send_process(core::App app, std::string process) {
  ws::WsRequest request = ws::SendProcessRequest{std::move(process)};
  auto sending = send_socket_request(app, std::move(request));
  auto answer = co_await std::move(sending);
  co_return expect_done<ws::SendProcessResponse>(std::move(answer));
}

runtime::awaitable<Result<void>> request_upload_finished(core::App app, std::string file_id) {
  ws::WsRequest request = ws::UploadFinishedRequest{std::move(file_id)};
  auto sending = send_socket_request(app, std::move(request));
  auto answer = co_await std::move(sending);
  co_return expect_done<ws::UploadFinishedResponse>(std::move(answer));
}

runtime::awaitable<Result<std::string>> request_test_code(core::App app, std::string problem_id, std::string language,
                                                          std::string source, std::vector<models::TestCase> test_cases) {
  ws::WsRequest request =
      ws::TestCodeRequest{std::move(problem_id), std::move(language), std::move(source), std::move(test_cases)};
  // Test runs share the code submission's limit.
  auto sending = send_socket_request_with_timeout(app, std::move(request), CODE_RESPONSE_TIMEOUT_SECS);
  auto sent = co_await std::move(sending);
  auto answer = expect<ws::TestCodeResponse>(std::move(sent));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->test_code_id);
}

runtime::awaitable<Result<models::TestCodeInfo>> request_get_test_code_info(core::App app, std::string test_code_id) {
  ws::WsRequest request = ws::GetTestCodeInfoRequest{std::move(test_code_id)};
  // Info lookups use the default limit and return only the info record of the matching answer.
  auto sending = send_socket_request(app, std::move(request));
  auto sent = co_await std::move(sending);
  auto answer = expect<ws::GetTestCodeInfoResponse>(std::move(sent));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->info);
}

runtime::awaitable<Result<models::CodeSubmissionInfo>> request_get_code_submission_info(core::App app,
                                                                                       std::string submission_id) {
  ws::WsRequest request = ws::GetCodeSubmissionInfoRequest{std::move(submission_id)};
  auto sending = send_socket_request(app, std::move(request));
  auto sent = co_await std::move(sending);
  auto answer = expect<ws::GetCodeSubmissionInfoResponse>(std::move(sent));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->info);
}

}  // namespace vorla::services::socket
