#pragma once
// The base framing of the Language Server Protocol over a server's pipes: "Content-Length"
// headers, a blank line, then the body. The reading rules are the decoder's; a standard-error
// line has a cap too.

#include "error/result.hpp"
#include "json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/language/frame_decoder.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::services::language {

inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
inline constexpr std::size_t MAX_STDERR_LINE_BYTES = 64 << 10;

// Reads a pipe through one buffer; never holds more than the caller's caps.
class BufferedReader {
 public:
  explicit BufferedReader(boost::asio::posix::stream_descriptor& stream, std::size_t capacity = READ_BUFFER_BYTES);

  struct Line {
    std::string bytes;       // up to and including the line feed (absent at the end of the stream)
    bool truncated = false;  // longer than the cap: the rest of the line was read and dropped
  };
  // None at the end of the stream (no byte read).
  runtime::awaitable<std::expected<std::optional<Line>, StreamError>> read_line(std::size_t max);
  // The decoder's next frame body; none when the stream ends where the decoder allows it.
  runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_frame(LspFrameDecoder& decoder);
  // Reads and drops everything until the end of the stream or a read failure.
  runtime::awaitable<void> drain();

 private:
  runtime::awaitable<std::expected<bool, StreamError>> fill();  // false at the end of the stream
  boost::asio::posix::stream_descriptor& stream_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Compact JSON, keys in byte order.
std::string encode_lsp_frame(const json::Value& message);
// The whole frame in one gathered write. The failure wraps the I/O error (Io).
runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message);

// One frame's body; none when the stream ends before a frame begins or within its header.
runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_lsp_frame(BufferedReader& reader);

}  // namespace vorla::services::language
