#pragma once
// One PUT whose body is streamed from a source with a length known beforehand, on a libcurl
// handle of its own (nothing shared with the API client: no user agent, no token, no total time
// limit, only the connect and stall limits). For uploads to storage addresses that the server
// hands out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "services/http/client.hpp"

namespace vorla::services::http {

// Connecting to the storage, the TLS handshake included: a peer that never completes it must not
// hold the upload (the stall limit only watches a transfer that has begun).
inline constexpr std::chrono::seconds UPLOAD_CONNECT_TIMEOUT{30};

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills at most `room` bytes of `buffer`; 0 at the end. A failure ends the body with its text.
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) = 0;
};

struct StreamedPut {
  std::string url;
  uint64_t content_length = 0;
  BodySource* body = nullptr;
  // Plain http is refused unless this is set, and then only on a loopback host.
  bool allow_plain_http = false;
  // Trust this authority file instead of the system's store (tests).
  std::optional<std::string> ca_file;
  // The transfer fails once it has moved fewer than `stall_bytes_per_second` for `stall_time`.
  long stall_bytes_per_second = 1;
  std::chrono::seconds stall_time{60};
  std::chrono::milliseconds connect_time = UPLOAD_CONNECT_TIMEOUT;
};

// The answer's status (its body is not read). Blocks until the answer has arrived. Fails when no
// answer came: a refused address, a connection, TLS or body failure, a connection not made
// within `connect_time`, or a stall. TLS is verified (peer and host name) and 1.2 or newer. The
// failure's text never quotes the address.
std::expected<uint16_t, TransportError> perform_streamed_put(const StreamedPut& put);

// The address may be used for a streamed PUT: https, or http on a loopback host when allowed.
bool upload_address_allowed(std::string_view url, bool allow_plain_http);

}  // namespace vorla::services::http
