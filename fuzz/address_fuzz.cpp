// Fuzz entry for the address rules: the app:// pages and granted files, the opener's rule, the
// live connection's address, and the size a page asks for. Each gives a
// result consistent with the others, whatever the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/shell/policy.hpp"
#include "services/socket/address.hpp"

using vorla::fuzz::check;
namespace shell = vorla::shell;

namespace {

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Navigation never leaves our own pages.
  if (shell::navigation_allowed(text)) check(shell::is_app_address(text));
  (void)shell::opener_allows(text);

  // A granted file's address names exactly the path it was made from.
  if (!text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos) {
    auto back = shell::file_path_of(shell::file_address(text));
    check(back.has_value() && *back == text);
  }
  if (auto path = shell::file_path_of(text)) check(!path->empty() && path->front() == '/');
  auto decoded = shell::percent_decode(shell::percent_encode_path(text));
  check(decoded.has_value() && *decoded == text);
  if (auto type = shell::granted_file_type(text)) (void)shell::granted_file_policy(*type);

  if (auto address = vorla::services::socket::parse_websocket_address(text)) {
    check(!address->host.empty() && !address->port.empty());
    check(!address->target.empty() && address->target.front() == '/');
    check(!has_control(address->target) && address->host.find_first_of("/?#@") == std::string::npos);
    // A name of the host grammar, or an IPv6 literal.
    bool literal = address->host.find(':') != std::string::npos;
    check(address->host.find_first_not_of(literal ? "0123456789abcdef:."
                                                  : "abcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=") ==
          std::string::npos);
    // The normalised address reads again to the same parts.
    auto again = vorla::services::socket::parse_websocket_address(address->text);
    check(again.has_value() && again->host == address->host && again->port == address->port &&
          again->target == address->target && again->tls == address->tls);
  }

  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    if (auto extent = shell::window_extent(value)) {
      check(*extent >= 1 && *extent <= shell::MAX_WINDOW_EXTENT);
      check(std::isfinite(value));
    }
  }
  return 0;
}
