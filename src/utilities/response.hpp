#pragma once
// Turns a received HTTP answer into the expected record or an AppError, by status class.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/result.hpp"

namespace vorla::utilities {

inline constexpr std::string_view RESPONSE_LOG_TARGET = "vorla_contest_engine_lib::utilities::response";

// A received answer, independent of the HTTP client. `body` is the whole body, or the
// client's failure to read it.
struct HttpAnswer {
  uint16_t status = 0;
  std::string content_type;
  Result<std::string> body;
};

template <class T>
Result<T> read_api_response(HttpAnswer answer);

}  // namespace vorla::utilities
