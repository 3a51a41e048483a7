/*
 * Checks the text json::write produces for a WsRequestWithId of each request kind. Every frame
 * must start with the id, then the type, then that kind's members in a fixed order, with strings
 * escaped as JSON requires. request_type_name is checked separately.
 */
#include "models/ws/request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace vorla::models::ws {
namespace {

// Only copied into the expected prefix; its content has no meaning for the checks.
constexpr std::string_view ID = "0f8c3c1e-2d7b-4c4e-9a51-6b1d2f3e4a5b";

TEST(WsRequestFrame, EachKindWritesIdThenTypeThenItsKeys) {
  struct Case {
    WsRequest request;
    std::string_view tail;  // what follows {"id":"<ID>",
  };
  const Case cases[] = {
      {ExitRequest{}, R"("type":"EXIT"})"},
      {SubmitCodeRequest{"p1", "cpp", "int main() {\n\treturn 0;\n}"},
       R"("type":"SUBMIT_CODE","problemId":"p1","language":"cpp","source":"int main() {\n\treturn 0;\n}"})"},
      {SubmitFileRequest{"p2", {"f-1", "답안.zip", "zip"}},
       R"("type":"SUBMIT_FILE","problemId":"p2","file":{"id":"f-1","name":"답안.zip","extension":"zip"}})"},
      // a file name that could not be taken from the path is written empty
      {SubmitFileRequest{"p2", {"f-2", "", "zip"}},
       R"("type":"SUBMIT_FILE","problemId":"p2","file":{"id":"f-2","name":"","extension":"zip"}})"},
      {SubmitAnswerRequest{{{"p1", AnswerValue{uint16_t{3}}}, {"p2", AnswerValue{std::string("abc")}}}},
       R"("type":"SUBMIT_ANSWER","answers":{"p1":3,"p2":"abc"}})"},
      {SubmitAnswerRequest{{{"a", AnswerValue{uint16_t{0}}}, {"b", AnswerValue{uint16_t{65535}}},
                            {"c", AnswerValue{std::string("7")}}}},
       R"("type":"SUBMIT_ANSWER","answers":{"a":0,"b":65535,"c":"7"}})"},
      {SubmitAnswerRequest{}, R"("type":"SUBMIT_ANSWER","answers":{}})"},
      {SendChatRequest{"say \"hi\"\nback\\slash/\x01\x7f"},
       R"("type":"SEND_CHAT","message":"say \"hi\"\nback\\slash/\u0001)"
       "\x7f"
       R"("})"},
      {SendChatRequest{"안녕하세요"}, R"("type":"SEND_CHAT","message":"안녕하세요"})"},
      {SendProcessRequest{"C:\\Program Files\\App\\app.exe"},
       R"("type":"SEND_PROCESS","process":"C:\\Program Files\\App\\app.exe"})"},
      {UploadFinishedRequest{"f-1"}, R"("type":"UPLOAD_FINISHED","fileId":"f-1"})"},
      {TestCodeRequest{"p3", "python", "print(input())", {}},
       R"j("type":"TEST_CODE","problemId":"p3","language":"python","source":"print(input())","testCases":[]})j"},
      {TestCodeRequest{"p3", "python", "x", {{"1\n", "1\n"}, {"", ""}}},
       R"("type":"TEST_CODE","problemId":"p3","language":"python","source":"x",)"
       R"("testCases":[{"input":"1\n","target":"1\n"},{"input":"","target":""}]})"},
      {GetTestCodeInfoRequest{"tc-9"}, R"("type":"GET_TEST_CODE_INFO","testCodeId":"tc-9"})"},
      {GetCodeSubmissionInfoRequest{"s-9"}, R"("type":"GET_CODE_SUBMISSION_INFO","submissionId":"s-9"})"},
  };
  for (const auto& c : cases) {
    // Builds the full expected frame from the common id prefix and the case's tail.
    const std::string expected = R"({"id":")" + std::string(ID) + R"(",)" + std::string(c.tail);
    SCOPED_TRACE(expected);
    EXPECT_EQ(json::write(WsRequestWithId{std::string(ID), c.request}), expected);
  }
}

// request_type_name gives the same type text that the written frames carry.
TEST(WsRequestFrame, TypeNamesFollowKindOrder) {
  EXPECT_EQ(request_type_name(ExitRequest{}), "EXIT");
  EXPECT_EQ(request_type_name(SubmitAnswerRequest{}), "SUBMIT_ANSWER");
  EXPECT_EQ(request_type_name(TestCodeRequest{}), "TEST_CODE");
  EXPECT_EQ(request_type_name(GetCodeSubmissionInfoRequest{}), "GET_CODE_SUBMISSION_INFO");
}

}  // namespace
}  // namespace vorla::models::ws
