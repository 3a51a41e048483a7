#pragma once
// The signed-in candidate's record: absent before sign-in and after sign-out, replaced whole by
// each fetch, announced to every window before it is stored.

#include <mutex>
#include <optional>
#include <string_view>

#include "core/app.hpp"
#include "models/data/user.hpp"

namespace vorla::services::user {

inline constexpr std::string_view UPDATE_USER_EVENT = "update_user";

struct UserState {
  std::mutex mutex;
  std::optional<models::User> user;
};

// Registers UserState (absent), then fetches the record with the stored token, blocking the
// calling (main) thread while the event loop keeps running. Whatever the fetch gives, it returns.
void init_user_state(const core::App& app);

// GET /user.
runtime::awaitable<Result<models::User>> request_user(core::App app);
// request_user, then set_current_user with a copy; the record on success.
runtime::awaitable<Result<models::User>> refresh_user(core::App app);
// refresh_user with its result dropped.
runtime::awaitable<void> fetch_user(core::App app);

// Emits "update_user" to every window, then stores the record. A failed emit stores nothing.
Result<void> set_current_user(const core::App& app, models::User user);
std::optional<models::User> current_user(const core::App& app);
// Forgets the record; emits nothing.
Result<void> clear_current_user(const core::App& app);

// Command "get_user": the record, or UNKNOWN without one.
Result<models::User> get_user(const core::App& app);

}  // namespace vorla::services::user
