/*
 * Builds the shared HTTP state, prepares requests from it, and reads and writes the bearer token
 * in the credential store. build_http_state checks the base address, configures the client and
 * picks a store. register_header_provider adds to the provider list that collect_headers runs for
 * each request, on top of a copy of the shared map, and prepare_api_request sets that header set
 * on a new request. The token functions turn store errors into CredentialStore errors.
 */
#include "services/auth/http.hpp"

#include "log/log.hpp"

namespace vorla::services::auth {

using error::AppError;

credentials::Entry token_entry() { return {std::string(TOKEN_SERVICE), std::string(TOKEN_ACCOUNT)}; }

std::string auth_header_name() { return "authorization"; }

std::optional<std::string> bearer_header_value(std::string_view token) {
  std::string value = "Bearer " + std::string(token);
  // With the token "abc" the value is "Bearer abc"; the whole value is dropped when
  // is_valid_header_value rejects it.
  if (!http::is_valid_header_value(value)) return std::nullopt;
  return value;
}

std::optional<std::string> auth_header_value(credentials::Store& store) {
  auto token = store.read(token_entry());
  // Any read error, a missing entry included, leaves the header out rather than failing the
  // request.
  if (!token) return std::nullopt;
  return bearer_header_value(*token);
}

Result<std::shared_ptr<HttpState>> build_http_state(HttpSettings settings) {
  const bool https = http::is_https_url(settings.base_url);
  // Any https address passes. A loopback http address passes only when release_checks is off, and
  // any other http address is always refused.
  if (!https && (settings.release_checks || !http::is_loopback_http_url(settings.base_url))) {
    return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, "refused server address: https is required"));
  }
  http::ClientConfig config;
  config.user_agent = settings.user_agent;
  config.total_timeout = settings.total_timeout;
  config.ca_file = settings.ca_file;
  config.allow_plain_http = !settings.release_checks;
  auto client = http::Client::build(std::move(config));
  if (!client) return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, client.error().message));

  auto state = std::make_shared<HttpState>();
  state->client = std::move(*client);
  state->base_url = std::move(settings.base_url);
  // A null store in the settings means the Secret Service store.
  state->store = settings.store ? std::move(settings.store) : credentials::make_secret_service_store();
  return state;
}

void register_header_provider(HttpState& state, std::shared_ptr<HeaderProvider> provider) {
  std::lock_guard lock(*state.providers_mutex);
  state.providers->push_back(std::move(provider));
}

HeaderMap collect_headers(const HttpState& state) {
  HeaderMap headers;
  {
    // The map is copied under its own lock, which is released before the providers run, so the two
    // locks are never held at once.
    std::lock_guard lock(*state.headers_mutex);
    headers = *state.headers;
  }
  // Held while the providers run, so concurrent reads of the store happen one at a time.
  std::lock_guard lock(*state.providers_mutex);
  for (const auto& provider : *state.providers) {
    auto value = provider->value();
    if (!value) continue;
    // A later provider of the same name overwrites an earlier one, and overwrites the shared map's
    // entry as well.
    headers[provider->name()] = std::move(*value);
  }
  return headers;
}

Result<http::Request> prepare_api_request(const HttpState& state, HttpMethod method, std::string url) {
  log::debug(HTTP_LOG_TARGET, "{} {}", http::method_text(method), url);
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers = collect_headers(state);
  return request;
}

Result<void> store_token(credentials::Store& store, std::string_view token) {
  auto written = store.write(token_entry(), token);
  if (!written) return std::unexpected(AppError::wrap(AppError::Kind::CredentialStore, written.error().message));
  return {};
}

Result<void> remove_token(credentials::Store& store) {
  auto removed = store.remove(token_entry());
  if (!removed) return std::unexpected(AppError::wrap(AppError::Kind::CredentialStore, removed.error().message));
  return {};
}

Result<std::optional<std::string>> take_token(credentials::Store& store) {
  using Kind = credentials::StoreError::Kind;
  std::optional<std::string> token;
  auto read = store.read(token_entry());
  if (read) {
    token = std::move(*read);
  } else if (read.error().kind != Kind::NotFound) {
    return std::unexpected(AppError::wrap(AppError::Kind::CredentialStore, read.error().message));
  }
  auto removed = store.remove(token_entry());
  // The removal tolerates a missing entry, so on an empty store the result is none without error;
  // a failed removal returns the error and drops the token already read.
  if (!removed && removed.error().kind != Kind::NotFound)
    return std::unexpected(AppError::wrap(AppError::Kind::CredentialStore, removed.error().message));
  return token;
}

}  // namespace vorla::services::auth
