/*
 * Case tables fix the shell's pure policy helpers: which app addresses a page may open, when
 * automation turns on, which links an opener accepts, which key presses are swallowed, how local
 * files map to app addresses and per-window grants, how crash reloads are rate-limited, and the
 * rules for window sizes, served file types and the bridge secret. None of these needs a live
 * window, so each test feeds values in directly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/shell/core.hpp"
#include "platform/shell/policy.hpp"

namespace vorla::shell {
namespace {

// Scheme and host compare case-insensitively, but the host must be exactly localhost: a longer
// name, userinfo before it, a missing // or a space all fail.
TEST(ShellNavigationRule, OnlyOurOwnPagesAreReachable) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/login", true},
      {"app://localhost/exam/algorithm/0?x=1#y", true},
      {"app://localhost", true},
      {"APP://LOCALHOST/setup", true},
      {"app://evil/login", false},
      {"app://localhost.evil.com/", false},
      {"app://localhost@evil/", false},
      {"app:localhost/login", false},
      {"http://localhost/login", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"javascript:alert(1)", false},
      {"app://local host/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

// Both conditions must hold. The build must allow it, and the exact token --automation must appear
// after the first argument, which counts as the program's name. Neither a =value form nor another
// letter case counts.
TEST(ShellAutomationRule, OnlyABuildMadeForItAndOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> args;
    bool build_allows;
    bool wanted;
  };
  const Case cases[] = {
      {{"vorla-contest-engine", "--automation"}, true, true},
      {{"vorla-contest-engine", "--other", "--automation"}, true, true},
      {{"vorla-contest-engine", "--automation"}, false, false},  // a release build
      {{"vorla-contest-engine"}, true, false},
      {{"--automation"}, true, false},  // the program's own name is no request
      {{"vorla-contest-engine", "--automation=1"}, true, false},
      {{"vorla-contest-engine", "--AUTOMATION"}, true, false},
      {{}, true, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(automation_wanted(c.args, c.build_allows), c.wanted) << shown << c.build_allows;
  }
}

// Only http, https, mailto and tel pass, and each needs something after the scheme. A web address
// needs a host, and userinfo alone is not one. Whitespace or a control character anywhere,
// including the start, refuses the link.
TEST(ShellOpenerRule, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:judge@example.com", true},
      {"tel:+82-2-000-0000", true},
      {"https://user@example.com/", true},
      {"https://", false},
      {"https:example.com", false},
      {"https://user@/", false},
      {"https://:443/", false},
      {"mailto:", false},
      {"tel:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"app://localhost/login", false},
      {"smb://host/share", false},
      {" https://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

// KeyPress fills its fields in the order key, alt, ctrl, meta, shift, as the failure message
// spells out. A shortcut matches only with its exact modifier set, and letters ignore case, so an
// extra alt or meta unblocks it.
TEST(ShellKeyGuard, ExactModifiersAndCaseInsensitiveKeys) {
  struct Case {
    KeyPress press;
    bool blocked;
  };
  const Case cases[] = {
      {{"F3"}, true},
      {{"f", false, true}, true},
      {{"F", false, true}, true},
      {{"g", false, true}, true},
      {{"G", false, true, false, true}, true},
      {{"F7"}, true},
      {{"I", false, true, false, true}, true},
      {{"j", false, true}, true},
      {{"Tab", false, false, false, true}, true},
      {{"F5"}, true},
      {{"F5", false, true}, true},
      {{"F5", false, false, false, true}, true},
      {{"r", false, true}, true},
      {{"R", false, true, false, true}, true},
      {{"u", false, true}, true},
      {{"o", false, true}, true},
      {{"p", false, true}, true},
      {{"P", false, true, false, true}, true},
      // Not covered: the find protection has no Ctrl+Shift+F.
      {{"F", false, true, false, true}, false},
      {{"i", false, true}, false},
      {{"Tab"}, false},
      {{"F5", false, true, false, true}, false},
      {{"r", true, true}, false},
      {{"r", false, false, true}, false},
      {{"f"}, false},
      {{"F3", false, false, false, true}, false},
      {{"a", false, true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_blocked(c.press), c.blocked)
        << c.press.key << " alt=" << c.press.alt << " ctrl=" << c.press.ctrl << " meta=" << c.press.meta
        << " shift=" << c.press.shift;
}

TEST(ShellFileAddresses, RoundTripAndRefusals) {
  for (const char* path : {"/home/u/answer.zip", "/tmp/a b/c#d?e%f.png", "/tmp/한글/파일.txt", "/"}) {
    auto address = file_address(path);
    EXPECT_TRUE(address.starts_with("app://localhost/__file/")) << address;
    EXPECT_EQ(address.find(' '), std::string::npos);
    EXPECT_EQ(file_path_of(address), std::optional<std::string>(path)) << address;
  }
  // The page's own encoding (encodeURIComponent per segment) reads back the same.
  EXPECT_EQ(file_path_of("app://localhost/__file/tmp/a%20b/c%23d"), "/tmp/a b/c#d");
  // The query is dropped before decoding.
  EXPECT_EQ(file_path_of("app://localhost/__file/tmp/x.png?cache=1"), "/tmp/x.png");
  // The prefix must be a whole path segment, and the host must be localhost.
  EXPECT_EQ(file_path_of("app://localhost/__filex/etc/passwd"), std::nullopt);
  EXPECT_EQ(file_path_of("app://evil/__file/etc/passwd"), std::nullopt);
  EXPECT_EQ(file_path_of("file:///etc/passwd"), std::nullopt);
  // A malformed escape, an escape that decodes to a NUL byte, and the bare prefix without a path
  // all refuse the address.
  EXPECT_EQ(file_path_of("app://localhost/__file/tmp/%zz"), std::nullopt);
  EXPECT_EQ(file_path_of("app://localhost/__file/tmp/%2"), std::nullopt);
  EXPECT_EQ(file_path_of("app://localhost/__file/tmp/a%00b"), std::nullopt);
  EXPECT_EQ(file_path_of("app://localhost/__file"), std::nullopt);
}

// At most three reloads count inside a sliding 60-second window, and refused crashes are not
// recorded. With reloads at t0, +10s and +20s, the one at +60s passes because t0 is then exactly
// 60s old and drops out. The one at +61s fails because +10s, +20s and +60s all lie within the
// minute.
TEST(ShellCrashReloads, ReloadsUntilTooManyCrashesInAMinuteThenAgainOnceTheyAge) {
  using namespace std::chrono_literals;
  CrashReloads reloads(3, 60s);
  const auto t0 = CrashReloads::Clock::time_point{} + 1h;
  EXPECT_TRUE(reloads.allow(t0));
  EXPECT_TRUE(reloads.allow(t0 + 10s));
  EXPECT_TRUE(reloads.allow(t0 + 20s));
  // A fourth crash within the minute: the page stays down rather than crash in a loop.
  EXPECT_FALSE(reloads.allow(t0 + 30s));
  EXPECT_FALSE(reloads.allow(t0 + 59s));
  // The first crash is a minute old: one more reload is allowed, the next is not.
  EXPECT_TRUE(reloads.allow(t0 + 60s));
  EXPECT_FALSE(reloads.allow(t0 + 61s));
  // Crashes far apart are always reloaded.
  CrashReloads sparse(3, 60s);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sparse.allow(t0 + i * 61s));
}

// Grants are keyed by window label and compared as exact path strings, so another spelling of the
// same file is refused, and forget removes the label's grant.
TEST(ShellFileGrants, OnlyTheWindowThatReceivedAFileMayLoadIt) {
  FileGrants grants;
  grants.grant("exam", "/tmp/a.zip");
  EXPECT_TRUE(grants.allowed("exam", "/tmp/a.zip"));
  EXPECT_FALSE(grants.allowed("exam", "/tmp/b.zip"));
  EXPECT_FALSE(grants.allowed("setup", "/tmp/a.zip"));
  EXPECT_FALSE(grants.allowed("exam", "/tmp/../tmp/a.zip"));
  grants.forget("exam");
  EXPECT_FALSE(grants.allowed("exam", "/tmp/a.zip"));
}

// page_address accepts a route with or without a leading slash and keeps its query.
TEST(ShellPageAddresses, RoutesBecomeAppAddresses) {
  EXPECT_EQ(page_address("/login"), "app://localhost/login");
  EXPECT_EQ(page_address("popup/kick?reason=BY_ADMIN"), "app://localhost/popup/kick?reason=BY_ADMIN");
  EXPECT_TRUE(is_app_address(page_address("/exam/algorithm/0")));
}

}  // namespace
}  // namespace vorla::shell

namespace vorla::shell {
namespace {

// window_extent truncates toward zero and clamps large finite values to MAX_WINDOW_EXTENT. It
// refuses anything below one pixel, NaN and both infinities.
TEST(ShellWindowExtent, FiniteSizesOfAtLeastOnePixelCutToTheLimit) {
  struct Case {
    double value;
    std::optional<int> extent;
  } cases[] = {
      {320, 320},
      {320.9, 320},
      {1, 1},
      {0.5, std::nullopt},
      {0, std::nullopt},
      {-5, std::nullopt},
      {1e300, MAX_WINDOW_EXTENT},
      {MAX_WINDOW_EXTENT + 1.0, MAX_WINDOW_EXTENT},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(window_extent(c.value), c.extent);
  }
}

// The type comes from the last path segment's extension, case-insensitively, so a dotted folder or
// a dotless name gets none; svg and html are refused.
TEST(ShellGrantedFiles, OnlyImagesAndPdfsAreServedAndEachInItsOwnSandbox) {
  struct Case {
    const char* path;
    std::optional<std::string_view> type;
  } cases[] = {
      {"/home/c/id.png", "image/png"},     {"/home/c/ID.JPG", "image/jpeg"}, {"/home/c/id.jpeg", "image/jpeg"},
      {"/home/c/id.webp", "image/webp"},   {"/home/c/id.heic", "image/heic"}, {"/home/c/id.pdf", "application/pdf"},
      {"/home/c/page.html", std::nullopt}, {"/home/c/x.svg", std::nullopt},   {"/home/c/a.zip", std::nullopt},
      {"/home/c/notes.txt", std::nullopt}, {"/home/c.png/id", std::nullopt},  {"/home/c/png", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(granted_file_type(c.path), c.type);
  }
  // Each served file's policy must start with sandbox, leave out allow-same-origin and include
  // default-src 'none', and images also get no allow-scripts.
  for (std::string_view type : {"image/png", "application/pdf"}) {
    std::string_view policy = granted_file_policy(type);
    EXPECT_TRUE(policy.starts_with("sandbox")) << policy;
    EXPECT_EQ(policy.find("allow-same-origin"), std::string_view::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string_view::npos) << policy;
  }
  EXPECT_EQ(granted_file_policy("image/png").find("allow-scripts"), std::string_view::npos);
}

// new_bridge_secret gives a 32-character string that differs between calls. take_bridge_secret
// passes only on an exact string match, and it strips the secret member from an object message
// whether or not it matched.
TEST(ShellBridgeSecret, OnlyTheExactSecretPassesAndItIsTakenOut) {
  std::string secret = new_bridge_secret();
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_NE(secret, new_bridge_secret());
  struct Case {
    Value message;
    bool passes;
  } cases[] = {
      {Value{{"kind", "invoke"}, {"secret", secret}}, true},
      {Value{{"kind", "invoke"}}, false},
      {Value{{"kind", "invoke"}, {"secret", secret.substr(1)}}, false},
      {Value{{"kind", "invoke"}, {"secret", secret + "0"}}, false},
      {Value{{"kind", "invoke"}, {"secret", std::string(32, '0')}}, false},
      {Value{{"kind", "invoke"}, {"secret", 7}}, false},
      {Value::array({secret}), false},
  };
  // Taken by non-const reference because take_bridge_secret changes each message.
  for (auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EXPECT_EQ(take_bridge_secret(c.message, secret), c.passes);
    if (c.message.is_object()) {
      EXPECT_FALSE(c.message.contains("secret"));
    }
  }
  // A window without a secret takes nothing.
  Value empty{{"secret", ""}};
  // An empty expected secret fails even when the message carries the same empty string.
  EXPECT_FALSE(take_bridge_secret(empty, ""));
  // The page's bridge carries it.
  EXPECT_NE(bridge_script("exam", secret).find("\"" + secret + "\""), std::string::npos);
}

}  // namespace
}  // namespace vorla::shell
