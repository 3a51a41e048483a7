/*
 * Wires the auth HTTP client into the app: init_http builds and registers HttpState and attaches a
 * bearer-token header provider. The other functions fetch that registered state and hand it to the
 * HttpState overloads from api.hpp. Each of them except base_url fails with a message error when
 * start-up has not registered the state.
 */
#include "services/auth/init.hpp"

#include "services/auth/api.hpp"

namespace vorla::services::auth {

Result<void> init_http(const core::App& app, HttpSettings settings) {
  auto state = build_http_state(std::move(settings));
  if (!state) return std::unexpected(std::move(state.error()));
  app.manage(*state);
  // Read back from the app rather than taken from the local value, so the provider is built on the
  // store of the state the app holds.
  auto registered = app.state<HttpState>();
  register_header_provider(*registered, std::make_shared<AuthHeaderProvider>(registered->store));
  return {};
}

Result<std::shared_ptr<HttpState>> http_state(const core::App& app) {
  auto state = app.state<HttpState>();
  if (!state) return std::unexpected(error::message_error("HTTP client is not initialised"));
  return state;
}

Result<HeaderMap> collect_headers(const core::App& app) {
  auto state = http_state(app);
  if (!state) return std::unexpected(std::move(state.error()));
  // The double dereference unwraps the Result and then the shared_ptr to reach the HttpState
  // overload.
  return collect_headers(**state);
}

runtime::awaitable<Result<void>> save_token(core::App app, std::string token) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto saving = save_token(std::move(*state), std::move(token));
  auto saved = co_await std::move(saving);
  co_return saved;
}

runtime::awaitable<Result<void>> delete_token(core::App app) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto deleting = delete_token(std::move(*state));
  auto deleted = co_await std::move(deleting);
  co_return deleted;
}

std::string base_url(const core::App& app) {
  auto state = app.state<HttpState>();
  // Unlike the other lookups, a missing state is no error here: BASE_URL is returned instead.
  return state ? state->base_url : std::string(BASE_URL);
}

}  // namespace vorla::services::auth
