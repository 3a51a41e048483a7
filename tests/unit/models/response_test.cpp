/*
 * Checks the reader for answers to client requests. read_frame expects ws_frame_kind to classify
 * the text as an answer, then returns read_ws_response's result, which holds the id and the
 * response variant. The tests read every answer kind and every error code, refuse faulty frames
 * with messages naming the right member, classify values that are not answers, and check type
 * names.
 */
#include "models/ws/response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace vorla::models::ws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// When ws_frame_kind fails, its error is returned as the result so the caller's ASSERT reports it.
json::ReadResult<WsResponseWithId> read_frame(std::string_view text) {
  auto kind = ws_frame_kind(text);
  EXPECT_TRUE(kind) << text;
  if (!kind) return std::unexpected(kind.error());
  EXPECT_TRUE(kind->answer) << text;
  return read_ws_response(text);
}

// Shared JSON for the info member of a test code answer; its createdAt is kept as the given text.
constexpr std::string_view TEST_CODE_INFO =
    R"({"id":"tc","language":"cpp","source":"s","testCases":[{"id":"t","input":"1","output":"2","target":"2",)"
    R"("status":"ACCEPTED","time":3,"memory":4}],"createdAt":"2025-03-01"})";

TEST(WsResponseFrame, ReadsEveryKind) {
  // The nullopt entries stand for members the JSON omits, so optional members read as empty rather
  // than failing.
  TestCodeInfo info{"tc", "cpp", "s", {{"t", "1", "2", std::nullopt, "2", JudgeRunStatus::Accepted, 3, 4}}, "2025-03-01",
                    std::nullopt};
  struct Case {
    std::string frame;
    WsResponse expected;
  };
  // The id may come anywhere among the members, and unknown members are skipped even when deeply
  // nested. Error args are kept as the exact strings given, embedded quotes included.
  const Case cases[] = {
      {R"({"id":"a","type":"EXIT"})", ExitResponse{}},
      {R"({"type":"SUBMIT_CODE","submissionId":"s1","id":"a"})", SubmitCodeResponse{"s1"}},
      {R"({"id":"a","type":"SUBMIT_FILE","submissionId":""})", SubmitFileResponse{""}},
      {R"({"id":"a","type":"SUBMIT_ANSWER","extra":{"deep":[null]}})", SubmitAnswerResponse{}},
      // members a kind does not list are skipped
      {R"({"id":"a","type":"SEND_CHAT","note":1})", SendChatResponse{}},
      {R"({"id":"a","type":"SEND_PROCESS"})", SendProcessResponse{}},
      {R"({"id":"a","type":"UPLOAD_FINISHED"})", UploadFinishedResponse{}},
      {R"({"id":"a","type":"TEST_CODE","testCodeId":"tc"})", TestCodeResponse{"tc"}},
      {R"({"id":"a","type":"GET_TEST_CODE_INFO","info":)" + std::string(TEST_CODE_INFO) + "}",
       GetTestCodeInfoResponse{info}},
      {R"({"id":"a","type":"GET_CODE_SUBMISSION_INFO","info":{"language":"cpp","source":"s","groups":["SKIPPED"],"error":"e"}})",
       GetCodeSubmissionInfoResponse{{"cpp", "s", {JudgeRunStatus::Skipped}, "e"}}},
      {R"({"id":"a","type":"ERROR","message":"CONTEST_ENDED","args":[]})",
       WsErrorResponse{error::ErrorCode::ContestEnded, {}}},
      {R"({"id":"a","type":"ERROR","message":"FILE_TOO_LARGE","args":["10","\"x\""]})",
       WsErrorResponse{error::ErrorCode::FileTooLarge, {"10", "\"x\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto answer = read_frame(c.frame);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->id, "a");
    EXPECT_EQ(answer->response, c.expected);
  }
}

// Casts each index from 0 to ERROR_CODE_COUNT - 1 to a code, writes its wire_text into a frame,
// and expects the same code back. args comes before message here, so member order does not matter.
TEST(WsResponseFrame, EveryErrorCodeReads) {
  for (size_t i = 0; i < error::ERROR_CODE_COUNT; ++i) {
    const auto code = static_cast<error::ErrorCode>(i);
    auto answer = read_frame(R"({"id":"r","type":"ERROR","args":["x"],"message":")" +
                             std::string(error::wire_text(code)) + R"("})");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(std::get<WsErrorResponse>(answer->response).message, code);
  }
}

// not_names fixes which fault is reported first: a missing message before a missing args, a bad id
// before an unknown type, and an unknown type before its members. args must be present, be an
// array and hold only strings.
TEST(WsResponseFrame, RefusesFaultyFramesWhole) {
  struct Case {
    std::string_view frame;
    std::string_view names;      // the message must name this
    std::string_view not_names;  // and must not blame this (precedence)
  };
  const Case cases[] = {
      {R"({"id":"a","type":"SUBMIT_CODE","submissionId":42})", "submissionId", ""},
      {R"({"id":"a","type":"SUBMIT_CODE"})", "submissionId", ""},
      {R"({"id":"a","type":"SUBMIT_FILE","submissionId":null})", "submissionId", ""},
      {R"({"id":"a","type":"TEST_CODE","testCodeId":["x"]})", "testCodeId", ""},
      // "args" must be present on an error answer
      {R"({"id":"a","type":"ERROR","message":"CONTEST_ENDED"})", "args", ""},
      {R"({"id":"a","type":"ERROR","message":"CONTEST_OVER","args":[]})", "CONTEST_OVER", ""},
      {R"({"id":"a","type":"ERROR","message":"contest_ended","args":[]})", "contest_ended", ""},
      {R"({"id":"a","type":"ERROR","message":"UNKNOWN","args":["a",1]})", "args", ""},
      {R"({"id":"a","type":"ERROR","message":"UNKNOWN","args":null})", "args", ""},
      {R"({"id":"a","type":"ERROR"})", "message", "args"},
      {R"({"id":null,"type":"EXIT"})", "id", ""},
      {R"({"id":7,"type":"bogus"})", "id", "bogus"},
      {R"({"id":"a","type":"exit"})", "exit", ""},
      {R"({"id":"a"})", "type", ""},
      {R"({"id":"a","type":"CHAT","message":"x"})", "CHAT", ""},
      {R"({"id":"a","type":"nope","submissionId":5})", "nope", "submissionId"},
      {R"({"id":"a","type":"GET_TEST_CODE_INFO","info":null})", "info", ""},
      {R"({"id":"a","type":"GET_TEST_CODE_INFO","info":{"id":"tc"}})", "language", ""},
      {R"({"id":"a","type":"GET_CODE_SUBMISSION_INFO","info":{"language":"c","source":"s","groups":["OK"]}})", "OK",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto answer = read_frame(c.frame);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message, HasSubstr(std::string(c.names)));
    if (!c.not_names.empty()) {
      EXPECT_THAT(answer.error().message, Not(HasSubstr(std::string(c.not_names))));
    }
  }
}

TEST(WsResponseFrame, ValuesThatAreNotAnswerObjects) {
  // ws_frame_kind succeeds on any JSON value; arrays, scalars and objects without an id are not
  // answers, and read_ws_response refuses them.
  for (std::string_view text : {R"([{"id":"a","type":"EXIT"}])", R"("id")", "null", "1", R"({"type":"EXIT"})"}) {
    SCOPED_TRACE(text);
    auto kind = ws_frame_kind(text);
    ASSERT_TRUE(kind);
    EXPECT_FALSE(kind->answer);
    EXPECT_FALSE(read_ws_response(text));
  }
  // any "id" member makes an answer, whatever it holds
  EXPECT_TRUE(ws_frame_kind(R"({"id":null})")->answer);
  EXPECT_TRUE(ws_frame_kind(R"({"type":"CHAT","message":"x","id":"1"})")->answer);
}

// response_type_name gives the type text read from answer frames, including "ERROR" for the error
// answer.
TEST(WsResponseFrame, TypeNamesFollowKindOrder) {
  EXPECT_EQ(response_type_name(ExitResponse{}), "EXIT");
  EXPECT_EQ(response_type_name(TestCodeResponse{}), "TEST_CODE");
  EXPECT_EQ(response_type_name(WsErrorResponse{}), "ERROR");
}

}  // namespace
}  // namespace vorla::models::ws
