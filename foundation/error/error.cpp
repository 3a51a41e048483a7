/*
 * Keeps the table that gives each ErrorCode its wire text and its display name, checked at compile
 * time against the JSON mapping, and builds the AppError values the rest of the program returns.
 * display() renders an error for logs, quoting arguments with control characters escaped and
 * invalid UTF-8 replaced by U+FFFD. At the interface boundary, client_error_of reduces an error to
 * a code and arguments, hiding the text of wrapped failures behind ModuleError, and
 * to_client_error logs the error before handing that value out.
 */
#include "error/error.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "log/log.hpp"

namespace vorla::error {
namespace {

// wire is the text the server and the JSON use; name is the one display() shows.
struct CodeTexts {
  std::string_view wire;
  std::string_view name;
};

// Indexed by the numeric value of ErrorCode, so the entries must stay in enum order.
constexpr std::array<CodeTexts, ERROR_CODE_COUNT> CODES{{
    {"BAD_REQUEST", "BadRequest"},
    {"UNAUTHORIZED", "Unauthorized"},
    {"FORBIDDEN", "Forbidden"},
    {"TOO_MANY_REQUESTS", "TooManyRequests"},
    {"NOT_FOUND", "NotFound"},
    {"UNKNOWN", "Unknown"},
    {"CONTEST_NOT_STARTED", "ContestNotStarted"},
    {"CONTEST_ENDED", "ContestEnded"},
    {"USER_EXITED", "UserExited"},
    {"JUDGE_COMPILATION", "JudgeCompilation"},
    {"MODULE_ERROR", "ModuleError"},
    {"NETWORK_ERROR", "NetworkError"},
    {"FILE_TOO_LARGE", "FileTooLarge"},
}};

// Compilation fails if any wire text differs from json::Mapping<ErrorCode>::texts at the same
// index, so the two lists cannot drift apart.
constexpr bool wire_texts_match() {
  for (std::size_t i = 0; i < CODES.size(); ++i) {
    if (CODES[i].wire != json::Mapping<ErrorCode>::texts[i]) return false;
  }
  return true;
}
static_assert(wire_texts_match());

// Indexed by AppError::Kind, one name per kind in enum order.
constexpr std::array<std::string_view, 16> KIND_NAMES{
    "Default",  "WithArgs",        "HttpClient",       "InvalidHeaderName", "InvalidHeaderValue", "UrlParseError",
    "DateTimeOutOfRange", "Io",    "CredentialStore",  "FileSystemPlugin",  "WindowShell",        "Socket",
    "SocketSend", "Http",          "Json",             "Store",
};

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or returns
// U+FFFD and advances one byte for an invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte's pattern fixes the sequence length and its payload bits; minimum is the
  // smallest value that needs this length, so overlong forms are refused below.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text yields U+FFFD and advances one byte.
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is above the 0x800 minimum, so
    // U+20AC is returned and i advances by 3.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Also refuses values past U+10FFFF and the surrogate range; since a failure consumes only one
  // byte, each following continuation byte later yields its own U+FFFD.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return value;
}


// Wraps the text in double quotes; invalid UTF-8 is written as U+FFFD rather than copied byte for
// byte.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          json::append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// at() throws std::out_of_range for a value outside the table instead of reading past it.
std::string_view wire_text(ErrorCode code) { return CODES.at(static_cast<std::size_t>(code)).wire; }

std::string_view name(ErrorCode code) { return CODES.at(static_cast<std::size_t>(code)).name; }

// Linear search; the matching index is cast back to ErrorCode, which is correct only because CODES
// follows enum order.
std::optional<ErrorCode> error_code_from_wire(std::string_view text) {
  for (std::size_t i = 0; i < CODES.size(); ++i) {
    if (CODES[i].wire == text) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

std::string_view kind_name(AppError::Kind kind) { return KIND_NAMES.at(static_cast<std::size_t>(kind)); }

AppError AppError::code(ErrorCode code) { return AppError(Kind::Default, code); }

AppError AppError::with_args(ErrorCode code, std::vector<std::string> args) {
  AppError error(Kind::WithArgs, code);
  error.args_ = std::move(args);
  return error;
}

// Default and WithArgs carry a code rather than a text, so they become message_error(text);
// SocketSend goes through socket_send and loses the cause.
AppError AppError::wrap(Kind kind, std::string text, std::optional<std::string> cause) {
  if (kind == Kind::Default || kind == Kind::WithArgs) return message_error(std::move(text));
  if (kind == Kind::SocketSend) return socket_send(std::move(text));
  AppError error(kind, ErrorCode::ModuleError);
  error.text_ = std::move(text);
  // These carry a plain text with nothing beneath it.
  bool has_cause = kind != Kind::InvalidHeaderName && kind != Kind::InvalidHeaderValue &&
                   kind != Kind::UrlParseError && kind != Kind::DateTimeOutOfRange;
  // Example: wrap(Kind::UrlParseError, "bad url", "x") keeps "bad url" and drops "x", while
  // wrap(Kind::Io, "bad url", "x") keeps both.
  if (has_cause) error.cause_ = std::move(cause);
  return error;
}

AppError AppError::socket_send(std::string frame) {
  AppError error(Kind::SocketSend, ErrorCode::ModuleError);
  error.text_ = std::move(frame);
  return error;
}

// Default shows the code name, e.g. "NotFound"; WithArgs appends the quoted arguments, e.g.
// ModuleError: ["disk full"]; SocketSend never shows its frame; every other kind shows its text.
std::string AppError::display() const {
  switch (kind_) {
    case Kind::Default: return std::string(name(code_));
    case Kind::WithArgs: return fmt::format("{}: {}", name(code_), display_args(args_));
    case Kind::SocketSend: return "channel closed";
    default: return text_;
  }
}

std::optional<std::string> AppError::cause() const { return cause_; }

// Example: {"a", "b\"c"} gives ["a", "b\"c"], each element quoted and the inner quote escaped.
std::string display_args(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, args[i]);
  }
  out += "]";
  return out;
}

AppError message_error(std::string text) {
  std::vector<std::string> args;
  args.push_back(std::move(text));
  return AppError::with_args(ErrorCode::ModuleError, std::move(args));
}

AppError message_error(std::string_view text) { return message_error(std::string(text)); }

AppError message_error(const char* text) { return message_error(std::string(text)); }

AppError from_error_code(std::error_code code) {
  return AppError::wrap(AppError::Kind::Io, code.message());
}

AppError from_filesystem_error(const std::filesystem::filesystem_error& error) {
  // The exception's what() becomes the text and the message of its error code becomes the cause.
  return AppError::wrap(AppError::Kind::Io, error.what(), error.code().message());
}

AppError from_json_error(const json::ReadError& error) {
  return AppError::wrap(AppError::Kind::Json, error.message);
}

json::Value client_error_value(const ClientError& error) { return json::to_value(error); }

std::string write_client_error(const ClientError& error) { return json::write(error); }

// Wrapped kinds reach the interface only as ModuleError with no arguments; their text goes to the
// log only.
ClientError client_error_of(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Default: return ClientError{error.error_code(), {}};
    case AppError::Kind::WithArgs: return ClientError{error.error_code(), error.args()};
    default: return ClientError{ErrorCode::ModuleError, {}};
  }
}

json::Value to_client_error(const AppError& error) {
  // The check avoids building the display string when error logging is off.
  if (log::enabled(log::Level::error)) log::write(log::Level::error, LOG_TARGET, "[API] " + error.display());
  return client_error_value(client_error_of(error));
}

}  // namespace vorla::error
