#include "services/contest/file_answer.hpp"

#include <memory>

#include "models/ws/request.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/upload/file_path.hpp"
#include "services/upload/upload.hpp"

namespace vorla::services::contest {

using error::AppError;
using error::ErrorCode;

Result<CheckedFileAnswer> check_file_answer(const std::string& path) {
  auto extension = upload::path_extension(path, upload::PATH_SEPARATORS);
  if (!extension || *extension != FILE_ANSWER_EXTENSION) return std::unexpected(AppError::code(ErrorCode::BadRequest));
  // Links are followed to the end: the checks are about the file that will be sent.
  auto file = upload::resolve_file(path);
  if (!file) return std::unexpected(error::from_error_code(file.error()));
  if (!file->regular) return std::unexpected(AppError::code(ErrorCode::BadRequest));
  if (file->size > FILE_ANSWER_LIMIT) return std::unexpected(AppError::code(ErrorCode::FileTooLarge));
  return CheckedFileAnswer{path, std::move(file->path)};
}

runtime::awaitable<Result<std::string>> submit_file_answer(core::App app, std::string problem_id,
                                                           CheckedFileAnswer answer) {
  models::ws::UploadFileInfo info;
  info.name = std::string(upload::final_component(answer.path, upload::PATH_SEPARATORS).value_or(""));
  info.extension = std::string(upload::path_extension(answer.path, upload::PATH_SEPARATORS).value_or(""));
  // Registered strictly before SUBMIT_FILE: the server pushes the address in answer to it.
  auto starting = upload::start_upload(app, std::move(answer.file), upload::UploadScope::exam);
  auto file_id = co_await std::move(starting);
  if (!file_id) co_return std::unexpected(std::move(file_id.error()));
  info.id = *file_id;
  auto sending = socket::request_submit_file(app, std::move(problem_id), std::move(info));
  auto submission = co_await std::move(sending);
  // Refused, or never sent: no address will come, and the upload need not wait for one.
  if (!submission && (socket::server_refusal(submission.error()) || socket::never_sent(submission.error())))
    co_await upload::abandon_upload(app, *file_id);
  co_return submission;
}

runtime::awaitable<Result<std::string>> submit_file(core::App app, std::string problem_id, std::string path) {
  auto given = std::make_shared<std::string>(std::move(path));
  auto checking = runtime::spawn_blocking([given] { return check_file_answer(*given); });
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto submitting = submit_file_answer(app, std::move(problem_id), std::move(*checked));
  auto submission = co_await std::move(submitting);
  co_return submission;
}

void register_file_answer_command(core::CommandRegistry& registry) {
  // Only an archive the candidate chose in this window's file dialog or dropped on it.
  registry.add_check("submit_file", core::granted_path_check("path"));
  registry.register_task<std::string, std::string>(
      "submit_file", {"problemId", "path"}, [](core::App a, core::CallContext, std::string problem_id, std::string path) {
        return submit_file(std::move(a), std::move(problem_id), std::move(path));
      });
}

}  // namespace vorla::services::contest
