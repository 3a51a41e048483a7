// The live connection's address refuses a host that the host grammar does not allow: what the
// resolver and the TLS name check would make of such a name is anyone's guess.

#include <gtest/gtest.h>

#include <string>

#include "services/socket/address.hpp"

namespace vorla::services::socket {
namespace {

TEST(SocketAddressHost, CharactersOutsideTheHostGrammarAreRefused) {
  const std::string refused[] = {
      "wss://h\x7f/",   "wss://h<>/",     "wss://h\"/",    "wss://h{}/",   "wss://h|/",     "wss://h^/",
      "wss://h`/",      "wss://h\\x/",    "wss://h%41/",   "wss://h\x01/", "wss://h\tx/",   "wss://ex\xC3\xA4mple.org/",
      "wss://h\x80/",   "wss://h\xFF:9/", "wss://h]:1/",   "wss://a[b]/",
  };
  for (const auto& text : refused) {
    auto r = parse_websocket_address(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), error::AppError::Kind::UrlParseError) << text;
  }
}

TEST(SocketAddressHost, EveryCharacterOfTheHostGrammarIsKept) {
  struct Case {
    std::string text, host;
  } cases[] = {
      {"wss://contest.vorla.org/api/contest", "contest.vorla.org"},
      {"wss://a-b_c~d.e/", "a-b_c~d.e"},
      {"wss://a!$&'()*+,;=b:8443/", "a!$&'()*+,;=b"},
      {"ws://127.0.0.1:8787/api/contest", "127.0.0.1"},
      {"wss://xn--exmple-cua.org/", "xn--exmple-cua.org"},
      {"wss://[::1]:9443/", "::1"},
  };
  for (const auto& c : cases) {
    auto r = parse_websocket_address(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->host, c.host) << c.text;
    // The normalised text reads again to the same parts.
    auto again = parse_websocket_address(r->text);
    ASSERT_TRUE(again) << r->text;
    EXPECT_EQ(again->host, r->host);
    EXPECT_EQ(again->port, r->port);
    EXPECT_EQ(again->target, r->target);
  }
}

}  // namespace
}  // namespace vorla::services::socket
