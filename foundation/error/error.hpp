#pragma once
// Application errors: the error codes shared with the server and the interface, the error
// value every fallible operation returns, and the value a failed command hands the interface.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "json/mapping.hpp"

namespace vorla::error {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::error";

enum class ErrorCode : uint8_t {
  BadRequest,
  Unauthorized,
  Forbidden,
  TooManyRequests,
  NotFound,
  Unknown,
  ContestNotStarted,
  ContestEnded,
  UserExited,
  JudgeCompilation,
  ModuleError,
  NetworkError,
  FileTooLarge,
};
inline constexpr std::size_t ERROR_CODE_COUNT = 13;

std::string_view wire_text(ErrorCode code);   // "BAD_REQUEST", ...
std::string_view name(ErrorCode code);        // "BadRequest", ...
// Exact, case-sensitive match of a wire text.
std::optional<ErrorCode> error_code_from_wire(std::string_view text);

class AppError {
 public:
  enum class Kind : uint8_t {
    Default,
    WithArgs,
    HttpClient,
    InvalidHeaderName,
    InvalidHeaderValue,
    UrlParseError,
    DateTimeOutOfRange,
    Io,
    CredentialStore,
    FileSystemPlugin,
    WindowShell,
    Socket,
    SocketSend,
    Http,
    Json,
    Store,
  };

  static AppError code(ErrorCode code);
  static AppError with_args(ErrorCode code, std::vector<std::string> args);
  // A facility failure: `text` is its own text (shown in logs), `cause` the failure beneath it.
  // Kinds that carry a code or a frame are built by the other constructors; given one of them
  // this falls back to message_error(text).
  static AppError wrap(Kind kind, std::string text, std::optional<std::string> cause = {});
  // A frame the closed outgoing queue refused; the frame comes back to the caller.
  static AppError socket_send(std::string frame);

  Kind kind() const { return kind_; }
  // The code the interface sees: the carried code, or ModuleError for a wrapped failure.
  ErrorCode error_code() const { return code_; }
  // Arguments of WithArgs; empty for every other kind.
  const std::vector<std::string>& args() const { return args_; }
  // The wrapped failure's text, or the refused frame of SocketSend; empty for coded kinds.
  const std::string& text() const { return text_; }
  const std::string& frame() const { return text_; }
  bool is_wrapped() const { return kind_ != Kind::Default && kind_ != Kind::WithArgs; }

  std::string display() const;
  std::optional<std::string> cause() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, ErrorCode code) : kind_(kind), code_(code) {}

  Kind kind_;
  ErrorCode code_;
  std::vector<std::string> args_;
  std::string text_;
  std::optional<std::string> cause_;
};

std::string_view kind_name(AppError::Kind kind);

// An internal failure with a text of its own: ModuleError with the text as the only argument.
// The owned form keeps the text; the borrowed forms copy it.
AppError message_error(std::string text);
AppError message_error(std::string_view text);
AppError message_error(const char* text);

// Conversions from facility failures.
AppError from_json_error(const json::ReadError& error);                      // Json
AppError from_error_code(std::error_code code);                              // Io
AppError from_filesystem_error(const std::filesystem::filesystem_error& error);  // Io

// The command error value, also the body of the server's 4xx answers.
struct ClientError {
  ErrorCode message = ErrorCode::Unknown;
  std::vector<std::string> args;
  bool operator==(const ClientError&) const = default;
};

// {"args":[...],"message":"CODE"}: keys in byte order.
json::Value client_error_value(const ClientError& error);
std::string write_client_error(const ClientError& error);

// The code and arguments the interface receives for this error (no log record).
ClientError client_error_of(const AppError& error);

// Boundary conversion: logs "[API] <display>" at level error and returns the ClientError value.
json::Value to_client_error(const AppError& error);

// Display form of a list of texts: ["a", "b"] with control characters and quotes escaped.
std::string display_args(const std::vector<std::string>& args);

}  // namespace vorla::error

template <>
struct vorla::json::Mapping<vorla::error::ErrorCode> {
  static constexpr std::string_view name = "ErrorCode";
  static constexpr std::array<std::string_view, vorla::error::ERROR_CODE_COUNT> texts{
      "BAD_REQUEST",   "UNAUTHORIZED",      "FORBIDDEN",    "TOO_MANY_REQUESTS", "NOT_FOUND",
      "UNKNOWN",       "CONTEST_NOT_STARTED", "CONTEST_ENDED", "USER_EXITED",     "JUDGE_COMPILATION",
      "MODULE_ERROR",  "NETWORK_ERROR",     "FILE_TOO_LARGE"};
};

// Listed "args" first: written key by key in byte order, {"args":[...],"message":"CODE"}.
template <>
struct vorla::json::Mapping<vorla::error::ClientError> {
  static constexpr std::string_view name = "ClientError";
  static constexpr auto fields = std::tuple{
      defaulted("args", &vorla::error::ClientError::args),
      required("message", &vorla::error::ClientError::message),
  };
};
