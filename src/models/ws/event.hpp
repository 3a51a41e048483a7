#pragma once
// Events the contest server pushes over the live connection: objects tagged by "type",
// without an "id" member. Only read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "models/data/problem.hpp"
#include "models/data/submission.hpp"
#include "models/data/test.hpp"

namespace vorla::models::ws {

// The judge's phase for the submission or test run in progress.
enum class JudgeProgressStatus : uint8_t { Compiling, PreparingTests, RunningTests, Finished };

// Why the server removed the candidate.
enum class KickReason : uint8_t { DuplicateSession, ByAdmin };

struct ProblemsEvent {
  std::vector<Problem> problems;

  bool operator==(const ProblemsEvent&) const = default;
};

struct SubmissionsEvent {
  std::vector<Submission> submissions;

  bool operator==(const SubmissionsEvent&) const = default;
};

struct TestCodesEvent {
  TestCodeMap test_codes;  // by problem identifier

  bool operator==(const TestCodesEvent&) const = default;
};

struct NoticeEvent {
  std::string message;

  bool operator==(const NoticeEvent&) const = default;
};

struct ChatEvent {
  std::string message;

  bool operator==(const ChatEvent&) const = default;
};

struct FileUploadEndpointEvent {
  std::string file_id;
  std::string url;  // its query may hold credentials: never log it whole

  bool operator==(const FileUploadEndpointEvent&) const = default;
};

struct JudgeProgressEvent {
  JudgeProgressStatus status = JudgeProgressStatus::Compiling;
  double progress = 0.0;  // 0..1 as sent; not clamped

  bool operator==(const JudgeProgressEvent&) const = default;
};

struct KickEvent {
  KickReason reason = KickReason::DuplicateSession;

  bool operator==(const KickEvent&) const = default;
};

struct RequestAckEvent {
  std::string request_id;

  bool operator==(const RequestAckEvent&) const = default;
};

// Tagged by "type"; kinds in this order.
using WsEvent = std::variant<ProblemsEvent, SubmissionsEvent, TestCodesEvent, NoticeEvent, ChatEvent,
                             FileUploadEndpointEvent, JudgeProgressEvent, KickEvent, RequestAckEvent>;

// The "type" text of an event kind.
std::string_view event_type_name(const WsEvent& event);

// The phase's text as a JSON string value ("COMPILING", ...).
json::Value judge_progress_status_name(JudgeProgressStatus status);

// "DUPLICATE_SESSION" or "BY_ADMIN".
std::string_view kick_reason_name(KickReason reason);

// Reads one frame without an "id" member as an event, straight from its text but as the
// parsed frame reads (the later of equal keys counts). A refusal keeps nothing of the frame. The
// records may take at most about `max_held` bytes; `held`, when given, is set to what they take.
json::ReadResult<WsEvent> read_ws_event(std::string_view text, std::size_t max_held = SIZE_MAX,
                                        std::size_t* held = nullptr);

}  // namespace vorla::models::ws

template <>
struct vorla::json::Mapping<vorla::models::ws::JudgeProgressStatus> {
  static constexpr std::string_view name = "JudgeProgressStatus";
  static constexpr std::array<std::string_view, 4> texts{"COMPILING", "PREPARING_TESTS", "RUNNING_TESTS",
                                                         "FINISHED"};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::KickReason> {
  static constexpr std::string_view name = "KickReason";
  static constexpr std::array<std::string_view, 2> texts{"DUPLICATE_SESSION", "BY_ADMIN"};
};

template <>
struct vorla::json::Mapping<vorla::models::ws::ProblemsEvent> {
  using T = vorla::models::ws::ProblemsEvent;
  static constexpr std::string_view name = "ProblemsEvent";
  static constexpr auto fields = std::tuple{
      required("problems", &T::problems),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::SubmissionsEvent> {
  using T = vorla::models::ws::SubmissionsEvent;
  static constexpr std::string_view name = "SubmissionsEvent";
  static constexpr auto fields = std::tuple{
      required("submissions", &T::submissions),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::TestCodesEvent> {
  using T = vorla::models::ws::TestCodesEvent;
  static constexpr std::string_view name = "TestCodesEvent";
  static constexpr auto fields = std::tuple{
      required("testCodes", &T::test_codes),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::NoticeEvent> {
  using T = vorla::models::ws::NoticeEvent;
  static constexpr std::string_view name = "NoticeEvent";
  static constexpr auto fields = std::tuple{
      required("message", &T::message),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::ChatEvent> {
  using T = vorla::models::ws::ChatEvent;
  static constexpr std::string_view name = "ChatEvent";
  static constexpr auto fields = std::tuple{
      required("message", &T::message),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::FileUploadEndpointEvent> {
  using T = vorla::models::ws::FileUploadEndpointEvent;
  static constexpr std::string_view name = "FileUploadEndpointEvent";
  static constexpr auto fields = std::tuple{
      required("fileId", &T::file_id),
      required("url", &T::url),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::JudgeProgressEvent> {
  using T = vorla::models::ws::JudgeProgressEvent;
  static constexpr std::string_view name = "JudgeProgressEvent";
  static constexpr auto fields = std::tuple{
      required("status", &T::status),
      required("progress", &T::progress),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::KickEvent> {
  using T = vorla::models::ws::KickEvent;
  static constexpr std::string_view name = "KickEvent";
  static constexpr auto fields = std::tuple{
      required("reason", &T::reason),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::RequestAckEvent> {
  using T = vorla::models::ws::RequestAckEvent;
  static constexpr std::string_view name = "RequestAckEvent";
  static constexpr auto fields = std::tuple{
      required("requestId", &T::request_id),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::ws::WsEvent> {
  static constexpr std::string_view name = "WsEvent";
  static constexpr std::array<std::string_view, 9> tags{
      "PROBLEMS", "SUBMISSIONS",      "TEST_CODES", "NOTICE",      "CHAT", "FILE_UPLOAD_ENDPOINT",
      "JUDGE_PROGRESS", "KICK", "REQUEST_ACK",
  };
};
