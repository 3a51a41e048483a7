/*
 * Holds the candidate's record in per-app state behind a mutex and fetches it with GET /user. Each
 * new record is announced to every window before it is stored. init_user_state blocks the calling
 * thread until the first fetch has ended, and readers always receive clones.
 */
#include "services/user/user.hpp"

#include "platform/runtime/main_thread.hpp"
#include "services/auth/api.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::user {

namespace {
// Creates the state on first use, so a record can be stored even when no state was set up. The
// second lookup returns whichever state the app then holds.
std::shared_ptr<UserState> user_state(const core::App& app) {
  auto state = app.state<UserState>();
  if (!state) {
    app.manage(std::make_shared<UserState>());
    state = app.state<UserState>();
  }
  return state;
}
}  // namespace

void init_user_state(const core::App& app) {
  app.manage(std::make_shared<UserState>());
  auto task = app.spawn([](core::App a) -> runtime::awaitable<void> {
    // A failed fetch is ignored, and initialisation then ends with no user stored.
    co_await fetch_user(a);
    // Wakes the main thread so that block_until looks at the finished task again.
    runtime::main_wakeup();
  }(app));
  runtime::block_until([&task] { return task.is_finished(); });
  (void)task.blocking_join();
}

runtime::awaitable<Result<models::User>> request_user(core::App app) {
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto calling = auth::call_api<models::User>(*state, http::HttpMethod::GET, std::string("/user"));
  auto user = co_await std::move(calling);
  co_return user;
}

runtime::awaitable<Result<models::User>> refresh_user(core::App app) {
  auto user = co_await request_user(app);
  // A failed request returns its error unchanged and leaves the stored record as it was.
  if (!user) co_return user;
  auto stored = set_current_user(app, models::clone_user(*user));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return user;
}

runtime::awaitable<void> fetch_user(core::App app) { (void)co_await refresh_user(app); }

Result<void> set_current_user(const core::App& app, models::User user) {
  // Announced before it is stored, and never under the lock.
  auto emitted = app.emit_all(UPDATE_USER_EVENT, user);
  // Any emit error comes back with the WindowShell kind: other kinds are wrapped with their
  // display text. In that case the record is not stored.
  if (!emitted) {
    const auto& e = emitted.error();
    if (e.kind() == error::AppError::Kind::WindowShell) return std::unexpected(e);
    return std::unexpected(error::AppError::wrap(error::AppError::Kind::WindowShell, e.display()));
  }
  auto state = user_state(app);
  std::lock_guard lock(state->mutex);
  state->user = std::move(user);
  return {};
}

std::optional<models::User> current_user(const core::App& app) {
  auto state = app.state<UserState>();
  // No state and no record both give nullopt, which get_user turns into Unknown.
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  if (!state->user) return std::nullopt;
  return models::clone_user(*state->user);
}

Result<void> clear_current_user(const core::App& app) {
  auto state = app.state<UserState>();
  // Without any state there is nothing to clear, and clearing succeeds.
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  state->user.reset();
  return {};
}

Result<models::User> get_user(const core::App& app) {
  auto user = current_user(app);
  if (!user) return std::unexpected(error::AppError::code(error::ErrorCode::Unknown));
  return std::move(*user);
}

}  // namespace vorla::services::user
