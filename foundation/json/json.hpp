#pragma once
// Strict JSON reading and ordered JSON writing for every record the client exchanges.
// nlohmann::json is the DOM; parsing, reading and writing are our own so that the
// accepted input and the written bytes are exactly what the peers expect.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorla::json {

// Objects are std::map: keys held in byte order, the later of equal keys wins.
using Value = nlohmann::json;

struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Frames and command arguments: exactly one value, depth <= 127, no BOM,
// the last of equal keys wins.
ReadResult<Value> parse(std::string_view text);

// Strict, straight from text (HTTP bodies): a repeated listed key is an error.
template <class T>
ReadResult<T> read(std::string_view text);

// From an already parsed value.
template <class T>
ReadResult<T> from_value(const Value& value);

// Frames: straight from the text, yet exactly as parse() and then from_value() read it (the
// later of equal keys counts; of several faulty members the one whose key sorts first is
// reported), without building the parsed value. The records read may take at most about
// `max_held` bytes of memory; a text that would need more is refused. `held`, when given, is set
// to what the records read take (container and text storage) once they are read.
template <class T>
ReadResult<T> read_parsed(std::string_view text, size_t max_held = SIZE_MAX, size_t* held = nullptr);

// Whether the text is exactly one JSON value, by the rules and with the messages of parse(),
// without building it.
ReadResult<void> check(std::string_view text);

// A member of the text's top-level object, found without building the text: present when the
// text is an object with that key (the last of equal keys counts), and its text when the value
// is a JSON string. Fails as parse() does on a text that is not JSON.
struct TopLevelMember {
  bool present = false;
  std::optional<std::string> string;
};
ReadResult<TopLevelMember> top_level_member(std::string_view text, std::string_view key);

// Compact, keys in table order.
template <class T>
std::string write(const T& value);

// The same content as a Value (object keys then sit in byte order).
template <class T>
Value to_value(const T& value);

// Compact, object keys in byte order, our escapes and float form.
std::string write_value(const Value& value);

// A UTC instant since the Unix epoch. Seconds + nanoseconds rather than int64
// nanoseconds so that every four-digit year fits.
struct DateTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;  // 0 .. 999'999'999
  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// UTC with "Z" and 0, 3, 6 or 9 fraction digits.
std::string format_date_time(DateTime value);
// RFC 3339 with any offset (see the reader for the lenient forms accepted).
ReadResult<DateTime> parse_date_time(std::string_view text);

// Lossy: every invalid UTF-8 sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout (without copying them).
bool is_valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of one code point (callers pass only valid scalar values).
void append_utf8(std::string& out, char32_t code_point);

// Shortest round-trip decimal: 1.0, 0.5, 1e-7, 1e16; not finite -> "null".
std::string format_double(double value);

}  // namespace vorla::json

#include "json/mapping.hpp"
