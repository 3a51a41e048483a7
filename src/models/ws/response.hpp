#pragma once
// Answers of the contest server to requests sent over the live connection. Only read:
// {"id":..,"type":..,<kind's keys>} with the kinds in the order of the requests, "ERROR" last.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"
#include "models/data/test.hpp"

namespace vorla::models::ws {

struct ExitResponse {
  bool operator==(const ExitResponse&) const = default;
};

struct SubmitCodeResponse {
  std::string submission_id;

  bool operator==(const SubmitCodeResponse&) const = default;
};

struct SubmitFileResponse {
  std::string submission_id;

  bool operator==(const SubmitFileResponse&) const = default;
};

struct SubmitAnswerResponse {
  bool operator==(const SubmitAnswerResponse&) const = default;
};

struct SendChatResponse {
  bool operator==(const SendChatResponse&) const = default;
};

struct SendProcessResponse {
  bool operator==(const SendProcessResponse&) const = default;
};

struct UploadFinishedResponse {
  bool operator==(const UploadFinishedResponse&) const = default;
};

struct TestCodeResponse {
  std::string test_code_id;

  bool operator==(const TestCodeResponse&) const = default;
};

struct GetTestCodeInfoResponse {
  TestCodeInfo info;

  bool operator==(const GetTestCodeInfoResponse&) const = default;
};

struct GetCodeSubmissionInfoResponse {
  CodeSubmissionInfo info;

  bool operator==(const GetCodeSubmissionInfoResponse&) const = default;
};

// The server refused the request. Unlike an HTTP error body, "args" must be present.
struct WsErrorResponse {
  error::ErrorCode message = error::ErrorCode::Unknown;
  std::vector<std::string> args;

  bool operator==(const WsErrorResponse&) const = default;
};

// Tagged by "type"; kinds in this order.
using WsResponse = std::variant<ExitResponse, SubmitCodeResponse, SubmitFileResponse, SubmitAnswerResponse,
                                SendChatResponse, SendProcessResponse, UploadFinishedResponse,
                                TestCodeResponse, GetTestCodeInfoResponse, GetCodeSubmissionInfoResponse,
                                WsErrorResponse>;

struct WsResponseWithId {
  std::string id;  // the identifier of the request answered; any text
  WsResponse response;

  bool operator==(const WsResponseWithId&) const = default;
};

// The "type" text of an answer kind.
std::string_view response_type_name(const WsResponse& response);

// How an incoming text is sorted, found without building it: a JSON object with an "id"
// member, whatever it holds, is an answer; everything else is a pushed event. `id` is that
// member's text when it is a JSON string. A text that is not JSON fails with the reader's message.
struct WsFrameKind {
  bool answer = false;
  std::optional<std::string> id;
};
json::ReadResult<WsFrameKind> ws_frame_kind(std::string_view text);

// Reads one frame as an answer, straight from its text but as the parsed frame reads (the later
// of equal keys counts). A refusal keeps nothing of the frame; its message names the cause ("id"
// problems before "type" problems before field problems). The records may take at most about
// `max_held` bytes.
json::ReadResult<WsResponseWithId> read_ws_response(std::string_view text, std::size_t max_held = SIZE_MAX);

}  // namespace vorla::models::ws

template <>
struct vorla::json::Mapping<vorla::models::ws::ExitResponse> {
  static constexpr std::string_view name = "ExitResponse";
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitCodeResponse> {
  using T = vorla::models::ws::SubmitCodeResponse;
  static constexpr std::string_view name = "SubmitCodeResponse";
  static constexpr auto fields = std::tuple{
      required("submissionId", &T::submission_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitFileResponse> {
  using T = vorla::models::ws::SubmitFileResponse;
  static constexpr std::string_view name = "SubmitFileResponse";
  static constexpr auto fields = std::tuple{
      required("submissionId", &T::submission_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmitAnswerResponse> {
  static constexpr std::string_view name = "SubmitAnswerResponse";
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SendChatResponse> {
  static constexpr std::string_view name = "SendChatResponse";
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SendProcessResponse> {
  static constexpr std::string_view name = "SendProcessResponse";
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::UploadFinishedResponse> {
  static constexpr std::string_view name = "UploadFinishedResponse";
  static constexpr auto fields = std::tuple{};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::TestCodeResponse> {
  using T = vorla::models::ws::TestCodeResponse;
  static constexpr std::string_view name = "TestCodeResponse";
  static constexpr auto fields = std::tuple{
      required("testCodeId", &T::test_code_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::GetTestCodeInfoResponse> {
  using T = vorla::models::ws::GetTestCodeInfoResponse;
  static constexpr std::string_view name = "GetTestCodeInfoResponse";
  static constexpr auto fields = std::tuple{
      required("info", &T::info),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::GetCodeSubmissionInfoResponse> {
  using T = vorla::models::ws::GetCodeSubmissionInfoResponse;
  static constexpr std::string_view name = "GetCodeSubmissionInfoResponse";
  static constexpr auto fields = std::tuple{
      required("info", &T::info),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsErrorResponse> {
  using T = vorla::models::ws::WsErrorResponse;
  static constexpr std::string_view name = "WsErrorResponse";
  static constexpr auto fields = std::tuple{
      required("message", &T::message),
      required("args", &T::args),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsResponse> {
  static constexpr std::string_view name = "WsResponse";
  static constexpr std::array<std::string_view, 11> tags{
      "EXIT",         "SUBMIT_CODE",     "SUBMIT_FILE", "SUBMIT_ANSWER",      "SEND_CHAT",
      "SEND_PROCESS", "UPLOAD_FINISHED", "TEST_CODE",   "GET_TEST_CODE_INFO", "GET_CODE_SUBMISSION_INFO",
      "ERROR",
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsResponseWithId> {
  using T = vorla::models::ws::WsResponseWithId;
  static constexpr std::string_view name = "WsResponseWithId";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      flatten(&T::response),
  };
};
