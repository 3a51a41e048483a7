// The API client's transport and headers against the fake contest server.

#include <gtest/gtest.h>

#include "platform/credentials/credentials.hpp"
#include "services/auth/http.hpp"
#include "support/fake_contest_server.hpp"

namespace vorla::services::auth {
namespace {

using namespace std::chrono_literals;
using test::FakeContestServer;
using test::HttpReply;
using test::TlsMode;

// Fixture: builds an HTTP state against the given fake server with its own memory credential
// store, then adds an auth header provider over that same store. The store member's default
// initializer runs before this body, so the settings and the provider both get the live store.
struct Fixture {
  explicit Fixture(FakeContestServer& server, std::chrono::milliseconds timeout = http::REQUEST_TIMEOUT) {
    HttpSettings settings;
    settings.base_url = server.base_url();
    settings.store = store;
    settings.total_timeout = timeout;
    settings.release_checks = false;
    // Only a server that reports a CA file changes the trust settings; plain-HTTP servers leave
    // the default in place.
    if (!server.ca_file().empty()) settings.ca_file = server.ca_file();
    auto built = build_http_state(std::move(settings));
    // A failed build is recorded but the constructor still returns with state left null, which is
    // why every test asserts f.state first.
    EXPECT_TRUE(built) << (built ? "" : built.error().display());
    if (built) {
      state = *built;
      // The provider shares f.store, so tokens written or removed later change the header of the
      // next request without rebuilding the state.
      register_header_provider(*state, std::make_shared<AuthHeaderProvider>(store));
    }
  }
  // The base URL carries the /api prefix, so get("/time") reaches the server's /api/time route. A
  // preparation error passes through unchanged and a transport error becomes an HttpClient error.
  // Any HTTP status, including 302, comes back as a value.
  Result<http::Response> get(const std::string& path) {
    auto request = prepare_api_request(*state, HttpMethod::GET, state->base_url + path);
    if (!request) return std::unexpected(request.error());
    auto response = state->client->perform(*request);
    if (!response) return std::unexpected(error::AppError::wrap(error::AppError::Kind::HttpClient, response.error().message));
    return *response;
  }
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  std::shared_ptr<HttpState> state;
};

TEST(HttpClient, AuthorizationHeaderFollowsTheStoredTokenOnEveryRequest) {
  FakeContestServer server;
  server.override_route("GET", "/api/time", {.status = 200, .body = R"({"time":"2025-03-01T09:00:00Z"})"});
  Fixture f(server);
  ASSERT_TRUE(f.state);

  struct Case {
    // The table pairs each stored token with the header expected for it.
    std::optional<std::string> token;  // none: no entry stored
    std::optional<std::string> sent;   // none: no header expected
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"abc.def", "Bearer abc.def"},
      {"with\ttab", "Bearer with\ttab"},
      {"\xed\x86\xa0\xed\x81\xb0", "Bearer \xed\x86\xa0\xed\x81\xb0"},  // non-ASCII goes as its UTF-8 bytes
      {"line\nfeed", std::nullopt},
      {"carriage\rreturn", std::nullopt},
      {std::string("nul\0byte", 8), std::nullopt},
      {"bell\x07", std::nullopt},
      {"del\x7f", std::nullopt},
  };
  // Each case starts with no entry; removing an absent entry fails, and that failure is ignored.
  for (const auto& c : cases) {
    (void)f.store->remove(token_entry());
    if (c.token) {
      ASSERT_TRUE(f.store->write(token_entry(), *c.token));
    }
    // Clearing the records leaves only this case's request, so a count of 1 also shows nothing was
    // retried.
    server.clear_records();
    auto response = f.get("/time");
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Tokens with line feed, carriage return, NUL, BEL or DEL send no header at all, while tab and
    // non-ASCII bytes go through after "Bearer ".
    EXPECT_EQ(requests[0].header("authorization"), c.sent) << "token " << c.token.value_or("<none>");
    // The user agent goes with every request.
    EXPECT_EQ(requests[0].header("user-agent"), std::string(USER_AGENT));
  }
}

// The header is read from the store on each request: "one", then "two", then none after removal.
TEST(HttpClient, TokenChangesTakeEffectOnTheNextRequest) {
  FakeContestServer server;
  server.override_route("GET", "/api/time", {.status = 200, .body = "{}"});
  Fixture f(server);
  ASSERT_TRUE(f.state);

  ASSERT_TRUE(store_token(*f.store, "one"));
  ASSERT_TRUE(f.get("/time"));
  ASSERT_TRUE(store_token(*f.store, "two"));
  ASSERT_TRUE(f.get("/time"));
  ASSERT_TRUE(remove_token(*f.store));
  ASSERT_TRUE(f.get("/time"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer one");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer two");
  EXPECT_EQ(requests[2].header("authorization"), std::nullopt);
}

// Removing from an empty store is a CredentialStore error, and an unavailable store fails writes.
// auth_header_value then gives no header rather than an error.
TEST(HttpClient, TokenWritersReportStoreFailures) {
  credentials::MemoryStore store;
  auto missing = remove_token(store);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::AppError::Kind::CredentialStore);

  store.set_unavailable(true);
  auto saved = store_token(store, "t");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), error::AppError::Kind::CredentialStore);
  EXPECT_EQ(auth_header_value(store), std::nullopt);
}

// The 5 s server delay exceeds the 300 ms total limit, so the request fails as HttpClient instead
// of waiting.
TEST(HttpClient, TotalTimeLimitEndsASlowAnswer) {
  FakeContestServer server;
  server.override_route("GET", "/api/time", {.status = 200, .body = "{}", .delay = 5s});
  Fixture f(server, 300ms);  // shortened limit
  ASSERT_TRUE(f.state);
  auto response = f.get("/time");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), error::AppError::Kind::HttpClient);
}

TEST(HttpClient, AnswerBodiesAreCapped) {
  FakeContestServer server;
  struct Case {
    std::size_t size;
    bool kept;
  } cases[] = {{http::MAX_RESPONSE_BODY_BYTES, true}, {http::MAX_RESPONSE_BODY_BYTES + 1, false}};
  Fixture f(server);
  ASSERT_TRUE(f.state);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Re-overriding the same route replaces its answer for each case.
    server.override_route("GET", "/api/time", {.status = 200, .body = std::string(c.size, 'x')});
    auto response = f.get("/time");
    if (c.kept) {
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->body.size(), c.size);
      EXPECT_FALSE(response->body_error);
    } else {
      // Either no answer at all or an answer whose body failed: never the body itself.
      if (response) {
        ASSERT_TRUE(response->body_error);
        EXPECT_NE(response->body_error->message.find("larger than"), std::string::npos);
        EXPECT_TRUE(response->body.empty());
      }
    }
  }
  // Through the API layer a capped body is a failure of the request.
  server.override_route("GET", "/api/user", {.status = 200, .body = std::string(http::MAX_RESPONSE_BODY_BYTES + 10, ' ')});
  auto request = prepare_api_request(*f.state, HttpMethod::GET, f.state->base_url + "/user");
  ASSERT_TRUE(request);
  // This request is performed directly; either a transport failure or a body error satisfies the
  // check.
  auto answer = f.state->client->perform(*request);
  EXPECT_TRUE(!answer || answer->body_error);
}

// The 302 comes back unchanged, and a single recorded request shows the location header was not
// followed.
TEST(HttpClient, RedirectsAreNotFollowed) {
  FakeContestServer server;
  server.override_route("GET", "/api/user",
                        {.status = 302, .body = "", .headers = {{"location", "/api/time"}}});
  Fixture f(server);
  ASSERT_TRUE(f.state);
  auto response = f.get("/user");
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, TlsAcceptsOnlyACertificateOfTheTrustedAuthorityForTheHost) {
  struct Case {
    TlsMode mode;
    bool accepted;
  } cases[] = {{TlsMode::ca_signed, true}, {TlsMode::self_signed, false}, {TlsMode::wrong_host, false}};
  // One PKI is shared by all three servers, so only the ca_signed certificate chains to the CA
  // file the fixture trusts.
  auto pki = test::TestPki::create();
  for (const auto& c : cases) {
    FakeContestServer server(FakeContestServer::Options{.tls = c.mode, .pki = pki});
    server.override_route("GET", "/api/time", {.status = 200, .body = "{}"});
    // rfind with position 0 is a prefix test: every TLS mode must serve over https.
    ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);
    Fixture f(server);
    ASSERT_TRUE(f.state);
    auto response = f.get("/time");
    EXPECT_EQ(response.has_value(), c.accepted) << "tls mode " << static_cast<int>(c.mode);
    if (c.accepted) {
      EXPECT_TRUE(server.requests().at(0).tls);
    }
  }
}

// build_http_state checks the base URL. Release checks demand https, and otherwise plain http is
// allowed only for a loopback host; "127.0.0.1.example" is not loopback despite its leading
// digits.
TEST(HttpClient, ServerAddressRules) {
  struct Case {
    const char* url;
    bool release;
    bool accepted;
  } cases[] = {
      {"https://contest.example/api", true, true},
      {"http://127.0.0.1:8787/api", true, false},   // release builds want https
      {"http://127.0.0.1:8787/api", false, true},
      {"http://localhost:8787/api", false, true},
      {"http://contest.example/api", false, false},  // plain http only on loopback
      {"http://127.0.0.1.example/api", false, false},
  };
  for (const auto& c : cases) {
    HttpSettings settings;
    settings.base_url = c.url;
    settings.release_checks = c.release;
    settings.store = std::make_shared<credentials::MemoryStore>();
    auto built = build_http_state(settings);
    EXPECT_EQ(built.has_value(), c.accepted) << c.url << " release " << c.release;
    if (!built) {
      // Each refused address is reported as an HttpClient error.
      EXPECT_EQ(built.error().kind(), error::AppError::Kind::HttpClient);
    }
  }
}

}  // namespace
}  // namespace vorla::services::auth
