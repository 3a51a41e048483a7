#pragma once
// The live connection's address: made from the contest server's base address and read into its
// parts, refusing anything that is not a plain ws:// or wss:// host address.

#include <string>
#include <string_view>

#include "error/result.hpp"

namespace vorla::services::socket {

struct WsAddress {
  bool tls = false;
  std::string host;     // without brackets for an IPv6 literal
  std::string port;     // "443" / "80" when the address names none
  std::string target;   // path and query, at least "/"
  std::string text;     // the normalised address
};

// BASE_URL + "/contest", https:// -> wss://, then http:// -> ws://.
std::string websocket_address(std::string_view base_url);

// A ws:// or wss:// address. UrlParseError when it does not parse; "Invalid WebSocket URI:
// missing host" when it parses without a host.
Result<WsAddress> parse_websocket_address(std::string_view text);

}  // namespace vorla::services::socket
