#include "services/auth/init.hpp"

namespace vorla::services::auth {

Result<void> init_http(const app::App& app, HttpSettings settings) {
  auto state = build_http_state(std::move(settings));
  if (!state) return std::unexpected(std::move(state.error()));
  app.manage(*state);
  auto registered = app.state<HttpState>();
  register_header_provider(*registered, std::make_shared<AuthHeaderProvider>(registered->store));
  return {};
}

Result<std::shared_ptr<HttpState>> http_state(const app::App& app) {
  auto state = app.state<HttpState>();
  if (!state) return std::unexpected(error::message_error("HTTP client is not initialised"));
  return state;
}

Result<HeaderMap> collect_headers(const app::App& app) {
  auto state = http_state(app);
  if (!state) return std::unexpected(std::move(state.error()));
  return collect_headers(**state);
}

std::string base_url(const app::App& app) {
  auto state = app.state<HttpState>();
  return state ? state->base_url : std::string(BASE_URL);
}

}  // namespace vorla::services::auth
