// The pure parts of the live connection and the answer queue: the connection's address, the
// text of a server's refusal, and the merge of pending answers. The limits and the give-up
// dialog are checked where they take effect (the connection's and the queue's integration tests).

#include <gtest/gtest.h>

#include "services/contest/queue.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"

namespace vorla::services {
namespace {

TEST(SocketAddress, DerivedFromTheBaseAddress) {
  struct Case {
    std::string base;
    bool ok;
    bool tls;
    std::string host, port, target, text;
  } cases[] = {
      {"https://contest.example.org/api", true, true, "contest.example.org", "443", "/api/contest",
       "wss://contest.example.org/api/contest"},
      {"http://127.0.0.1:8787/api", true, false, "127.0.0.1", "8787", "/api/contest", "ws://127.0.0.1:8787/api/contest"},
      {"http://Example.ORG/api", true, false, "example.org", "80", "/api/contest", "ws://example.org/api/contest"},
      {"https://[::1]:9443/api", true, true, "::1", "9443", "/api/contest", "wss://[::1]:9443/api/contest"},
      {"https://example.org:443/api", true, true, "example.org", "443", "/api/contest", "wss://example.org/api/contest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto a = socket::parse_websocket_address(socket::websocket_address(c.base));
    ASSERT_EQ(a.has_value(), c.ok);
    EXPECT_EQ(a->tls, c.tls);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->target, c.target);
    EXPECT_EQ(a->text, c.text);
  }
}

TEST(SocketAddress, Refusals) {
  // Without a host: the message error; not a URL at all: the parser's error.
  auto no_host = socket::parse_websocket_address(socket::websocket_address("https:///api"));
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().args(), std::vector<std::string>{"Invalid WebSocket URI: missing host"});
  for (std::string base : {"/api", "ftp://host/api", "https://host:99999/api", "https://host:x/api",
                           "https://us er@host/api", "https://h:1:2/api", "http://h::80/api", "https://h]/api",
                           "https://[h/api", "https://a[b]/api", "https://[zz::1]/api", "https://[]:1/api",
                           "https://[::1]x/api", "https://[127.0.0.1]/api"}) {
    auto r = socket::parse_websocket_address(socket::websocket_address(base));
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().kind(), error::AppError::Kind::UrlParseError) << base;
  }
}

TEST(SocketRefusalText, CodeNameAndQuotedArguments) {
  using models::ws::WsErrorResponse;
  EXPECT_EQ(socket::ws_error_text(WsErrorResponse{error::ErrorCode::ContestEnded, {"a", "b"}}),
            R"(WS Error: ContestEnded, args: ["a", "b"])");
  EXPECT_EQ(socket::ws_error_text(WsErrorResponse{error::ErrorCode::TooManyRequests, {}}),
            "WS Error: TooManyRequests, args: []");
  EXPECT_EQ(socket::ws_error_text(WsErrorResponse{error::ErrorCode::Unknown, {"q\"b\\\t"}}),
            R"(WS Error: Unknown, args: ["q\"b\\\t"])");
}

models::Submission choice(std::string id, std::string problem, uint16_t value) {
  return {models::Submission::Choice{std::move(id), std::move(problem), json::DateTime{100, 0}, value}};
}
models::Submission code(std::string id, std::string problem) {
  return {models::Submission::Code{std::move(id), std::move(problem), json::DateTime{100, 0}}};
}
models::Submission file(std::string id, std::string problem) {
  return {models::Submission::File{std::move(id), std::move(problem), json::DateTime{100, 0}, {"a.zip", 10}}};
}

TEST(MergePendingAnswers, LaysPendingAnswersOverTheServersList) {
  using models::ws::AnswerMap;
  using models::ws::AnswerValue;
  std::vector<models::Submission> server{choice("s1", "p1", 1), code("s2", "p2"), choice("s3", "p1", 2),
                                         file("s4", "p3")};
  // No pending answers: the list comes back unchanged.
  EXPECT_EQ(contest::merge_pending_answers({}, server), server);

  AnswerMap pending{{"p1", AnswerValue(uint16_t{9})},
                    {"p2", AnswerValue(std::string("only code before"))},
                    {"p3", AnswerValue(uint16_t{4})},
                    {"p4", AnswerValue(std::string(""))}};
  auto merged = contest::merge_pending_answers(pending, server);
  ASSERT_EQ(merged.size(), 6u);
  EXPECT_EQ(merged[0], server[0]);  // an earlier entry of p1 stays
  EXPECT_EQ(merged[1], server[1]);  // CODE entries are never replaced
  // The last non-CODE entry of p1 is replaced in place, whatever its kind (FILE for p3).
  auto* p1 = std::get_if<models::Submission::Choice>(&merged[2].value);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->id, "p1");
  EXPECT_EQ(p1->choice, 9);
  EXPECT_GT(p1->created_at.seconds, 1'600'000'000);  // now, not the server's time
  auto* p3 = std::get_if<models::Submission::Choice>(&merged[3].value);
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->problem_id, "p3");
  // Problems without a non-CODE entry are appended.
  std::vector<std::string> appended{merged[4].problem_id(), merged[5].problem_id()};
  std::sort(appended.begin(), appended.end());
  EXPECT_EQ(appended, (std::vector<std::string>{"p2", "p4"}));
  for (auto i : {4, 5}) {
    if (merged[i].problem_id() == "p4") {
      auto* text = std::get_if<models::Submission::Text>(&merged[i].value);
      ASSERT_TRUE(text);
      EXPECT_EQ(text->text, "");
    }
  }
}

}  // namespace
}  // namespace vorla::services
