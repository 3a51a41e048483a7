/*
 * Builds the live connection's address from the server base URL and splits such an address into
 * its parts. Credentials, characters the grammar does not allow, bad ports and schemes other than
 * ws and wss are refused. The parse also rebuilds a normalised text, with scheme and host
 * lower-cased, an IPv6 host bracketed and a default port left out. Errors are UrlParseError except
 * a missing host, which gets its own message.
 */
#include "services/socket/address.hpp"

#include <cctype>
#include <string>

#include "error/error.hpp"

namespace vorla::services::socket {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool valid_port(std::string_view port) {
  // More than five digits is refused before the loop, so the value cannot overflow; "65536" passes
  // the length check but fails the range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// A host name holds only what the host grammar allows: letters, digits and "-._~!$&'()*+,;=".
// No percent-encoding (the resolver would not decode it), no DEL, no byte outside ASCII (an
// internationalised name is written in its ASCII form).
bool host_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

error::AppError url_error(std::string text) { return error::AppError::wrap(error::AppError::Kind::UrlParseError, std::move(text)); }

}  // namespace

std::string websocket_address(std::string_view base_url) {
  std::string address = std::string(base_url) + "/contest";
  replace_all(address, "https://", "wss://");
  replace_all(address, "http://", "ws://");
  return address;
}

Result<WsAddress> parse_websocket_address(std::string_view text) {
  WsAddress out;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(url_error("relative URL without a base"));
  std::string scheme(text.substr(0, scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") {
    out.tls = true;
    out.port = "443";
  } else if (scheme == "ws") {
    out.port = "80";
  } else {
    return std::unexpected(url_error("URL scheme is not allowed"));
  }
  std::string_view rest = text.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#'; everything from there is the target.
  auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  for (char c : target) {
    // Spaces, control characters and DEL are refused anywhere in the path and query.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(url_error("invalid URL character"));
  }
  if (authority.find('@') != std::string_view::npos) return std::unexpected(url_error("credentials are not allowed"));
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(url_error("invalid IPv6 address"));
    host = authority.substr(1, close - 1);
    // An IPv6 literal: hex digits, colons and an embedded IPv4 tail, nothing else.
    if (host.find(':') == std::string_view::npos ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::unexpected(url_error("invalid IPv6 address"));
    // After the closing bracket only ":port" may follow.
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(url_error("invalid port number"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    // The first colon ends the host: "h:1:2" has the port "1:2", which is refused below.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // A bracketed host was already checked as an IPv6 literal, so the domain check covers only
  // unbracketed hosts.
  if (authority.empty() || authority.front() != '[') {
    for (char c : host) {
      if (!host_character(c)) return std::unexpected(url_error("invalid domain character"));
    }
  }
  if (!port.empty()) {
    if (!valid_port(port)) return std::unexpected(url_error("invalid port number"));
    out.port = std::string(port);
  }
  if (host.empty()) return std::unexpected(error::message_error("Invalid WebSocket URI: missing host"));
  out.host = std::string(host);
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.target = std::move(target);
  // Only an IPv6 host can hold a colon, since domain characters exclude it, so this re-adds the
  // brackets.
  std::string shown_host = out.host.find(':') != std::string::npos ? "[" + out.host + "]" : out.host;
  bool default_port = out.port == (out.tls ? "443" : "80");
  out.text = scheme + "://" + shown_host + (default_port ? "" : ":" + out.port) + out.target;
  return out;
}

}  // namespace vorla::services::socket
