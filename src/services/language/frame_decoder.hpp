#pragma once
// The reading rules of the base framing as a pure step: bytes in, whole frame bodies out. The
// reader over a pipe hands it whatever arrives, so the rules hold however the bytes are split,
// and they can be checked without a pipe. What a server can make us hold is bounded: the body
// length and a header line each have a cap.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::services::language {

inline constexpr uint64_t MAX_LSP_FRAME_BYTES = 64ull << 20;
inline constexpr std::size_t MAX_LSP_HEADER_LINE_BYTES = 16 << 10;
inline constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// A read failure, with the text the error events carry.
struct StreamError {
  std::string text;
};

class LspFrameDecoder {
 public:
  // The caps: a header line with its line feed, and a body.
  explicit LspFrameDecoder(std::size_t max_header_line = MAX_LSP_HEADER_LINE_BYTES,
                           uint64_t max_body = MAX_LSP_FRAME_BYTES)
      : max_header_line_(max_header_line), max_body_(max_body) {}

  // Each body starts `body` with `prefix`, and its last bytes arrive with room for `tail` more
  // bytes after them: a reader that wraps the body in text of its own then neither copies it nor
  // grows it again. The decoder counts only the body's own bytes.
  void wrap_bodies(std::string prefix, std::size_t tail) {
    prefix_ = std::move(prefix);
    tail_ = tail;
  }
  const std::string& body_prefix() const { return prefix_; }
  std::size_t body_tail() const { return tail_; }

  struct Fed {
    std::size_t used = 0;              // bytes taken from the front of the input
    bool frame = false;                // the body is whole
    std::optional<StreamError> error;  // the error that ends the stream
  };
  // Takes bytes up to the end of at most one frame: the bytes after it are left to the next
  // call. The body goes to `body` (the same string on every call; cleared when a body begins,
  // so its storage can serve frame after frame). Neither frame nor error: every byte was taken.
  // After an error every byte is taken and nothing more comes out.
  Fed feed(std::string_view bytes, std::string& body);
  // Bytes still missing from the body under way (0 outside a body). A reader may append up to
  // this many to `body` itself (the last of them with the tail's room reserved after them): the
  // next feed, even of no bytes, counts them.
  uint64_t body_missing(const std::string& body) const;
  // The end of the stream. None between frames or within a header; an error within a body, or
  // when a last header line without its line feed breaks a rule.
  std::optional<StreamError> finish();

 private:
  enum class State { Header, Body, Failed };
  std::optional<StreamError> header_line(std::string_view line);
  StreamError fail(std::string text);
  void end_frame();

  std::size_t max_header_line_;
  uint64_t max_body_;
  State state_ = State::Header;
  std::string line_;
  std::optional<uint64_t> length_;  // the frame's announced body length
  std::string prefix_;
  std::size_t tail_ = 0;
};

// Header value rules, exposed for tables.
std::expected<uint64_t, std::string> parse_content_length_value(std::string_view trimmed);
std::string_view trim_unicode_whitespace(std::string_view text);
bool is_valid_utf8(std::string_view bytes);

}  // namespace vorla::services::language
