#include "services/http/streamed_put.hpp"

#include <curl/curl.h>

#include <memory>

namespace vorla::services::http {
namespace {

// libcurl's buffer for the body: larger than its default, so a fast link needs fewer writes.
constexpr long UPLOAD_BUFFER_BYTES = 512 * 1024;

struct Transfer {
  BodySource* body = nullptr;
  std::optional<std::string> body_error;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto got = transfer->body->read(buffer, size * count);
  if (!got) {
    transfer->body_error = std::move(got.error());
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// The answer's body is not wanted.
size_t on_discard(char*, size_t size, size_t count, void*) { return size * count; }

struct HandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool upload_address_allowed(std::string_view url, bool allow_plain_http) {
  return is_https_url(url) || (allow_plain_http && is_loopback_http_url(url));
}

std::expected<uint16_t, TransportError> perform_streamed_put(const StreamedPut& put) {
  // Checked here and again by libcurl's protocol list, which also covers what it would follow.
  if (!upload_address_allowed(put.url, put.allow_plain_http))
    return std::unexpected(TransportError{"refused upload address: not https"});
  init_curl_once();
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(TransportError{"cannot create an HTTP handle"});
  CURL* h = handle.get();

  // No "Expect: 100-continue" round trip; no content type. libcurl sends no user agent unless
  // told to, and its own "accept: */*".
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Expect:"));

  Transfer transfer{put.body, std::nullopt};
  curl_easy_setopt(h, CURLOPT_URL, put.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, put.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put.content_length));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_BYTES);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_discard);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, put.stall_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(put.stall_time.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(put.connect_time.count()));
  // Verified TLS 1.2 or newer, as the API client has it: a permissive system policy must not
  // let the file go to an older or unverified peer.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (put.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, put.ca_file->c_str());

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK && status >= 100 && status <= 999) return static_cast<uint16_t>(status);
  // A refusal that came while the body was still going out is still the storage's answer.
  if (rc != CURLE_OK && status >= 300 && status <= 999) return static_cast<uint16_t>(status);
  // libcurl's own texts name the kind of failure only; its error buffer, which can quote the
  // address, is never asked for.
  if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.body_error) return std::unexpected(TransportError{*transfer.body_error});
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Nothing of the request went out: connecting or the handshake ran out of time.
    curl_off_t began = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &began);
    if (began == 0) return std::unexpected(TransportError{"connecting to the storage timed out"});
    return std::unexpected(TransportError{"the transfer stalled"});
  }
  if (rc == CURLE_OK) return std::unexpected(TransportError{"no answer"});
  return std::unexpected(TransportError{curl_easy_strerror(rc)});
}

}  // namespace vorla::services::http
