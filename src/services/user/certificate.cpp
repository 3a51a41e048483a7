/*
 * Checks a chosen identity document, uploads it, records it with the server and then restarts the
 * live connection. The command runs the blocking file check on a worker thread. send_certificate
 * measures the file again, starts the upload, and only then sends PUT /user/certificate with the
 * upload's identifier, storing and announcing the record that comes back. Before it stops and
 * starts the socket supervisor, the command waits a bounded time for the address pushed over the
 * old connection.
 */
#include "services/user/certificate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "services/auth/api.hpp"
#include "services/auth/init.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/file_path.hpp"
#include "services/upload/upload.hpp"
#include "services/user/user.hpp"

namespace vorla::services::user {

using error::AppError;
using error::ErrorCode;

namespace {

AppError bad_request() { return AppError::code(ErrorCode::BadRequest); }

}  // namespace

Result<CheckedCertificate> check_certificate_file(const std::string& path) {
  // The extension comes from the path as given, before any link is resolved.
  auto extension = upload::path_extension(path, upload::PATH_SEPARATORS);
  if (!extension) return std::unexpected(bad_request());
  // Links are followed to the end: the checks are about the file that will be sent.
  auto file = upload::resolve_file(path);
  // A missing file, a directory or anything else that is not a regular file gets BAD_REQUEST, the
  // same code as a rejected extension.
  if (!file || !file->regular) return std::unexpected(bad_request());
  if (std::find(CERTIFICATE_EXTENSIONS.begin(), CERTIFICATE_EXTENSIONS.end(), *extension) == CERTIFICATE_EXTENSIONS.end())
    return std::unexpected(bad_request());
  // Only size gets its own code here. For example, a 1'500'000'000-byte file passes this limit of
  // 2'000'000'000, but send_certificate later refuses it with BAD_REQUEST because it is above
  // 134'217'728.
  if (file->size > CERTIFICATE_CHECK_LIMIT) return std::unexpected(AppError::code(ErrorCode::FileTooLarge));
  return CheckedCertificate{std::move(file->path), std::string(*extension)};
}

runtime::awaitable<Result<std::string>> send_certificate(core::App app, CheckedCertificate certificate) {
  // The path is copied into a shared string, so the blocking lambda owns it apart from the
  // coroutine frame.
  auto file_path = std::make_shared<std::string>(certificate.file);
  // stat follows links, as the check did. A failing stat turns its errno into the returned error.
  auto measuring = runtime::spawn_blocking([file_path]() -> Result<uint64_t> {
    struct stat st {};
    if (::stat(file_path->c_str(), &st) != 0)
      return std::unexpected(error::from_error_code(std::error_code(errno, std::generic_category())));
    return static_cast<uint64_t>(st.st_size);
  });
  auto size = co_await std::move(measuring);
  if (!size) co_return std::unexpected(std::move(size.error()));
  // A size equal to CERTIFICATE_SEND_LIMIT is still sent.
  if (*size > CERTIFICATE_SEND_LIMIT) co_return std::unexpected(bad_request());

  // Registered before the server hears of the file, so its pushed address finds the upload.
  auto starting = upload::start_upload(app, std::move(certificate.file));
  auto file_id = co_await std::move(starting);
  if (!file_id) co_return std::unexpected(std::move(file_id.error()));
  auto requesting = request_certificate_upload(app, *file_id, std::move(certificate.extension));
  auto record = co_await std::move(requesting);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // The server's record is cloned into the store. When announcing it fails, the error is returned
  // even though the server already accepted the document.
  auto stored = set_current_user(app, models::clone_user(*record));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return std::move(*file_id);
}

runtime::awaitable<Result<models::User>> request_certificate_upload(core::App app, std::string file_id,
                                                                    std::string extension) {
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Keys in byte order.
  json::Value body = json::Value::object();
  body["extension"] = std::move(extension);
  body["id"] = std::move(file_id);
  auto calling = auth::call_api<models::User>(*state, http::HttpMethod::PUT, std::string("/user/certificate"),
                                              json::write_value(body));
  auto record = co_await std::move(calling);
  co_return record;
}

runtime::awaitable<Result<void>> upload_certificate(core::App app, std::string path) {
  auto given = std::make_shared<std::string>(std::move(path));
  // The check touches the file system, so it runs off the async threads.
  auto checking = runtime::spawn_blocking([given] { return check_certificate_file(*given); });
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));

  auto sending = send_certificate(app, std::move(*checked));
  auto file_id = co_await std::move(sending);
  if (!file_id) co_return std::unexpected(std::move(file_id.error()));

  // The server pushes the document's address over the connection that is about to be replaced:
  // let it arrive first (bounded), so that the upload is not left waiting for nothing.
  auto delivering = upload::wait_endpoint_delivered(app, *file_id, CERTIFICATE_ENDPOINT_WAIT);
  (void)co_await std::move(delivering);

  // A failed stop is ignored. The command succeeds once the supervisor has been started again.
  auto stopping = socket::stop_supervisor(app);
  (void)co_await std::move(stopping);
  auto starting = socket::start_supervisor(app);
  co_await std::move(starting);
  co_return Result<void>{};
}

void register_certificate_command(core::CommandRegistry& registry) {
  // Only a document the candidate chose in this window's file dialog or dropped on it.
  registry.add_check("upload_certificate", core::granted_path_check("path"));
  // The command takes one argument, bound by the name "path".
  registry.register_task<std::string>("upload_certificate", {"path"}, [](core::App a, core::CallContext, std::string path) {
    return upload_certificate(std::move(a), std::move(path));
  });
}

}  // namespace vorla::services::user
