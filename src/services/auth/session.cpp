/*
 * Sends sign-in and sign-out requests through the registered HTTP state and keeps a token retired
 * at the exam exit in memory held by the app. retire_token moves the stored token into
 * RetiredToken. request_sign_out later takes it, sends it as the bearer header of DELETE /session,
 * and skips deleting from the store because it is already gone there. SessionHooksState is
 * registered empty on its first lookup.
 */
#include "services/auth/session.hpp"

#include <optional>

#include "models/data/user.hpp"
#include "services/auth/api.hpp"
#include "services/auth/init.hpp"

namespace vorla::services::auth {

namespace {

// The token that the exit deleted from the store, held for the survey's sign-out only.
class RetiredToken {
 public:
  void keep(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    auto token = std::move(token_);
    // Moving out of an optional leaves it engaged with a moved-from string, so the reset is what
    // makes a second take return nullopt.
    token_.reset();
    return token;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> token_;
};

std::shared_ptr<RetiredToken> retired_token(const core::App& app) { return app.state_or_make<RetiredToken>(); }

}  // namespace

std::shared_ptr<SessionHooksState> session_hooks(const core::App& app) {
  auto hooks = app.state<SessionHooksState>();
  if (!hooks) {
    app.manage(std::make_shared<SessionHooksState>());
    // Read back after manage so that the pointer returned is the one the app holds.
    hooks = app.state<SessionHooksState>();
  }
  return hooks;
}

runtime::awaitable<Result<std::string>> request_sign_in(core::App app, std::string id, std::string password) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Sent as typed: no trimming, no emptiness check.
  json::Value body = json::Value::object();
  body["id"] = std::move(id);
  body["password"] = std::move(password);
  auto calling = call_api<models::SignInResponse>(*state, HttpMethod::PUT, std::string("/session"),
                                                  json::write_value(body));
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->token);
}

runtime::awaitable<Result<void>> request_sign_out(core::App app) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto retired = retired_token(app)->take();
  HeaderMap extra;
  if (retired) {
    // When bearer_header_value yields nothing for the retired token, the request goes out without
    // this extra header.
    if (auto value = bearer_header_value(*retired)) extra[auth_header_name()] = std::move(*value);
  }
  auto sending = send_api(*state, HttpMethod::DELETE, std::string("/session"), std::nullopt, std::move(extra));
  auto response = co_await std::move(sending);
  if (!response) {
    // Put back on failure so that a retried sign-out can still send it.
    if (retired) retired_token(app)->keep(std::move(*retired));
    co_return std::unexpected(std::move(response.error()));
  }
  // The exit deleted the stored token already.
  if (retired) co_return Result<void>{};
  // Whatever the server answered, the session is over for us.
  auto deleted = co_await delete_token(*state);
  co_return deleted;
}

runtime::awaitable<Result<void>> retire_token(core::App app) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto taking = take_token(*state);
  auto taken = co_await std::move(taking);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  // An empty optional means nothing was stored; that still counts as success and leaves
  // RetiredToken as it was.
  if (*taken) retired_token(app)->keep(std::move(**taken));
  co_return Result<void>{};
}

}  // namespace vorla::services::auth
