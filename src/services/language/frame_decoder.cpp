/*
 * Runs LspFrameDecoder as a state machine and holds the UTF-8, whitespace and integer rules that
 * header values pass through. In Header, feed gathers lines into line_ and hands each whole line
 * to header_line, which records only a Content-Length. A blank line checks that length against the
 * cap and switches to Body. Body appends exactly the announced number of bytes after the prefix,
 * and end_frame then returns to Header. Every error goes through fail, which sets Failed for good,
 * so later input is swallowed.
 */
#include "services/language/frame_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace vorla::services::language {

namespace {

constexpr std::string_view MISSING_LENGTH = "LSP frame missing Content-Length header";

// The UTF-8 lead of one code point at `i`, or none when malformed/incomplete.
std::optional<std::pair<char32_t, std::size_t>> decode_one(std::string_view s, std::size_t i) {
  // A byte below 0x80 is ASCII and stands alone.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
  std::size_t n;
  char32_t cp;
  // The lead's high bits give the sequence length: 110xxxxx means 2 bytes, 1110xxxx means 3 and
  // 11110xxx means 4. A continuation byte or a lead of 0xF8 and up is rejected below.
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the view counts as malformed.
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte (10xxxxxx) adds six bits.
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::array<char32_t, 5> MIN{0, 0, 0x80, 0x800, 0x10000};
  // MIN rejects overlong forms. For example, C0 80 decodes to 0 with n = 2, and 0 is below 0x80.
  // Values above 0x10FFFF and UTF-16 surrogates are rejected as well.
  if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, n};
}

bool is_unicode_space(char32_t c) {
  // Tab through carriage return, the space, next line, no-break space and the wider Unicode
  // spaces, the line and paragraph separators included.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// "content-length" before a colon at byte 14, letters in any case.
bool is_content_length_header(std::string_view line) {
  auto colon = line.find(':');
  // The colon must come right after the name, so "Content-Length :" is not this header. A line
  // that fails the check is ignored as some other header.
  if (colon != 14) return false;
  constexpr std::string_view NAME = "content-length";
  for (std::size_t i = 0; i < 14; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != NAME[i]) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto one = decode_one(bytes, i);
    if (!one) return false;
    i += one->second;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Front.
  std::size_t start = 0;
  // Stops at the first byte that is not a whitespace code point, or that does not decode at all.
  while (start < text.size()) {
    auto one = decode_one(text, start);
    if (!one || !is_unicode_space(one->first)) break;
    start += one->second;
  }
  text.remove_prefix(start);
  // Back: step over whole code points from the end.
  for (;;) {
    // Walks back over continuation bytes to the lead of the last code point. If that lead does not
    // decode to exactly the rest of the view, the back is left as it is.
    if (text.empty()) break;
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    auto one = decode_one(text, i);
    if (!one || i + one->second != text.size() || !is_unicode_space(one->first)) break;
    text.remove_suffix(one->second);
  }
  return text;
}

std::expected<uint64_t, std::string> parse_content_length_value(std::string_view v) {
  // The texts report an empty value, a lone "+" or a non-digit, and overflow. One leading "+" is
  // allowed.
  if (v.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = v;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    auto d = static_cast<uint64_t>(c - '0');
    // n * 10 + d fits exactly when n <= (max - d) / 10. With max = 18446744073709551615 and n =
    // 1844674407370955161, d = 5 passes and gives max, while d = 6 fails.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::unexpected("number too large to fit in target type");
    n = n * 10 + d;
  }
  return n;
}

LspFrameDecoder::Fed LspFrameDecoder::feed(std::string_view bytes, std::string& body) {
  Fed fed;
  for (;;) {
    std::string_view rest = bytes.substr(fed.used);
    if (state_ == State::Failed) {
      fed.used = bytes.size();
      return fed;
    }
    if (state_ == State::Body) {
      // The body grows as it arrives: what the peer announces is never allocated ahead.
      auto missing = body_missing(body);
      // The body takes only what it still lacks. Bytes after it are left for the next frame.
      auto take = static_cast<std::size_t>(std::min<uint64_t>(missing, rest.size()));
      // Only the chunk that completes the body reserves the tail's room, so the reader's closing
      // text fits without another growth.
      if (take == missing && take > 0 && body.capacity() < body.size() + take + tail_)
        body.reserve(body.size() + take + tail_);
      body.append(rest.data(), take);
      fed.used += take;
      // A zero length or bytes the reader appended itself make this true even when no bytes were
      // taken.
      if (body.size() - prefix_.size() >= *length_) {
        end_frame();
        fed.frame = true;
      }
      // One body step per call: either all of `rest` was taken, or the frame ended and the
      // remaining bytes are left unused.
      return fed;
    }
    if (rest.empty()) return fed;
    auto nl = rest.find('\n');
    // The line is taken up to and including its line feed. A line without one is taken whole and
    // finished on a later call.
    std::size_t take = nl == std::string_view::npos ? rest.size() : nl + 1;
    fed.used += take;
    // The cap covers the line gathered across calls, line feed included. The offending bytes
    // already count as used.
    if (line_.size() + take > max_header_line_) {
      fed.error = fail(fmt::format("LSP header line longer than {} bytes", max_header_line_));
      return fed;
    }
    line_.append(rest.data(), take);
    if (nl == std::string_view::npos) return fed;
    // A bare line feed ends the header just as CRLF does.
    if (line_ == "\n" || line_ == "\r\n") {
      line_.clear();
      if (!length_) {
        fed.error = fail(std::string(MISSING_LENGTH));
        return fed;
      }
      if (*length_ > max_body_) {
        fed.error = fail(fmt::format("LSP frame of {} bytes exceeds the limit of {} bytes", *length_, max_body_));
        return fed;
      }
      // Replaces whatever the previous frame left while keeping the string's storage.
      body.assign(prefix_);
      // A zero-length body takes no bytes in the Body step, so the tail is reserved here.
      if (*length_ == 0) body.reserve(body.size() + tail_);
      state_ = State::Body;  // a length of 0 ends the frame at once
      continue;
    }
    auto error = header_line(line_);
    line_.clear();
    if (error) {
      fed.error = fail(std::move(error->text));
      return fed;
    }
  }
}

uint64_t LspFrameDecoder::body_missing(const std::string& body) const {
  if (state_ != State::Body) return 0;
  // Only bytes after the prefix count, so a body the reader appended itself is counted the same as
  // one fed in.
  uint64_t have = body.size() - prefix_.size();
  return have >= *length_ ? 0 : *length_ - have;
}

std::optional<StreamError> LspFrameDecoder::finish() {
  switch (state_) {
    case State::Failed:
      return std::nullopt;
    case State::Body:
      // The stream ended before the announced length arrived.
      return fail("early eof");
    case State::Header:
      break;
  }
  // A last header line without its line feed is still checked. An error here sets Failed directly.
  if (line_.empty()) return std::nullopt;
  auto error = header_line(line_);
  line_.clear();
  if (error) state_ = State::Failed;
  return error;
}

std::optional<StreamError> LspFrameDecoder::header_line(std::string_view line) {
  // Bad UTF-8 fails the stream even in a header other than Content-Length.
  if (!is_valid_utf8(line)) return StreamError{std::string(INVALID_UTF8_TEXT)};
  if (!is_content_length_header(line)) return std::nullopt;
  // Skips "content-length:". Trimming also strips the line's own CR and LF, which count as spaces,
  // so "Content-Length: 42\r\n" gives "42".
  auto value = trim_unicode_whitespace(line.substr(15));
  auto n = parse_content_length_value(value);
  if (!n) return StreamError{fmt::format("invalid Content-Length '{}': {}", value, n.error())};
  // A later Content-Length line in the same header replaces an earlier one.
  length_ = *n;
  return std::nullopt;
}

StreamError LspFrameDecoder::fail(std::string text) {
  state_ = State::Failed;
  line_.clear();
  return StreamError{std::move(text)};
}

void LspFrameDecoder::end_frame() {
  state_ = State::Header;
  // Forgetting the length makes the next header announce its own.
  length_.reset();
}

}  // namespace vorla::services::language
