/*
 * Checks the reader for events the server pushes over the websocket. read_event_frame first asks
 * ws_frame_kind whether the text is an answer, expects it not to be, and then hands it to
 * read_ws_event. The tests cover every event kind, refusals whose error message must name the
 * faulty member or value, values that are not objects, and the wire names of enumerations.
 */
#include "models/ws/event.hpp"
#include "models/ws/response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace vorla::models::ws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Frames that ws_frame_kind cannot classify return its error unchanged, so the caller's ASSERT
// stops before reading the event.
json::ReadResult<WsEvent> read_event_frame(std::string_view text) {
  auto kind = ws_frame_kind(text);
  EXPECT_TRUE(kind) << text;
  if (!kind) return std::unexpected(kind.error());
  EXPECT_FALSE(kind->answer) << text;
  return read_ws_event(text);
}

TEST(WsEventFrame, ReadsEveryKind) {
  // value() throws when the literal does not parse, so a typo in the table fails the test instead
  // of comparing against a bad time.
  const auto at = [](std::string_view t) { return json::parse_date_time(t).value(); };
  struct Case {
    std::string_view frame;
    WsEvent expected;
  };
  // "type" may come after the other members; members a kind does not use, such as the notice's
  // sender, are skipped. A +09:00 offset equals the UTC instant nine hours earlier, a test code's
  // createdAt is kept as raw text, and the expected map lists p1 before p2 although the frame
  // gives p2 first.
  const Case cases[] = {
      {R"({"type":"PROBLEMS","problems":[]})", ProblemsEvent{}},
      {R"({"problems":[{"type":"TEXT","id":"p","number":1,"title":"t","description":"","score":2},)"
       R"({"type":"CHOICE","id":"q","number":2,"title":"u","description":"","score":3,"choices":["a"]}],"type":"PROBLEMS"})",
       ProblemsEvent{{Problem{Problem::Text{"p", 1, "t", "", 2}}, Problem{Problem::Choice{"q", 2, "u", "", 3, {"a"}}}}}},
      {R"({"type":"SUBMISSIONS","submissions":[{"type":"CHOICE","id":"s","problemId":"q",)"
       R"("createdAt":"2025-03-01T09:00:00+09:00","choice":1}]})",
       SubmissionsEvent{{Submission{Submission::Choice{"s", "q", at("2025-03-01T00:00:00Z"), 1}}}}},
      {R"({"type":"TEST_CODES","testCodes":{}})", TestCodesEvent{}},
      {R"({"type":"TEST_CODES","testCodes":{"p2":[],"p1":[{"id":"a","language":"cpp","createdAt":"now"}]}})",
       TestCodesEvent{{{"p1", {{"a", "cpp", "now"}}}, {"p2", {}}}}},
      {R"({"type":"NOTICE","message":"x","sender":"y"})", NoticeEvent{"x"}},
      {R"({"type":"CHAT","message":"hello"})", ChatEvent{"hello"}},
      {R"({"type":"CHAT","message":""})", ChatEvent{""}},
      {R"({"type":"FILE_UPLOAD_ENDPOINT","fileId":"f","url":"https://u.example/x?sig=1"})",
       FileUploadEndpointEvent{"f", "https://u.example/x?sig=1"}},
      {R"({"type":"JUDGE_PROGRESS","status":"RUNNING_TESTS","progress":0.5})",
       JudgeProgressEvent{JudgeProgressStatus::RunningTests, 0.5}},
      {R"({"type":"JUDGE_PROGRESS","status":"COMPILING","progress":1})", JudgeProgressEvent{JudgeProgressStatus::Compiling, 1.0}},
      {R"({"type":"JUDGE_PROGRESS","status":"FINISHED","progress":1e-7})", JudgeProgressEvent{JudgeProgressStatus::Finished, 1e-7}},
      // not limited to 0..1
      {R"({"type":"JUDGE_PROGRESS","status":"PREPARING_TESTS","progress":-2.5E1})",
       JudgeProgressEvent{JudgeProgressStatus::PreparingTests, -25.0}},
      {R"({"type":"KICK","reason":"BY_ADMIN"})", KickEvent{KickReason::ByAdmin}},
      {R"({"type":"KICK","reason":"DUPLICATE_SESSION"})", KickEvent{KickReason::DuplicateSession}},
      {R"({"type":"REQUEST_ACK","requestId":"r"})", RequestAckEvent{"r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // The whole event variant is compared, so a wrong kind with matching fields still fails.
    auto event = read_event_frame(c.frame);
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_EQ(*event, c.expected);
  }
}

// names must appear in the error message and not_names must not. The second check fixes
// precedence: a missing status is reported before a missing progress, and an unknown type is
// reported before its members are looked at.
TEST(WsEventFrame, RefusesFaultyFramesWhole) {
  struct Case {
    std::string_view frame;
    std::string_view names;
    std::string_view not_names;
  };
  // A progress given as a string or null is refused, enum texts must match case exactly, a null or
  // array in place of an object is refused, and "EXIT", which is a request type, is not an event.
  const Case cases[] = {
      {R"({"type":"JUDGE_PROGRESS","status":"RUNNING_TESTS","progress":"50"})", "progress", ""},
      {R"({"type":"JUDGE_PROGRESS","status":"RUNNING_TESTS","progress":null})", "progress", ""},
      {R"({"type":"JUDGE_PROGRESS","progress":0.5})", "status", ""},
      {R"({"type":"JUDGE_PROGRESS"})", "status", "progress"},
      {R"({"type":"JUDGE_PROGRESS","status":"running_tests","progress":0.5})", "running_tests", ""},
      {R"({"type":"KICK","reason":"TIMEOUT"})", "TIMEOUT", ""},
      {R"({"type":"KICK"})", "reason", ""},
      {R"({"type":"TEST_CODES","testCodes":null})", "testCodes", ""},
      {R"({"type":"TEST_CODES","testCodes":{"p":[{"id":"a","language":"cpp"}]}})", "createdAt", ""},
      {R"({"type":"TEST_CODES","testCodes":[]})", "testCodes", ""},
      {R"({"type":"PROBLEMS","problems":[{"type":"TEXT","id":"p","number":1,"title":"t","description":"","score":2},)"
       R"({"type":"TEXT","id":"q","number":1,"description":"","score":2}]})",
       "title", ""},
      {R"({"type":"PROBLEMS","problems":null})", "problems", ""},
      {R"({"type":"SUBMISSIONS","submissions":[{"type":"CODE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z",)"
       R"("overall":"OK","score":1}]})",
       "OK", ""},
      {R"({"type":"REQUEST_ACK","requestId":5})", "requestId", ""},
      {R"({"type":"FILE_UPLOAD_ENDPOINT","fileId":"f"})", "url", ""},
      {R"({"type":"FILE_UPLOAD_ENDPOINT"})", "fileId", "url"},
      {R"({"type":"NOTICE","message":null})", "message", ""},
      {R"({"message":"x"})", "type", ""},
      {R"({"type":"chat","message":"x"})", "chat", ""},
      {R"({"type":4,"message":"x"})", "type", ""},
      {R"({"type":"EXIT"})", "EXIT", ""},
      {R"({"type":"nope","message":5})", "nope", "message"},
  };
  // A frame with any fault yields no event at all, never a partly filled one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto event = read_event_frame(c.frame);
    ASSERT_FALSE(event);
    EXPECT_THAT(event.error().message, HasSubstr(std::string(c.names)));
    if (!c.not_names.empty()) {
      EXPECT_THAT(event.error().message, Not(HasSubstr(std::string(c.not_names))));
    }
  }
}

// read_ws_event is called directly, because the first check in read_event_frame is made for
// objects; any value that is not an object must be refused.
TEST(WsEventFrame, RefusesValuesThatAreNotObjects) {
  for (std::string_view text : {R"("CHAT")", "3", "true", "null", "[]", R"(["CHAT","x"])"}) {
    SCOPED_TRACE(text);
    auto event = read_ws_event(text);
    EXPECT_FALSE(event);
  }
}

// judge_progress_status_name returns a json::Value while kick_reason_name and event_type_name
// return text comparable to a string literal.
TEST(WsEventFrame, EnumerationTexts) {
  EXPECT_EQ(judge_progress_status_name(JudgeProgressStatus::Compiling), json::Value("COMPILING"));
  EXPECT_EQ(judge_progress_status_name(JudgeProgressStatus::PreparingTests), json::Value("PREPARING_TESTS"));
  EXPECT_EQ(judge_progress_status_name(JudgeProgressStatus::RunningTests), json::Value("RUNNING_TESTS"));
  EXPECT_EQ(judge_progress_status_name(JudgeProgressStatus::Finished), json::Value("FINISHED"));
  EXPECT_EQ(kick_reason_name(KickReason::DuplicateSession), "DUPLICATE_SESSION");
  EXPECT_EQ(kick_reason_name(KickReason::ByAdmin), "BY_ADMIN");
  EXPECT_EQ(event_type_name(FileUploadEndpointEvent{}), "FILE_UPLOAD_ENDPOINT");
  EXPECT_EQ(event_type_name(RequestAckEvent{}), "REQUEST_ACK");
}

}  // namespace
}  // namespace vorla::models::ws
