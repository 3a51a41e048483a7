/*
 * Each request kind is a plain struct compared member by member, and a json::Mapping
 * specialization below gives it a name and lists each JSON key it writes, every one required, with
 * the member the key comes from. WsRequest gathers the kinds into one variant. Its mapping holds
 * the "type" texts in the variant's order, and request_type_name picks one by the active index.
 * WsRequestWithId sets an "id" beside the flattened variant, and that is the whole frame written.
 */
#pragma once
// Requests the client sends over the live connection. They are only written: the envelope
// puts "id" first, then "type", then the kind's keys.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "models/data/test.hpp"

namespace vorla::models::ws {

// A choice (option number, counted from 1) or a text; written as a bare number or string.
using AnswerValue = std::variant<uint16_t, std::string>;

// Answers by problem identifier.
using AnswerMap = std::map<std::string, AnswerValue>;

// The file of a file submission.
struct UploadFileInfo {
  std::string id;         // the upload's file identifier
  std::string name;       // file name with extension; empty when the path has none usable
  std::string extension;  // without the point; always "zip"

  // Defaulted equality compares the three strings, so two uploads are equal only when id, name and
  // extension all match.
  bool operator==(const UploadFileInfo&) const = default;
};

// A kind with no members: its frame holds only the envelope's "id" and "type".
struct ExitRequest {
  bool operator==(const ExitRequest&) const = default;
};

// On the wire its keys are "problemId", "language" and "source".
struct SubmitCodeRequest {
  std::string problem_id;
  std::string language;
  std::string source;

  bool operator==(const SubmitCodeRequest&) const = default;
};

// The file travels as a nested object under "file", with its own three keys, rather than as keys
// of the frame.
struct SubmitFileRequest {
  std::string problem_id;
  UploadFileInfo file;

  bool operator==(const SubmitFileRequest&) const = default;
};

struct SubmitAnswerRequest {
  // Written under "answers", one member per problem identifier held in the map.
  AnswerMap answers;

  bool operator==(const SubmitAnswerRequest&) const = default;
};

struct SendChatRequest {
  std::string message;

  bool operator==(const SendChatRequest&) const = default;
};

struct SendProcessRequest {
  std::string process;  // full path of the focused program's executable

  bool operator==(const SendProcessRequest&) const = default;
};

struct UploadFinishedRequest {
  // Written under the key "fileId".
  std::string file_id;

  bool operator==(const UploadFinishedRequest&) const = default;
};

// The same keys as SubmitCodeRequest plus the cases to run; the answer of the same tag is a
// TestCodeResponse carrying a test code identifier.
struct TestCodeRequest {
  std::string problem_id;
  std::string language;
  std::string source;
  // Written under "testCases" as an array, in vector order.
  std::vector<TestCase> test_cases;

  bool operator==(const TestCodeRequest&) const = default;
};

struct GetTestCodeInfoRequest {
  // Written under "testCodeId".
  std::string test_code_id;

  bool operator==(const GetTestCodeInfoRequest&) const = default;
};

struct GetCodeSubmissionInfoRequest {
  // Written under "submissionId".
  std::string submission_id;

  bool operator==(const GetCodeSubmissionInfoRequest&) const = default;
};

// Tagged by "type"; kinds in this order.
using WsRequest = std::variant<ExitRequest, SubmitCodeRequest, SubmitFileRequest, SubmitAnswerRequest,
                               SendChatRequest, SendProcessRequest, UploadFinishedRequest,
                               TestCodeRequest, GetTestCodeInfoRequest, GetCodeSubmissionInfoRequest>;

// The frame as sent: {"id":..,"type":..,<kind's keys>}.
struct WsRequestWithId {
  std::string id;  // fresh lower-case v4 UUID per request
  WsRequest request;

  bool operator==(const WsRequestWithId&) const = default;
};

// The "type" text of a request kind.
std::string_view request_type_name(const WsRequest& request);

}  // namespace vorla::models::ws

// The keys equal the member names, so the nested file object has "id", "name" and "extension", all
// required.
template <>
struct vorla::json::Mapping<vorla::models::ws::UploadFileInfo> {
  using T = vorla::models::ws::UploadFileInfo;
  static constexpr std::string_view name = "UploadFileInfo";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("extension", &T::extension),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::ExitRequest> {
  static constexpr std::string_view name = "ExitRequest";
  // An empty field tuple writes no keys of the kind's own.
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitCodeRequest> {
  using T = vorla::models::ws::SubmitCodeRequest;
  static constexpr std::string_view name = "SubmitCodeRequest";
  static constexpr auto fields = std::tuple{
      required("problemId", &T::problem_id),
      required("language", &T::language),
      required("source", &T::source),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitFileRequest> {
  using T = vorla::models::ws::SubmitFileRequest;
  static constexpr std::string_view name = "SubmitFileRequest";
  static constexpr auto fields = std::tuple{
      required("problemId", &T::problem_id),
      required("file", &T::file),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitAnswerRequest> {
  using T = vorla::models::ws::SubmitAnswerRequest;
  static constexpr std::string_view name = "SubmitAnswerRequest";
  static constexpr auto fields = std::tuple{
      required("answers", &T::answers),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SendChatRequest> {
  using T = vorla::models::ws::SendChatRequest;
  static constexpr std::string_view name = "SendChatRequest";
  static constexpr auto fields = std::tuple{
      required("message", &T::message),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SendProcessRequest> {
  using T = vorla::models::ws::SendProcessRequest;
  static constexpr std::string_view name = "SendProcessRequest";
  static constexpr auto fields = std::tuple{
      required("process", &T::process),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::UploadFinishedRequest> {
  using T = vorla::models::ws::UploadFinishedRequest;
  static constexpr std::string_view name = "UploadFinishedRequest";
  static constexpr auto fields = std::tuple{
      required("fileId", &T::file_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::TestCodeRequest> {
  using T = vorla::models::ws::TestCodeRequest;
  static constexpr std::string_view name = "TestCodeRequest";
  static constexpr auto fields = std::tuple{
      required("problemId", &T::problem_id),
      required("language", &T::language),
      required("source", &T::source),
      required("testCases", &T::test_cases),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::GetTestCodeInfoRequest> {
  using T = vorla::models::ws::GetTestCodeInfoRequest;
  static constexpr std::string_view name = "GetTestCodeInfoRequest";
  static constexpr auto fields = std::tuple{
      required("testCodeId", &T::test_code_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::GetCodeSubmissionInfoRequest> {
  using T = vorla::models::ws::GetCodeSubmissionInfoRequest;
  static constexpr std::string_view name = "GetCodeSubmissionInfoRequest";
  static constexpr auto fields = std::tuple{
      required("submissionId", &T::submission_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsRequest> {
  static constexpr std::string_view name = "WsRequest";
  // The array size must equal the variant's alternative count, and each text must sit at its
  // kind's index, because request_type_name indexes it by index(). For example, a SendChatRequest
  // is alternative 4 and gives "SEND_CHAT". A new kind needs its tag at the same position.
  static constexpr std::array<std::string_view, 10> tags{
      "EXIT",           "SUBMIT_CODE",     "SUBMIT_FILE", "SUBMIT_ANSWER",      "SEND_CHAT",
      "SEND_PROCESS",   "UPLOAD_FINISHED", "TEST_CODE",   "GET_TEST_CODE_INFO", "GET_CODE_SUBMISSION_INFO",
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsRequestWithId> {
  using T = vorla::models::ws::WsRequestWithId;
  static constexpr std::string_view name = "WsRequestWithId";
  // flatten sets the variant's "type" and the kind's keys on the same object as "id" instead of
  // nesting them under a member.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      flatten(&T::request),
  };
};
