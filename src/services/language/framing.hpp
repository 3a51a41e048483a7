#pragma once
// The base framing of the Language Server Protocol over a server's pipes: "Content-Length"
// headers, a blank line, then the body. The reading rules are the decoder's; a standard-error
// line has a cap too.

#include "error/result.hpp"
#include "json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/language/frame_decoder.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::services::language {

inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
// A body's rest larger than the buffer is read straight into the body, which grows by at most
// what it holds already, or this much.
inline constexpr std::size_t DIRECT_READ_BYTES = 64 << 10;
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
  // The decoder's next frame into `body`: true for a frame, false when the stream ends where the
  // decoder allows it.
  runtime::awaitable<std::expected<bool, StreamError>> read_frame(LspFrameDecoder& decoder, std::string& body);
  // Reads and drops everything until the end of the stream or a read failure.
  runtime::awaitable<void> drain();

 private:
  runtime::awaitable<std::expected<bool, StreamError>> fill();  // false at the end of the stream
  std::size_t bytes_ready();  // what the stream holds for reading now (0 when it cannot say)
  runtime::awaitable<std::expected<std::size_t, StreamError>> read_some(char* data, std::size_t size);  // 0 at the end
  boost::asio::posix::stream_descriptor& stream_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// About the length of the value's compact text, for sizing its buffer once: a message made mostly
// of long strings is then written without growing the buffer again and again.
std::size_t estimated_text_size(const json::Value& value);
// Compact JSON, keys in byte order, into `body` (its old content dropped).
void encode_lsp_body(std::string& body, const json::Value& message);
// "Content-Length: {}\r\n\r\n" for a body of that many bytes.
std::string lsp_frame_header(std::size_t body_size);
// The whole frame.
std::string encode_lsp_frame(const json::Value& message);

// Writes the header and the body whole, as one gathered write, without ever blocking a thread.
// Whenever the pipe is full it waits for room or for `closed`, whichever comes first, so a server
// that reads nothing (and whose pipe a child it left behind keeps open) cannot hold whoever closes
// the input behind this write. True when written; false when `closing` was set before the frame
// was whole (part of it may have gone out). A failure wraps the I/O error (Io).
runtime::awaitable<Result<bool>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer, std::string_view header,
                                                 std::string_view body, const std::atomic<bool>& closing,
                                                 runtime::Notify& closed);
// Encodes the message into `scratch` and writes it as above, with nothing to close it.
runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message, std::string& scratch);
runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message);

// One frame's body into `body` (its storage serves the next frame too): true for a frame, false
// when the stream ends before a frame begins or within its header.
runtime::awaitable<std::expected<bool, StreamError>> read_lsp_frame(BufferedReader& reader, std::string& body);
// The same, the body in a string of its own; none at the end.
runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_lsp_frame(BufferedReader& reader);

// A buffer kept from frame to frame is dropped after a frame larger than this.
inline constexpr std::size_t RETAINED_BUFFER_BYTES = 4 << 20;
void release_if_large(std::string& buffer);

}  // namespace vorla::services::language
