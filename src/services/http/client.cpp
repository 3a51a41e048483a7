/*
 * Sends one HTTP request synchronously through libcurl and returns the status, content type, body
 * and the moment the head arrived. Client::perform checks the URL's scheme, takes an easy handle
 * from the client's pool, points the two callbacks at a stack-held Exchange, runs the transfer and
 * hands the handle back. The header callback records when the final head ended, and the body
 * callback collects the body up to a size limit. Whether perform returns an error or a Response
 * depends on whether a final head arrived, not on curl's result code.
 */
#include "services/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vorla::services::http {
namespace {

constexpr std::size_t MAX_POOLED_HANDLES = 4;

// Per-transfer state shared by the two callbacks through the pointer curl passes back to them; it
// lives on perform's stack only for one transfer.
struct Exchange {
  std::string body;
  std::size_t max_body = MAX_RESPONSE_BODY_BYTES;
  bool too_large = false;
  bool head_done = false;
  std::chrono::steady_clock::time_point head_at{};
  CURL* handle = nullptr;
};

// A bare CRLF ends a head; only the first head with a status of 200 or more counts, so a "100
// Continue" head is skipped and head_at marks the real one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    // 1xx heads are followed by the real one.
    if (status >= 200 && !ex->head_done) {
      ex->head_done = true;
      ex->head_at = std::chrono::steady_clock::now();
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  // Written as a subtraction so the sum cannot overflow; body.size() never exceeds max_body. With
  // 10 bytes of room left, a 16-byte chunk sets too_large.
  if (n > ex->max_body - ex->body.size()) {
    // Returning less than given ends the transfer.
    ex->too_large = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() { curl_slist_free_all(list); }
};

std::string_view scheme_of(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? std::string_view{} : url.substr(0, pos);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view method_text(HttpMethod method) {
  switch (method) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DELETE";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::OPTIONS: return "OPTIONS";
    case HttpMethod::CONNECT: return "CONNECT";
    case HttpMethod::PATCH: return "PATCH";
    case HttpMethod::TRACE: return "TRACE";
  }
  return "GET";
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Rejects 0x00 to 0x08, 0x0A to 0x1F and 0x7F but lets the tab (0x09) through, so "a\r\nb"
    // fails and "a\tb" passes.
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

bool is_https_url(std::string_view url) { return lower(scheme_of(url)) == "https"; }

bool is_loopback_http_url(std::string_view url) {
  if (lower(scheme_of(url)) != "http") return false;
  std::string_view rest = url.substr(url.find("://") + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // An authority holding user information such as "user@host" is refused.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string host;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // An IPv6 literal keeps its brackets, so "[::1]:3000" yields "[::1]".
    host = lower(authority.substr(0, close + 1));
  } else {
    host = lower(authority.substr(0, authority.find(':')));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::expected<std::shared_ptr<Client>, TransportError> Client::build(ClientConfig config) {
  if (!is_valid_header_value(config.user_agent)) {
    return std::unexpected(TransportError{"invalid user agent header value"});
  }
  init_curl_once();
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

Client::~Client() {
  // Only idle handles sit in the pool; a handle still in use by perform is not in it.
  for (void* h : pool_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* Client::acquire() const {
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_.empty()) {
      void* h = pool_.back();
      pool_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void Client::release(void* handle) const {
  auto* h = static_cast<CURL*>(handle);
  // Every option, including the header list and data pointers of the last transfer, is cleared
  // before the handle can be reused. At most four idle handles are kept; any further one is freed.
  curl_easy_reset(h);  // keeps the live connections and TLS sessions, drops every option
  std::lock_guard lock(pool_mutex_);
  if (pool_.size() < MAX_POOLED_HANDLES) {
    pool_.push_back(h);
  } else {
    curl_easy_cleanup(h);
  }
}

std::expected<Response, TransportError> Client::perform(const Request& request) const {
  bool plain = lower(scheme_of(request.url)) == "http";
  // Checked before a handle is taken. An https URL always passes; plain http passes only when
  // allowed and the host is loopback.
  if (!is_https_url(request.url) && !(plain && config_.allow_plain_http && is_loopback_http_url(request.url))) {
    return std::unexpected(TransportError{"refused address scheme"});
  }
  CURL* h = static_cast<CURL*>(acquire());
  if (h == nullptr) return std::unexpected(TransportError{"cannot create an HTTP handle"});

  Exchange ex;
  ex.handle = h;
  ex.max_body = config_.max_body_bytes;
  SlistGuard headers;
  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  // This is appended after the caller's headers, so a caller who also sets content-type sends it
  // twice.
  if (request.json_body) headers.list = curl_slist_append(headers.list, "content-type: application/json");
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  headers.list = curl_slist_append(headers.list, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Repeats the scheme check at the curl level, so the transfer cannot switch to another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, config_.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed; a 3xx comes back as a Response with that status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  // Verified TLS 1.2 or newer, stated rather than left to the library's defaults.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config_.max_body_bytes));
  if (config_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

  switch (request.method) {
    case HttpMethod::GET: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::HEAD: curl_easy_setopt(h, CURLOPT_NOBODY, 1L); break;
    default: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method_text(request.method)).c_str()); break;
  }
  if (request.json_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  CURLcode rc = curl_easy_perform(h);

  Response response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  // The string belongs to the handle, so it is copied before the handle goes back to the pool and
  // is reset.
  if (content_type != nullptr) response.content_type = content_type;
  std::string failure = rc == CURLE_OK ? std::string{} : std::string(curl_easy_strerror(rc));
  // The limit shows up as too_large when the body callback stops the transfer, or as
  // CURLE_FILESIZE_EXCEEDED when curl refuses the transfer because of the size it was told in
  // advance. Both give the same message.
  if (ex.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    failure = "answer body larger than " + std::to_string(config_.max_body_bytes) + " bytes";
  release(h);

  // Without a final head the call fails. After a head, a broken body still yields a Response: a
  // timeout halfway through the body returns the status, the partial body and body_error.
  if (!ex.head_done || status < 200) {
    return std::unexpected(TransportError{failure.empty() ? std::string("no answer") : failure});
  }
  response.status = static_cast<uint16_t>(status);
  response.head_at = ex.head_at;
  response.body = std::move(ex.body);
  if (rc != CURLE_OK) response.body_error = TransportError{failure};
  return response;
}

}  // namespace vorla::services::http
