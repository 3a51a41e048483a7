#pragma once
// Turns a received HTTP answer into the expected record or an AppError, by status class.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/result.hpp"
#include "json/json.hpp"

namespace vorla::utilities {

inline constexpr std::string_view RESPONSE_LOG_TARGET = "vorla_contest_engine_lib::utilities::response";

// A body logged after a server error is cut to this many bytes.
inline constexpr std::size_t MAX_LOGGED_BODY_BYTES = 4096;

// A received answer, independent of the HTTP client. `body` is the whole body, or the
// client's failure to read it.
struct HttpAnswer {
  uint16_t status = 0;
  std::string content_type;
  Result<std::string> body;
};

namespace detail {

// Sorts the answer by status. A 2xx answer gives its body bytes for the caller to read;
// every other answer is settled here (the error it turns into, already logged if needed).
std::variant<std::string, error::AppError> sort_answer(HttpAnswer&& answer);

// A 2xx body that does not read as the expected record.
error::AppError body_decode_failure(const json::ReadError& error);

}  // namespace detail

// The body's text by the charset of `content_type` (utf-8 when none; windows-1252 for the
// latin-1 family of labels; anything else read as utf-8). Undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view content_type, std::string_view bytes);

// 2xx: the body read as T. 4xx: the server's ClientError as Default or WithArgs.
// Anything else: logged as a server error and "UNKNOWN". An unreadable body is HttpClient.
template <class T>
Result<T> read_api_response(HttpAnswer answer) {
  auto sorted = detail::sort_answer(std::move(answer));
  if (auto* failure = std::get_if<error::AppError>(&sorted)) return std::unexpected(std::move(*failure));
  auto value = json::read<T>(std::get<std::string>(sorted));
  if (!value) return std::unexpected(detail::body_decode_failure(value.error()));
  return std::move(*value);
}

}  // namespace vorla::utilities
