#pragma once
// The uploads whose address has not arrived yet, by file identifier, and the hand-over of an
// address that the server pushes.

#include <memory>
#include <string>
#include <unordered_map>

#include "app/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"

namespace vorla::services::upload {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::services::upload";

struct UploadState {
  runtime::AsyncMutex mutex;
  // An entry leaves only when an address for it arrives.
  std::unordered_map<std::string, runtime::OneshotSender<std::string>> endpoint_waiters;
};

// Creates and registers UploadState; the first registered one stays. Always succeeds.
Result<void> init_upload_state(const app::App& app);
std::shared_ptr<UploadState> upload_state(const app::App& app);

// Registers the waiter for the file's address (replacing one under the same identifier) and
// returns its receiving half. MODULE_ERROR when no UploadState exists.
runtime::awaitable<Result<runtime::OneshotReceiver<std::string>>> register_endpoint_waiter(app::App app,
                                                                                         std::string file_id);

// Gives the address to the upload that waits for it. Never fails; an unknown identifier is
// logged. The address itself is never logged.
runtime::awaitable<void> deliver_upload_endpoint(app::App app, models::ws::FileUploadEndpointEvent event);

}  // namespace vorla::services::upload
