#pragma once
// The HTTPS client under every API request: libcurl driven synchronously, one easy handle per
// request taken from a small pool so connections are kept alive between requests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::services::http {

// Total limit of one request: connection, request and the whole answer.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{20'000};
// The largest answer body kept; a longer one ends the transfer (every API answer is far smaller).
inline constexpr std::size_t MAX_RESPONSE_BODY_BYTES = 8u << 20;

enum class HttpMethod : uint8_t { GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE };
std::string_view method_text(HttpMethod method);

// Header names are kept in lower case; one value per name.
using HeaderMap = std::map<std::string, std::string>;

struct ClientConfig {
  std::string user_agent;
  std::chrono::milliseconds total_timeout = REQUEST_TIMEOUT;
  // Trust this authority file instead of the system's store (tests).
  std::optional<std::string> ca_file;
  // Plain http is refused unless this is set (development and test builds, loopback only).
  bool allow_plain_http = false;
  std::size_t max_body_bytes = MAX_RESPONSE_BODY_BYTES;
};

struct Request {
  HttpMethod method = HttpMethod::GET;
  std::string url;
  HeaderMap headers;
  std::optional<std::string> json_body;
};

struct TransportError {
  std::string message;
};

struct Response {
  uint16_t status = 0;
  std::string content_type;
  std::string body;
  // Set when the head arrived but the body could not be read to its end.
  std::optional<TransportError> body_error;
  // The moment the status line and headers had arrived, before any of the body.
  std::chrono::steady_clock::time_point head_at{};
};

class Client {
 public:
  // Fails when the configuration cannot be used (a user agent that is not a valid header value).
  static std::expected<std::shared_ptr<Client>, TransportError> build(ClientConfig config);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Blocks until the answer has arrived; safe to call from several threads at once.
  // Fails only when no answer head arrived (no connection, TLS refused, time limit).
  std::expected<Response, TransportError> perform(const Request& request) const;

  const ClientConfig& config() const { return config_; }

 private:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}
  void* acquire() const;
  void release(void* handle) const;

  ClientConfig config_;
  mutable std::mutex pool_mutex_;
  mutable std::vector<void*> pool_;
};

// libcurl's process-wide set-up, done once before the first handle is made.
void init_curl_once();

// A header value may hold the tab, visible ASCII, the space and bytes >= 0x80; no other control byte.
bool is_valid_header_value(std::string_view value);
// A URL's scheme is https, or http with a loopback host.
bool is_https_url(std::string_view url);
bool is_loopback_http_url(std::string_view url);

}  // namespace vorla::services::http
