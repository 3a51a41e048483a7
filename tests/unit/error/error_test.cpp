/*
 * Pins the error model. It covers the ErrorCode values with their wire texts and names, and the
 * kinds of AppError (plain code, code with arguments, message error, socket send, wrapped facility
 * failure) with how each is displayed. It also covers ClientError, the args-and-message JSON that
 * goes to the interface and is read back. Writing runs from an AppError through to_client_error,
 * which is expected to log one error line, to JSON text; reading goes back through json::read,
 * which is strict about types, case, repeated keys and required keys.
 */
#include "error/error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "json/json.hpp"
#include "log/log.hpp"

using vorla::error::AppError;
using vorla::error::ClientError;
using vorla::error::ErrorCode;
using Kind = vorla::error::AppError::Kind;

namespace {

TEST(ErrorCodeTest, WireTextsAndNamesInOrder) {
  struct Case {
    ErrorCode code;
    const char* wire;
    const char* name;
  };
  const std::vector<Case> cases{
      {ErrorCode::BadRequest, "BAD_REQUEST", "BadRequest"},
      {ErrorCode::Unauthorized, "UNAUTHORIZED", "Unauthorized"},
      {ErrorCode::Forbidden, "FORBIDDEN", "Forbidden"},
      {ErrorCode::TooManyRequests, "TOO_MANY_REQUESTS", "TooManyRequests"},
      {ErrorCode::NotFound, "NOT_FOUND", "NotFound"},
      {ErrorCode::Unknown, "UNKNOWN", "Unknown"},
      {ErrorCode::ContestNotStarted, "CONTEST_NOT_STARTED", "ContestNotStarted"},
      {ErrorCode::ContestEnded, "CONTEST_ENDED", "ContestEnded"},
      {ErrorCode::UserExited, "USER_EXITED", "UserExited"},
      {ErrorCode::JudgeCompilation, "JUDGE_COMPILATION", "JudgeCompilation"},
      {ErrorCode::ModuleError, "MODULE_ERROR", "ModuleError"},
      {ErrorCode::NetworkError, "NETWORK_ERROR", "NetworkError"},
      {ErrorCode::FileTooLarge, "FILE_TOO_LARGE", "FileTooLarge"},
  };
  // Codes are numbered from zero in this order and the table must cover all of them, so a new code
  // needs a row in its place.
  ASSERT_EQ(cases.size(), vorla::error::ERROR_CODE_COUNT);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.code), i);
    EXPECT_EQ(vorla::error::wire_text(c.code), c.wire);
    EXPECT_EQ(vorla::error::name(c.code), c.name);
    EXPECT_EQ(vorla::error::error_code_from_wire(c.wire), c.code);
  }
  // Wire lookup is exact: lower case, the name form, a trailing space, empty text and a hyphen all
  // miss.
  for (const char* bad : {"unknown", "Unknown", "UNKNOWN ", "", "MODULE-ERROR"}) {
    EXPECT_EQ(vorla::error::error_code_from_wire(bad), std::nullopt) << bad;
  }
}

TEST(AppErrorTest, DisplayForms) {
  struct Case {
    AppError error;
    std::string display;
  };
  const std::vector<Case> cases{
      {AppError::code(ErrorCode::Unknown), "Unknown"},
      {AppError::with_args(ErrorCode::ModuleError, {"a", "b"}), R"(ModuleError: ["a", "b"])"},
      {AppError::with_args(ErrorCode::ContestEnded, {}), "ContestEnded: []"},
      {AppError::with_args(ErrorCode::BadRequest, {""}), R"(BadRequest: [""])"},
      {vorla::error::message_error("Mutex poisoned"), R"(ModuleError: ["Mutex poisoned"])"},
      {vorla::error::message_error("say \"hi\"\\now"), R"(ModuleError: ["say \"hi\"\\now"])"},
      {vorla::error::message_error("a\nb\rc\td"), R"(ModuleError: ["a\nb\rc\td"])"},
      {vorla::error::message_error(std::string("nul\0end", 7)), R"(ModuleError: ["nul\0end"])"},
      {vorla::error::message_error("\x01\x1b\x7f"), R"(ModuleError: ["\u{1}\u{1b}\u{7f}"])"},
      {vorla::error::message_error("\xC2\x85"), R"(ModuleError: ["\u{85}"])"},
      {vorla::error::message_error("한글 'q' /"), R"(ModuleError: ["한글 'q' /"])"},
      {vorla::error::message_error("bad \xFF byte"), "ModuleError: [\"bad \xEF\xBF\xBD byte\"]"},
      {AppError::socket_send(R"({"id":"1","type":"EXIT"})"), "channel closed"},
      {AppError::wrap(Kind::HttpClient, "error sending request: connection refused"),
       "error sending request: connection refused"},
      {AppError::wrap(Kind::Json, "missing field `message` at line 1"), "missing field `message` at line 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(AppErrorTest, KindsCodesAndArguments) {
  AppError with_args = AppError::with_args(ErrorCode::Forbidden, {"x"});
  EXPECT_EQ(with_args.kind(), Kind::WithArgs);
  EXPECT_EQ(with_args.error_code(), ErrorCode::Forbidden);
  EXPECT_EQ(with_args.args(), std::vector<std::string>{"x"});

  AppError frame = AppError::socket_send("frame text");
  EXPECT_EQ(frame.kind(), Kind::SocketSend);
  EXPECT_EQ(frame.frame(), "frame text");

  // Borrowed and owned texts give the same error.
  std::string owned = "WebSocket is not connected";
  std::string_view borrowed = owned;
  // Equality compares content, so it does not matter whether the text came in borrowed or owned.
  EXPECT_EQ(vorla::error::message_error(borrowed), vorla::error::message_error(std::move(owned)));
  EXPECT_EQ(vorla::error::message_error("x").args(), std::vector<std::string>{"x"});

  // Asking wrap for a coded kind still gives a well-formed error.
  EXPECT_EQ(AppError::wrap(Kind::Default, "oops"), vorla::error::message_error("oops"));
  EXPECT_EQ(AppError::wrap(Kind::SocketSend, "f"), AppError::socket_send("f"));

  // Plain values: a copy owns its own list.
  AppError copy = with_args;
  EXPECT_EQ(copy, with_args);
  // A bare code and a code with an empty list differ, just as their displays do: Unknown versus
  // Unknown: [].
  EXPECT_NE(AppError::code(ErrorCode::Unknown), AppError::with_args(ErrorCode::Unknown, {}));
}

TEST(AppErrorTest, CauseOnlyForWrappedFacilityFailures) {
  EXPECT_EQ(AppError::code(ErrorCode::Unknown).cause(), std::nullopt);
  EXPECT_EQ(vorla::error::message_error("x").cause(), std::nullopt);
  EXPECT_EQ(AppError::socket_send("f").cause(), std::nullopt);
  // These kinds drop a cause even when one is passed. The kinds in the next loop keep the cause
  // but never put it in display().
  for (Kind kind : {Kind::InvalidHeaderName, Kind::InvalidHeaderValue, Kind::UrlParseError, Kind::DateTimeOutOfRange}) {
    EXPECT_EQ(AppError::wrap(kind, "text", "beneath").cause(), std::nullopt) << vorla::error::kind_name(kind);
  }
  for (Kind kind : {Kind::HttpClient, Kind::Io, Kind::CredentialStore, Kind::FileSystemPlugin, Kind::WindowShell,
                    Kind::Socket, Kind::Http, Kind::Json, Kind::Store}) {
    AppError error = AppError::wrap(kind, "text", "beneath");
    EXPECT_EQ(error.cause(), "beneath") << vorla::error::kind_name(kind);
    EXPECT_EQ(error.display(), "text");
    EXPECT_EQ(AppError::wrap(kind, "text").cause(), std::nullopt);
  }
}

TEST(AppErrorTest, ConversionsFromSystemFailures) {
  // An std::error_code becomes Io with the code's message as its display. A filesystem_error keeps
  // what() as its display and its code's message as its cause.
  AppError io = vorla::error::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.kind(), Kind::Io);
  EXPECT_EQ(io.display(), std::make_error_code(std::errc::no_such_file_or_directory).message());

  std::filesystem::filesystem_error fs_error("cannot open", std::filesystem::path("/nope"),
                                             std::make_error_code(std::errc::permission_denied));
  AppError from_fs = vorla::error::from_filesystem_error(fs_error);
  EXPECT_EQ(from_fs.kind(), Kind::Io);
  EXPECT_EQ(from_fs.display(), fs_error.what());
  EXPECT_EQ(from_fs.cause(), std::make_error_code(std::errc::permission_denied).message());
}

TEST(ClientErrorTest, BoundaryValueAndLogLine) {
  struct Case {
    AppError error;
    std::string written;
    std::string log_line;
  };
  // Only coded errors pass their arguments to the interface. Wrapped and socket send errors go out
  // as MODULE_ERROR with no arguments, so their text stays out of the JSON, while the log line
  // carries the full display.
  const std::vector<Case> cases{
      {vorla::error::message_error("x"), R"({"args":["x"],"message":"MODULE_ERROR"})", R"([API] ModuleError: ["x"])"},
      {AppError::code(ErrorCode::Unknown), R"({"args":[],"message":"UNKNOWN"})", "[API] Unknown"},
      {AppError::with_args(ErrorCode::Unknown, {}), R"({"args":[],"message":"UNKNOWN"})", "[API] Unknown: []"},
      {AppError::wrap(Kind::HttpClient, "connection refused"), R"({"args":[],"message":"MODULE_ERROR"})",
       "[API] connection refused"},
      {AppError::socket_send("secret frame"), R"({"args":[],"message":"MODULE_ERROR"})", "[API] channel closed"},
      {AppError::with_args(ErrorCode::ContestEnded, {"q\"\n", "b"}),
       R"({"args":["q\"\n","b"],"message":"CONTEST_ENDED"})", R"([API] ContestEnded: ["q\"\n", "b"])"},
  };
  for (const Case& c : cases) {
    // A new Capture per case, so exactly one error record is expected per conversion.
    vorla::log::Capture capture;
    vorla::json::Value value = vorla::error::to_client_error(c.error);
    EXPECT_EQ(value.dump(), c.written);
    EXPECT_EQ(vorla::error::write_client_error(vorla::error::client_error_of(c.error)), c.written);
    std::vector<vorla::log::Record> expected{{vorla::log::Level::error, "vorla_contest_engine_lib::error", c.log_line}};
    EXPECT_EQ(capture.records(), expected);
  }
}

TEST(ClientErrorTest, ArgumentsReachTheInterfaceUnchanged) {
  const std::string arg = "line\nbreak \"quoted\" 한글";
  vorla::json::Value value = vorla::error::to_client_error(AppError::with_args(ErrorCode::BadRequest, {arg}));
  ASSERT_TRUE(value.at("args").is_array());
  EXPECT_EQ(value.at("args").at(0).get<std::string>(), arg);
  EXPECT_EQ(value.at("message").get<std::string>(), "BAD_REQUEST");
  // The wrapped failure's text never reaches the interface.
  vorla::json::Value wrapped = vorla::error::to_client_error(AppError::wrap(Kind::Io, "/home/user/secret: denied"));
  EXPECT_EQ(wrapped.dump().find("secret"), std::string::npos);
}

TEST(ClientErrorTest, ReadFromAnswerText) {
  struct Case {
    const char* text;
    std::optional<ClientError> expected;  // nullopt: a read error
  };
  // Reading is strict. args may be absent but not null and must hold only strings; message is
  // required and must be an exact wire text; repeated keys are refused. Unknown keys, even nested
  // ones, are ignored.
  const std::vector<Case> cases{
      {R"({"message":"UNKNOWN"})", ClientError{ErrorCode::Unknown, {}}},
      {R"({"args":["a","b"],"message":"CONTEST_ENDED"})", ClientError{ErrorCode::ContestEnded, {"a", "b"}}},
      {R"({"message":"FORBIDDEN","args":["a"],"extra":1})", ClientError{ErrorCode::Forbidden, {"a"}}},
      {R"({"extra":{"nested":[1,2]},"message":"NOT_FOUND","args":[]})", ClientError{ErrorCode::NotFound, {}}},
      {R"({"message":"UNKNOWN","args":null})", std::nullopt},
      {R"({"args":["a"]})", std::nullopt},
      {R"({"message":"unknown"})", std::nullopt},
      {R"({"message":null})", std::nullopt},
      {R"({"message":5})", std::nullopt},
      {R"({"message":"UNKNOWN","args":"a"})", std::nullopt},
      {R"({"message":"UNKNOWN","args":[1]})", std::nullopt},
      {R"({"message":"UNKNOWN","message":"FORBIDDEN"})", std::nullopt},
      {R"({"message":"UNKNOWN","args":[],"args":[]})", std::nullopt},
      {R"(["UNKNOWN",[]])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = vorla::json::read<ClientError>(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

// A parsed value has already collapsed the repeated key, so here the later message wins instead of
// being refused.
TEST(ClientErrorTest, ReadFromParsedValueKeepsTheLaterKey) {
  auto value = vorla::json::parse(R"({"message":"UNKNOWN","message":"FORBIDDEN","args":["x"]})");
  ASSERT_TRUE(value.has_value());
  auto read = vorla::json::from_value<ClientError>(*value);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, (ClientError{ErrorCode::Forbidden, {"x"}}));
}

// Keys come out in byte order, args before message, with JSON escapes for newlines and quotes.
TEST(ClientErrorTest, WrittenWithKeysInByteOrder) {
  EXPECT_EQ(vorla::json::write(ClientError{ErrorCode::Unknown, {}}), R"({"args":[],"message":"UNKNOWN"})");
  EXPECT_EQ(vorla::error::write_client_error(ClientError{ErrorCode::FileTooLarge, {"a\n", "\"b\""}}),
            R"({"args":["a\n","\"b\""],"message":"FILE_TOO_LARGE"})");
  EXPECT_EQ(vorla::json::write_value(vorla::error::client_error_value(ClientError{ErrorCode::UserExited, {"x"}})),
            R"({"args":["x"],"message":"USER_EXITED"})");
}

// A read failure becomes a Json-kind error, which the interface sees only as MODULE_ERROR.
TEST(AppErrorTest, ReadErrorBecomesJsonError) {
  auto read = vorla::json::read<ClientError>(R"({"args":[]})");
  ASSERT_FALSE(read.has_value());
  AppError error = vorla::error::from_json_error(read.error());
  EXPECT_EQ(error.kind(), Kind::Json);
  EXPECT_EQ(error.display(), read.error().message);
  EXPECT_EQ(vorla::json::write_value(vorla::error::to_client_error(error)), R"({"args":[],"message":"MODULE_ERROR"})");
}

TEST(ResultTest, CarriesValueOrError) {
  // Result takes a value directly and a failure through std::unexpected.
  vorla::Result<int> ok = 3;
  vorla::Result<int> failed = std::unexpected(vorla::error::message_error("no"));
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().args().at(0), "no");
}

}  // namespace
