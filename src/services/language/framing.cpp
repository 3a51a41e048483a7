/*
 * Reads and writes base-protocol frames over pipe descriptors with Boost.Asio coroutines.
 * BufferedReader holds one buffer whose unread bytes lie between pos_ and end_. read_line and
 * read_frame both take from that buffer. read_frame passes the buffered bytes to an
 * LspFrameDecoder and refills through fill, or reads a large body rest straight into the body.
 * Writing encodes a json::Value into a body, puts a Content-Length header before it and writes
 * both parts with write_lsp_frame. That function writes whatever the pipe takes and races each
 * wait for writability against a close notification.
 */
#include "services/language/framing.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <algorithm>
#include <utility>

namespace vorla::services::language {

BufferedReader::BufferedReader(boost::asio::posix::stream_descriptor& stream, std::size_t capacity)
    : stream_(stream), buf_(capacity, '\0') {}

runtime::awaitable<std::expected<std::size_t, StreamError>> BufferedReader::read_some(char* data, std::size_t size) {
  boost::system::error_code ec;
  auto op = stream_.async_read_some(boost::asio::buffer(data, size),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::size_t n = co_await std::move(op);
  // An aborted reader ends quietly, as the task it runs in.
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  // End of stream is reported as 0 bytes, which callers take as the end.
  if (ec == boost::asio::error::eof) co_return 0;
  if (ec) co_return std::unexpected(StreamError{ec.message()});
  co_return n;
}

runtime::awaitable<std::expected<bool, StreamError>> BufferedReader::fill() {
  // The read overwrites the whole buffer, so callers only refill once pos_ has reached end_.
  auto n = co_await read_some(buf_.data(), buf_.size());
  if (!n) co_return std::unexpected(n.error());
  pos_ = 0;
  end_ = *n;
  // False at end of stream, with the buffer left empty.
  co_return *n > 0;
}

runtime::awaitable<std::expected<std::optional<BufferedReader::Line>, StreamError>> BufferedReader::read_line(
    std::size_t max) {
  Line line;
  bool any = false;
  for (;;) {
    if (pos_ == end_) {
      auto more = co_await fill();
      if (!more) co_return std::unexpected(more.error());
      // At the end of the stream: none if no byte arrived since this call, else the last line
      // without its line feed.
      if (!*more) {
        if (!any) co_return std::optional<Line>();
        co_return std::optional<Line>(std::move(line));
      }
    }
    any = true;
    std::string_view avail(buf_.data() + pos_, end_ - pos_);
    auto nl = avail.find('\n');
    std::size_t take = nl == std::string_view::npos ? avail.size() : nl + 1;
    // Beyond `max`, bytes are dropped but still consumed up to the line feed. With max 4,
    // "abcdef\n" gives "abcd" marked truncated, and the reader moves past the newline.
    std::size_t room = max > line.bytes.size() ? max - line.bytes.size() : 0;
    if (take > room) line.truncated = true;
    line.bytes.append(avail.data(), std::min(take, room));
    pos_ += take;
    if (nl != std::string_view::npos) co_return std::optional<Line>(std::move(line));
  }
}

runtime::awaitable<std::expected<bool, StreamError>> BufferedReader::read_frame(LspFrameDecoder& decoder,
                                                                            std::string& body) {
  using Out = std::expected<bool, StreamError>;
  for (;;) {
    // Buffered bytes go to the decoder first. When it returns neither frame nor error it has taken
    // them all, so pos_ reaches end_.
    if (pos_ < end_) {
      auto fed = decoder.feed(std::string_view(buf_.data() + pos_, end_ - pos_), body);
      pos_ += fed.used;
      if (fed.error) co_return Out(std::unexpected(std::move(*fed.error)));
      if (fed.frame) co_return Out(true);
      continue;
    }
    uint64_t missing = decoder.body_missing(body);
    // Outside a body `missing` is 0, so header bytes and small body rests always go through the
    // buffer.
    if (missing < buf_.size()) {
      auto more = co_await fill();
      if (!more) co_return Out(std::unexpected(more.error()));
      if (!*more) {
        // At end of stream the decoder decides: an error within a body or on a bad last header
        // line, else a clean end.
        if (auto error = decoder.finish()) co_return Out(std::unexpected(std::move(*error)));
        co_return Out(false);
      }
      continue;
    }
    // A large rest goes straight into the body, without the copy through the buffer and in fewer
    // reads. Its storage grows with what has arrived (what the pipe already holds counts), never
    // to a length the peer only announced.
    std::size_t old = body.size();
    // The read takes the largest of the body's current size, DIRECT_READ_BYTES and what the pipe
    // holds, but never more than is missing. For example, with a 1 MiB body and the other two
    // smaller, 1 MiB more is read, so the body at most doubles each round.
    std::size_t grow = std::max({old, DIRECT_READ_BYTES, bytes_ready()});
    std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(missing, grow));
    // As in the decoder, only the round that completes the body reserves the tail's room.
    if (room == missing && body.capacity() < old + room + decoder.body_tail()) body.reserve(old + room + decoder.body_tail());
    // Not filled with zeros first: the read overwrites it, and a short one cuts it back.
    body.resize_and_overwrite(old + room, [](char*, std::size_t n) { return n; });
    // A read can return fewer bytes than asked, so this loops until the room is filled.
    for (std::size_t filled = 0; filled < room;) {
      auto got = co_await read_some(body.data() + old + filled, room - filled);
      // The body is cut back to the bytes that arrived. End of stream is then reported through
      // finish, which gives "early eof" within a body.
      if (!got || *got == 0) {
        body.resize(old + filled);
        if (!got) co_return Out(std::unexpected(got.error()));
        co_return Out(std::unexpected(decoder.finish().value_or(StreamError{"early eof"})));
      }
      filled += *got;
    }
    // The decoder counts what was appended; a whole body ends the frame.
    auto fed = decoder.feed({}, body);
    // A body that is still short goes round again.
    if (fed.frame) co_return Out(true);
  }
}

std::size_t BufferedReader::bytes_ready() {
  boost::asio::posix::descriptor_base::bytes_readable ready(true);
  boost::system::error_code ec;
  stream_.io_control(ready, ec);
  // A failed query counts as nothing ready, so only the other two sizes decide the growth.
  return ec ? 0 : ready.get();
}

// Discards what is buffered and everything after it until the end of the stream. A read error ends
// it quietly too.
runtime::awaitable<void> BufferedReader::drain() {
  pos_ = end_ = 0;
  for (;;) {
    auto more = co_await fill();
    if (!more || !*more) co_return;
    pos_ = end_;
  }
}

std::size_t estimated_text_size(const json::Value& v) {
  switch (v.type()) {
    // Two bytes for the quotes. Escapes are not counted, so this is only an estimate.
    case json::Value::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case json::Value::value_t::object: {
      std::size_t n = 2;
      // Four bytes per member for the key's quotes, the colon and the comma.
      for (const auto& [key, item] : v.get_ref<const json::Value::object_t&>()) n += key.size() + 4 + estimated_text_size(item);
      return n;
    }
    case json::Value::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : v.get_ref<const json::Value::array_t&>()) n += 1 + estimated_text_size(item);
      return n;
    }
    // Numbers, booleans and null are guessed at 24 bytes.
    default: return 24;
  }
}

void release_if_large(std::string& buffer) {
  // Swapping with an empty string frees the storage. Smaller buffers keep theirs for reuse.
  if (buffer.capacity() > RETAINED_BUFFER_BYTES) std::string().swap(buffer);
}

void encode_lsp_body(std::string& body, const json::Value& message) {
  body.clear();
  body.reserve(estimated_text_size(message));
  json::Writer w(body);
  w.value(message);
}

std::string lsp_frame_header(std::size_t body_size) { return fmt::format("Content-Length: {}\r\n\r\n", body_size); }

std::string encode_lsp_frame(const json::Value& message) {
  std::string body;
  encode_lsp_body(body, message);
  // Needs a fresh string so the header can come before the body.
  return lsp_frame_header(body.size()) + body;
}

runtime::awaitable<Result<bool>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer, std::string_view header,
                                                 std::string_view body, const std::atomic<bool>& closing,
                                                 runtime::Notify& closed) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto io_error = [](const boost::system::error_code& ec) {
    return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, ec.message()));
  };
  boost::system::error_code ec;
  // Non-blocking mode makes write_some return would_block instead of holding the thread.
  if (!writer.non_blocking()) writer.non_blocking(true, ec);
  if (ec) co_return io_error(ec);
  const std::size_t whole = header.size() + body.size();
  std::size_t written = 0;
  for (;;) {
    // What the pipe takes now is written at once, without a trip through the scheduler.
    std::size_t in_header = std::min(written, header.size());
    // The count written so far is split between header and body. With a 20-byte header, a 100-byte
    // body and 25 bytes written, the header part is empty and the body resumes at byte 5.
    std::array<boost::asio::const_buffer, 2> rest{boost::asio::buffer(header.substr(in_header)),
                                                  boost::asio::buffer(body.substr(written - in_header))};
    std::size_t n = writer.write_some(rest, ec);
    // A full pipe writes nothing and goes on to wait for room.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      ec = {};
    } else if (ec) {
      co_return io_error(ec);
    } else if (n == 0) {
      co_return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "write zero"));
    }
    written += n;
    if (written == whole) co_return true;
    // Closing is checked only after a partial write. False means the frame did not go out whole.
    if (closing.load()) co_return false;
    auto room = writer.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    auto stop = closed.notified();
    // Whichever finishes first wins, and the other is cancelled.
    auto race = std::move(room) || std::move(stop);
    auto first = co_await std::move(race);
    // Index 1 is the close notification.
    if (first.index() == 1) co_return false;
    if (ec) co_return io_error(ec);
  }
}

runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message, std::string& scratch) {
  encode_lsp_body(scratch, message);
  std::string header = lsp_frame_header(scratch.size());
  // Never closing, so this call ends only with a whole write or an error.
  const std::atomic<bool> never{false};
  runtime::Notify unused;
  auto op = write_lsp_frame(writer, header, scratch, never, unused);
  auto r = co_await std::move(op);
  // Runs whether or not the write succeeded.
  release_if_large(scratch);
  if (!r) co_return std::unexpected(r.error());
  co_return Result<void>();
}

runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message) {
  std::string scratch;
  auto op = write_lsp_frame(writer, message, scratch);
  co_return co_await std::move(op);
}

runtime::awaitable<std::expected<bool, StreamError>> read_lsp_frame(BufferedReader& reader, std::string& body) {
  // A fresh decoder with the default caps and no prefix or tail. Bytes after the frame stay in the
  // reader's buffer for the next call.
  LspFrameDecoder decoder;
  co_return co_await reader.read_frame(decoder, body);
}

runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_lsp_frame(BufferedReader& reader) {
  using Out = std::expected<std::optional<std::string>, StreamError>;
  std::string body;
  auto op = read_lsp_frame(reader, body);
  auto r = co_await std::move(op);
  if (!r) co_return Out(std::unexpected(r.error()));
  // False from read_frame means the stream ended cleanly between frames.
  if (!*r) co_return Out(std::optional<std::string>());
  co_return Out(std::optional<std::string>(std::move(body)));
}

}  // namespace vorla::services::language
