#pragma once
// The shared API client: the HTTP client, the shared header map, the header providers (the
// bearer token read afresh from the credential store for every request and handshake), and the
// only writers of that token.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "platform/credentials/credentials.hpp"
#include "services/http/client.hpp"

namespace vorla::services::auth {

using http::HeaderMap;
using http::HttpMethod;

inline constexpr std::string_view HTTP_LOG_TARGET = "vorla_contest_engine_lib::services::auth::http";

// Root of every API address and of the live connection's address: scheme, host, "/api".
inline constexpr std::string_view BASE_URL = VORLA_BASE_URL;
inline constexpr std::string_view USER_AGENT = VORLA_USER_AGENT;
inline constexpr bool RELEASE_CHECKS = VORLA_RELEASE_CHECKS;

// The credential-store entry of the bearer token.
inline constexpr std::string_view TOKEN_SERVICE = "VorlaContestEngine";
inline constexpr std::string_view TOKEN_ACCOUNT = "user";
credentials::Entry token_entry();

class HeaderProvider {
 public:
  virtual ~HeaderProvider() = default;
  virtual std::string name() const = 0;
  // The value to send now, or none to leave the header out of this request.
  virtual std::optional<std::string> value() const = 0;
};

std::string auth_header_name();
// "Bearer <token>", or none when the text holds a control byte other than the tab (such a token
// is never sent).
std::optional<std::string> bearer_header_value(std::string_view token);
// The same for the stored token; none also when there is no token or the store fails.
std::optional<std::string> auth_header_value(credentials::Store& store);

class AuthHeaderProvider final : public HeaderProvider {
 public:
  explicit AuthHeaderProvider(std::shared_ptr<credentials::Store> store) : store_(std::move(store)) {}
  std::string name() const override { return auth_header_name(); }
  std::optional<std::string> value() const override { return auth_header_value(*store_); }

 private:
  std::shared_ptr<credentials::Store> store_;
};

// What the client is built from; the defaults are the build configuration, tests replace them.
struct HttpSettings {
  std::string base_url = std::string(BASE_URL);
  std::string user_agent = std::string(USER_AGENT);
  std::chrono::milliseconds total_timeout = http::REQUEST_TIMEOUT;
  std::optional<std::string> ca_file;
  // Null: the system's Secret Service.
  std::shared_ptr<credentials::Store> store;
  bool release_checks = RELEASE_CHECKS;
};

struct HttpState {
  std::shared_ptr<http::Client> client;
  std::string base_url;
  std::shared_ptr<credentials::Store> store;
  // Created empty; nothing adds to it, every request starts from a copy.
  std::shared_ptr<std::mutex> headers_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<HeaderMap> headers = std::make_shared<HeaderMap>();
  std::shared_ptr<std::mutex> providers_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::shared_ptr<HeaderProvider>>> providers =
      std::make_shared<std::vector<std::shared_ptr<HeaderProvider>>>();
};

// Builds the client (failure: HttpClient). A release build refuses a base address that is not
// https; other builds accept http only on a loopback host.
Result<std::shared_ptr<HttpState>> build_http_state(HttpSettings settings);

void register_header_provider(HttpState& state, std::shared_ptr<HeaderProvider> provider);

// The shared map's copy with every provider's header set on it, later providers winning.
// Blocking: providers may read the credential store.
HeaderMap collect_headers(const HttpState& state);

// The request with its method, address and collected headers, not yet sent. Logs "{} {}" (method
// and address) at debug level; never a header or a body. Blocking, as collect_headers.
Result<http::Request> prepare_api_request(const HttpState& state, HttpMethod method, std::string url);

// The token entry's writers (failure: CredentialStore; deleting a missing entry included).
// Blocking: run them on the runtime's blocking pool.
Result<void> store_token(credentials::Store& store, std::string_view token);
Result<void> remove_token(credentials::Store& store);
// Reads and deletes the token; a missing entry is no failure and gives none.
Result<std::optional<std::string>> take_token(credentials::Store& store);

}  // namespace vorla::services::auth
