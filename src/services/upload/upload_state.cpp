/*
 * Keeps one UploadState per app and hands an upload's address from the server's push to the task
 * that waits for it. Each waiter is a oneshot channel filed under its file identifier: the task
 * keeps the receiving half, and the sending half sits in endpoint_waiters under the async mutex.
 * An entry leaves either when deliver_upload_endpoint takes it out and sends the address, or
 * through remove_endpoint_waiter.
 */
#include "services/upload/upload_state.hpp"

#include "log/log.hpp"

namespace vorla::services::upload {

Result<void> init_upload_state(const core::App& app, UploadSettings settings) {
  auto state = std::make_shared<UploadState>();
  state->settings = std::move(settings);
  app.manage(std::move(state));
  return {};
}

std::shared_ptr<UploadState> upload_state(const core::App& app) { return app.state<UploadState>(); }

runtime::awaitable<Result<runtime::OneshotReceiver<std::string>>> register_endpoint_waiter(core::App app,
                                                                                         std::string file_id) {
  auto state = upload_state(app);
  if (!state) co_return std::unexpected(error::message_error("Upload state is missing"));
  auto channel = runtime::oneshot<std::string>();
  {
    auto guard = co_await state->mutex.lock();
    // Registering the same identifier again drops the earlier sender, whose receiver then never
    // gets an address.
    state->endpoint_waiters.insert_or_assign(std::move(file_id), std::move(channel.first));
  }
  co_return std::move(channel.second);
}

runtime::awaitable<void> remove_endpoint_waiter(core::App app, std::string file_id) {
  auto state = upload_state(app);
  if (!state) co_return;
  auto guard = co_await state->mutex.lock();
  state->endpoint_waiters.erase(file_id);
}

runtime::awaitable<bool> endpoint_pending(core::App app, std::string file_id) {
  auto state = upload_state(app);
  if (!state) co_return false;
  auto guard = co_await state->mutex.lock();
  co_return state->endpoint_waiters.contains(file_id);
}

runtime::awaitable<void> deliver_upload_endpoint(core::App app, models::ws::FileUploadEndpointEvent event) {
  auto state = upload_state(app);
  if (!state) co_return;
  auto guard = co_await state->mutex.lock();
  auto it = state->endpoint_waiters.find(event.file_id);
  if (it == state->endpoint_waiters.end()) {
    log::warn(LOG_TARGET, "Unknown file upload endpoint received: {}", event.file_id);
    co_return;
  }
  // The entry is erased before the send, so a second push for the same identifier is logged as
  // unknown.
  auto waiter = std::move(it->second);
  state->endpoint_waiters.erase(it);
  // A task that gave up at its time limit no longer listens: the address is dropped quietly.
  (void)waiter.send(std::move(event.url));
}

}  // namespace vorla::services::upload
