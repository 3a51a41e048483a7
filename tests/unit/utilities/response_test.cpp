/*
 * These tests cover read_api_response, which turns an HttpAnswer (status, content type, and either
 * a body or a read failure) into the expected record or an AppError. A status from 200 to 299
 * reads the body as T, and an unreadable body gives an HttpClient error with no log. A status from
 * 400 to 499 reads the body as a client error {message, args} naming a known ErrorCode, and
 * anything else there is HttpClient. Every other status logs "Server error [status]: body" at
 * error level under TARGET, decoded by the content type's charset and cut at 4096 bytes, and gives
 * ErrorCode::Unknown. Each check opens its own log::Capture to see only its records.
 */
#include "utilities/response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/mapping.hpp"
#include "log/log.hpp"
#include "models/data/user.hpp"

namespace {

// A minimal record with a required string, a required unsigned count and an optional note. The
// defaulted == lets whole decoded records be compared in one expectation.
struct Sample {
  std::string id;
  uint32_t count = 0;
  std::optional<std::string> note;
  bool operator==(const Sample&) const = default;
};

}  // namespace

template <>
struct vorla::json::Mapping<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      required("id", &Sample::id),
      required("count", &Sample::count),
      optional("note", &Sample::note),
  };
};

namespace {

using vorla::error::AppError;
using vorla::error::ErrorCode;
using vorla::utilities::HttpAnswer;
using vorla::utilities::read_api_response;
using Kind = vorla::error::AppError::Kind;

// A valid Sample body. It is also reused as a 4xx body and as a 300 body, to show that the status
// class, not the content, decides how a body is read.
constexpr const char* SAMPLE = R"({"id":"s1","count":3,"note":null})";
// The exact log target that every server-error record must carry; it is compared field by field in
// the expected records.
constexpr const char* TARGET = "vorla_contest_engine_lib::utilities::response";

// Builds an answer whose body was read successfully. The content type defaults to JSON so that
// tests only name it when the charset or type matters.
HttpAnswer answer(uint16_t status, std::string body, std::string content_type = "application/json") {
  return HttpAnswer{status, std::move(content_type), std::move(body)};
}

// Counts captured records that match "Server error", the start of every server-error line. The 2xx
// and 4xx paths must keep this at zero.
std::size_t server_error_records(const vorla::log::Capture& capture) { return capture.count("Server error"); }

TEST(ReadApiResponseTest, SuccessClassReadsTheRecord) {
  // 204 and 299 are included: every status in the success class reads the body, and none of them
  // logs.
  for (uint16_t status : {200, 201, 204, 299}) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(status, SAMPLE));
    ASSERT_TRUE(result.has_value()) << status << ": " << result.error().display();
    EXPECT_EQ(*result, (Sample{"s1", 3, std::nullopt}));
    EXPECT_TRUE(capture.records().empty());
  }
}

// This test reads nested models through the same call. The contest object is embedded under
// "contest" in the user. The "+09:00" offset in startTime is applied, so the stored DateTime is
// the UTC instant.
TEST(ReadApiResponseTest, ReadsCandidateAndContestRecords) {
  const std::string contest =
      R"({"id":"c1","name":"Final","entranceTime":"2025-03-01T08:30:00Z","startTime":"2025-03-01T09:00:00+09:00",)"
      R"("endTime":"2025-03-01T12:00:00Z","fullscreen":true,"code":false})";
  const std::string user = R"({"id":"u1","name":"Kim","verified":true,"exited":false,"contest":)" + contest + "}";

  auto read_user = read_api_response<vorla::models::User>(answer(200, user));
  ASSERT_TRUE(read_user.has_value()) << read_user.error().display();
  EXPECT_EQ(read_user->name, "Kim");
  EXPECT_EQ(read_user->contest.start_time, (vorla::json::DateTime{1740787200, 0}));  // 2025-03-01T00:00:00Z

  // A JSON array reads into std::vector<Contest> with the same call; each element goes through the
  // Contest mapping.
  auto contests = read_api_response<std::vector<vorla::models::Contest>>(answer(200, "[" + contest + "]"));
  ASSERT_TRUE(contests.has_value()) << contests.error().display();
  ASSERT_EQ(contests->size(), 1u);
  EXPECT_TRUE(contests->at(0).fullscreen);

  // The same valid record under 300 is not a success.
  vorla::log::Capture capture;
  // 300 falls outside the success class, so even a body that would decode is not read. It is
  // logged once and mapped to Unknown.
  auto redirected = read_api_response<vorla::models::User>(answer(300, user));
  EXPECT_EQ(redirected.error(), AppError::code(ErrorCode::Unknown));
  EXPECT_EQ(capture.count("Server error [300]: "), 1u);
}

TEST(ReadApiResponseTest, SuccessBodyThatDoesNotReadIsHttpClient) {
  // Each body fails in a different way: empty, not JSON, a required key missing, a negative number
  // for the unsigned count, a key given twice, or text after the object. All of them are rejected
  // rather than partly read.
  const std::vector<std::string> bodies{
      "",
      "not json",
      R"({"id":"s1"})",                              // required key missing
      R"({"id":"s1","count":-1,"note":null})",       // out of range
      R"({"id":"s1","count":1,"count":2})",          // a repeated key in an answer body
      R"({"id":"s1","count":1} trailing)",
  };
  for (const std::string& body : bodies) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(200, body));
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().kind(), Kind::HttpClient) << body;
    // For these read failures the interface receives the generic "MODULE_ERROR" message with no
    // args.
    EXPECT_EQ(vorla::error::to_client_error(result.error()).dump(), R"({"args":[],"message":"MODULE_ERROR"})");
    EXPECT_EQ(server_error_records(capture), 0u) << body;
  }
}

TEST(ReadApiResponseTest, ClientErrorClassGivesTheServersCode) {
  struct Case {
    uint16_t status;
    std::string body;
    AppError expected;
  };
  // A known message name maps to its ErrorCode. Args are kept in order, with escaped quotes and
  // non-ASCII text decoded, and missing args mean an empty list. Key order does not matter, and
  // unknown extra keys such as "extra" are ignored.
  const std::vector<Case> cases{
      {401, R"({"message":"UNAUTHORIZED"})", AppError::code(ErrorCode::Unauthorized)},
      {403, R"({"message":"CONTEST_ENDED","args":["x"]})", AppError::with_args(ErrorCode::ContestEnded, {"x"})},
      {400, R"({"args":[],"message":"BAD_REQUEST"})", AppError::code(ErrorCode::BadRequest)},
      {499, R"({"message":"FORBIDDEN","args":["a","b"],"extra":1})",
       AppError::with_args(ErrorCode::Forbidden, {"a", "b"})},
      {429, R"({"message":"TOO_MANY_REQUESTS","args":["한글 \"q\""]})",
       AppError::with_args(ErrorCode::TooManyRequests, {"한글 \"q\""})},
  };
  for (const Case& c : cases) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(c.status, c.body));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body << " gave " << result.error().display();
    EXPECT_EQ(server_error_records(capture), 0u);
  }
  // What the interface then receives.
  auto unauthorized = read_api_response<Sample>(answer(401, R"({"message":"UNAUTHORIZED"})"));
  EXPECT_EQ(vorla::error::to_client_error(unauthorized.error()).dump(), R"({"args":[],"message":"UNAUTHORIZED"})");
}

TEST(ReadApiResponseTest, ClientErrorClassWithUnreadableBodyIsHttpClient) {
  // None of these is a client error the module accepts: HTML, an unknown or lower-case code name,
  // null args, a missing message, a repeated message key, an empty body, or a record of another
  // shape. Each becomes HttpClient, and none is logged as a server error.
  const std::vector<std::pair<uint16_t, std::string>> cases{
      {404, "<html><body>Not Found</body></html>"},
      {400, R"({"message":"NOPE"})"},
      {400, R"({"message":"unknown"})"},
      {400, R"({"message":"UNKNOWN","args":null})"},
      {400, R"({"args":["a"]})"},
      {400, R"({"message":"UNKNOWN","message":"UNKNOWN"})"},
      {400, ""},
      {400, SAMPLE},  // a valid record of the expected type is still read as an error body
  };
  for (const auto& [status, body] : cases) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(status, body, "text/html"));
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().kind(), Kind::HttpClient) << body;
    EXPECT_EQ(server_error_records(capture), 0u);
  }
}

TEST(ReadApiResponseTest, OtherStatusesLogTheBodyAndGiveUnknown) {
  const std::string client_error = R"({"message":"FORBIDDEN","args":["a"]})";
  // These statuses lie below 200, from 300 to 399, or at 500 and above, including codes past 599.
  // A body shaped like a client error under 503 is still just logged, not read.
  const std::vector<std::pair<uint16_t, std::string>> cases{
      {500, "oops"}, {199, "oops"}, {399, "oops"}, {300, SAMPLE}, {100, ""},
      {503, client_error}, {599, "x"}, {600, "x"}, {999, "late"},
  };
  for (const auto& [status, body] : cases) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(status, body, "text/plain"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError::code(ErrorCode::Unknown)) << status;
    // Exactly one record, at error level under TARGET, with the body appended verbatim after
    // "Server error [status]: ".
    std::vector<vorla::log::Record> expected{
        {vorla::log::Level::error, TARGET, "Server error [" + std::to_string(status) + "]: " + body}};
    EXPECT_EQ(capture.records(), expected) << status;
  }
}

TEST(ReadApiResponseTest, ServerErrorBodyIsDecodedByItsCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string logged;
  };
  // With no content type or no charset, the body is read as UTF-8 and an invalid byte is replaced.
  // The charset parameter is found among other parameters, its name is matched case-insensitively
  // with spaces around "=", and a quoted value is accepted. An unknown or malformed charset name
  // falls back to UTF-8.
  const std::vector<Case> cases{
      {"", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"text/plain; charset=utf-8", "\xED\x95\x9C", "\xED\x95\x9C"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/html;charset=\"latin1\"", "\xE9", "\xC3\xA9"},
      {"text/plain; format=flowed; Charset = windows-1252", "\x80", "\xE2\x82\xAC"},
      {"text/plain; charset=koi8-r", "a\xFF", "a\xD0\xAA"},
      {"text/plain; charset=euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
      {"text/plain; charset=euc-kr", "\xC7\xD1\xFF!", "\xED\x95\x9C\xEF\xBF\xBD!"},
      {"text/plain; charset=no-such-set", "a\xFF", "a\xEF\xBF\xBD"},  // unknown: read as utf-8
      {"text/plain; charset=../../x", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    vorla::log::Capture capture;
    auto result = read_api_response<Sample>(answer(502, c.body, c.content_type));
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].text, "Server error [502]: " + c.logged) << c.content_type;
  }
}

TEST(ReadApiResponseTest, LongServerErrorBodyIsCutInTheLog) {
  std::string body(5000, 'a');
  body.replace(4095, 3, "\xED\x95\x9C");  // a character across the cut stays whole
  vorla::log::Capture capture;
  auto result = read_api_response<Sample>(answer(500, body, "text/plain"));
  EXPECT_EQ(result.error(), AppError::code(ErrorCode::Unknown));
  ASSERT_EQ(capture.records().size(), 1u);
  const std::string text = capture.records()[0].text;
  const std::string prefix = "Server error [500]: ";
  ASSERT_TRUE(text.starts_with(prefix + body.substr(0, 4095)));
  EXPECT_LT(text.size(), prefix.size() + 4096 + 64);
  EXPECT_EQ(text.find("\xED\x95\x9C"), std::string::npos);
  EXPECT_NE(text.find("5000 bytes"), std::string::npos) << text.substr(prefix.size() + 4090);

  // Exactly at the limit nothing is cut.
  vorla::log::Capture exact;
  (void)read_api_response<Sample>(answer(500, std::string(4096, 'b'), "text/plain"));
  // A body of exactly 4096 bytes is logged whole, with no size note.
  EXPECT_EQ(exact.records().at(0).text, prefix + std::string(4096, 'b'));
}

TEST(ReadApiResponseTest, BodyReadFailureIsHttpClientForEveryStatus) {
  for (uint16_t status : {200, 404, 500}) {
    vorla::log::Capture capture;
    // The body is std::unexpected here: the transport failed before any body existed. That failure
    // wins over the status, so 200, 404 and 500 behave alike.
    HttpAnswer failed{status, "application/json",
                      std::unexpected(AppError::wrap(Kind::HttpClient, "connection reset", "reset by peer"))};
    auto result = read_api_response<Sample>(std::move(failed));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::HttpClient);
    // display() shows the first argument passed to wrap, "connection reset", and not the "reset by
    // peer" detail.
    EXPECT_EQ(result.error().display(), "connection reset");
    EXPECT_EQ(server_error_records(capture), 0u);

    // A failure of another kind is passed on as HttpClient too.
    HttpAnswer io{status, "", std::unexpected(vorla::error::from_error_code(std::make_error_code(std::errc::io_error)))};
    auto converted = read_api_response<Sample>(std::move(io));
    EXPECT_EQ(converted.error().kind(), Kind::HttpClient);
  }
}

}  // namespace
