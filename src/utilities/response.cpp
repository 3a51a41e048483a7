/*
 * Sorts an HTTP answer into its body or an AppError. A read failure wins over any status. A 2xx
 * body is returned as raw bytes, and a 4xx body is read as a ClientError JSON giving a code with
 * optional arguments. Any other status is decoded to text by its charset (a built-in windows-1252
 * table, UTF-8, or iconv for other names), logged with a size cap, and reported as Unknown.
 */
#include "utilities/response.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <optional>

#include <iconv.h>

#include "log/log.hpp"

namespace vorla::utilities {
namespace {

using error::AppError;

// Only ASCII letters change; other bytes stay as they are, so a label with non-ASCII bytes never
// matches a known name.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only spaces and tabs are trimmed, as in media type parameters.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The charset parameter of a media type, lower case; empty when there is none.
std::string charset_of(std::string_view content_type) {
  // The first charset parameter wins. For example, `text/html; Charset="ISO-8859-1"` yields the
  // parameter `Charset="ISO-8859-1"`, whose lowered name is "charset", and the result is
  // iso-8859-1 once the quotes are stripped and it is lowered.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower_ascii(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower_ascii(trim(value));
    }
    // `next` counts from `rest`, which starts one past `pos`, so the absolute index of the
    // following ';' is pos + 1 + next.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// Labels that browsers read as windows-1252 (latin-1 and its aliases included).
bool is_windows_1252(std::string_view label) {
  // The labels are matched exactly against the lowered charset, so ASCII labels also take the
  // windows-1252 table.
  static constexpr std::array<std::string_view, 17> LABELS{
      "ansi_x3.4-1968", "ascii",      "cp1252",     "cp819",           "csisolatin1", "ibm819",
      "iso-8859-1",     "iso-ir-100", "iso8859-1",  "iso88591",        "iso_8859-1",  "iso_8859-1:1987",
      "l1",             "latin1",     "us-ascii",   "windows-1252",    "x-cp1252"};
  for (std::string_view known : LABELS) {
    if (known == label) return true;
  }
  return false;
}


std::string decode_windows_1252(std::string_view bytes) {
  // 0x80..0x9F differ from latin-1; the rest map to the same code point.
  static constexpr std::array<char16_t, 32> HIGH{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char raw : bytes) {
    auto byte = static_cast<unsigned char>(raw);
    // Each byte gives exactly one code point, so the output is always valid UTF-8 and needs no
    // repair.
    char32_t c = byte >= 0x80 && byte <= 0x9F ? HIGH[byte - 0x80] : byte;
    json::append_utf8(out, c);
  }
  return out;
}

// Longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  // The loop steps back while text[end] is a continuation byte (10xxxxxx). For "ab" followed by a
  // two-byte sequence and a limit of 3, text[3] continues the sequence, so end becomes 2 and the
  // result is "ab".
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

AppError body_read_failure(AppError failure) {
  // Failures that are already HttpClient errors pass through; any other failure is rewrapped as
  // HttpClient with its displayed text prefixed.
  if (failure.kind() == AppError::Kind::HttpClient) return failure;
  std::string text = failure.display();
  return AppError::wrap(AppError::Kind::HttpClient, "error reading response body: " + text, text);
}

// No charset parameter at all counts as UTF-8.
bool is_utf8(std::string_view label) { return label.empty() || label == "utf-8" || label == "utf8"; }

// Any other charset the C library knows; undecodable bytes become U+FFFD one at a time.
std::optional<std::string> decode_with_iconv(const std::string& charset, std::string_view bytes) {
  // The label comes from the server: only plain charset names reach the converter.
  for (char c : charset) {
    // The name is already lower case. Anything outside these characters, such as a '/' or a space,
    // gives nullopt, and the caller falls back to repairing the bytes as UTF-8.
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) return std::nullopt;
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string chunk(4096, '\0');
  // iconv takes a non-const input pointer; it only advances it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Whatever was converted before a stop is kept, also when iconv reports an error.
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc == static_cast<std::size_t>(-1)) {
      // E2BIG only means the chunk is full, so conversion goes on into a fresh chunk.
      if (errno == E2BIG) continue;
      // Any other stop skips one input byte. A truncated two-byte sequence at the end therefore
      // yields two U+FFFD.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      // This resets the conversion state so that the next byte starts fresh.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_body_text(std::string_view content_type, std::string_view bytes) {
  std::string charset = charset_of(content_type);
  if (is_windows_1252(charset)) return decode_windows_1252(bytes);
  if (!is_utf8(charset)) {
    // iconv output is still run through to_valid_utf8; an unusable charset falls through to the
    // raw-byte repair.
    if (auto decoded = decode_with_iconv(charset, bytes)) return json::to_valid_utf8(*decoded);
  }
  return json::to_valid_utf8(bytes);
}

namespace detail {

error::AppError body_decode_failure(const json::ReadError& error) {
  return AppError::wrap(AppError::Kind::HttpClient, "error decoding response body: " + error.message, error.message);
}

std::variant<std::string, error::AppError> sort_answer(HttpAnswer&& answer) {
  const unsigned status = answer.status;
  if (!answer.body) return body_read_failure(std::move(answer.body.error()));
  std::string body = std::move(*answer.body);

  // Success bodies are not charset-decoded.
  if (status >= 200 && status <= 299) return body;

  if (status >= 400 && status <= 499) {
    auto read = json::read<error::ClientError>(body);
    // An unreadable 4xx body becomes an HttpClient decode failure instead of the server's code.
    if (!read) return body_decode_failure(read.error());
    if (read->args.empty()) return AppError::code(read->message);
    return AppError::with_args(read->message, std::move(read->args));
  }

  // This covers 1xx, 3xx and 5xx alike.
  std::string text = decode_body_text(answer.content_type, body);
  if (log::enabled(log::Level::error)) {
    std::string_view shown = utf8_prefix(text, MAX_LOGGED_BODY_BYTES);
    // The cut is measured on the decoded text, and the reported total is its size in bytes, not
    // the raw body's.
    if (shown.size() == text.size()) {
      log::write(log::Level::error, RESPONSE_LOG_TARGET, fmt::format("Server error [{}]: {}", status, text));
    } else {
      log::write(log::Level::error, RESPONSE_LOG_TARGET,
                 fmt::format("Server error [{}]: {}… [cut, {} bytes in all]", status, shown, text.size()));
    }
  }
  // The server's text never reaches the caller, only Unknown.
  return AppError::code(error::ErrorCode::Unknown);
}

}  // namespace detail
}  // namespace vorla::utilities
