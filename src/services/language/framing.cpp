#include "services/language/framing.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <limits>

namespace vorla::services::language {

namespace {

constexpr std::string_view MISSING_LENGTH = "LSP frame missing Content-Length header";

// The UTF-8 lead of one code point at `i`, or none when malformed/incomplete.
std::optional<std::pair<char32_t, std::size_t>> decode_one(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
  std::size_t n;
  char32_t cp;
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
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::array<char32_t, 5> MIN{0, 0, 0x80, 0x800, 0x10000};
  if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, n};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// "content-length" before a colon at byte 14, letters in any case.
bool is_content_length_header(std::string_view line) {
  auto colon = line.find(':');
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
  while (start < text.size()) {
    auto one = decode_one(text, start);
    if (!one || !is_unicode_space(one->first)) break;
    start += one->second;
  }
  text.remove_prefix(start);
  // Back: step over whole code points from the end.
  for (;;) {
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
  if (v.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = v;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    auto d = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::unexpected("number too large to fit in target type");
    n = n * 10 + d;
  }
  return n;
}

BufferedReader::BufferedReader(boost::asio::posix::stream_descriptor& stream, std::size_t capacity)
    : stream_(stream), buf_(capacity, '\0') {}

runtime::awaitable<std::expected<std::size_t, StreamError>> BufferedReader::read_some(char* data, std::size_t size) {
  boost::system::error_code ec;
  auto op = stream_.async_read_some(boost::asio::buffer(data, size),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::size_t n = co_await std::move(op);
  // An aborted reader ends quietly, as the task it runs in.
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec == boost::asio::error::eof) co_return 0;
  if (ec) co_return std::unexpected(StreamError{ec.message()});
  co_return n;
}

runtime::awaitable<std::expected<bool, StreamError>> BufferedReader::fill() {
  auto n = co_await read_some(buf_.data(), buf_.size());
  if (!n) co_return std::unexpected(n.error());
  pos_ = 0;
  end_ = *n;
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
      if (!*more) {
        if (!any) co_return std::optional<Line>();
        co_return std::optional<Line>(std::move(line));
      }
    }
    any = true;
    std::string_view avail(buf_.data() + pos_, end_ - pos_);
    auto nl = avail.find('\n');
    std::size_t take = nl == std::string_view::npos ? avail.size() : nl + 1;
    std::size_t room = max > line.bytes.size() ? max - line.bytes.size() : 0;
    if (take > room) line.truncated = true;
    line.bytes.append(avail.data(), std::min(take, room));
    pos_ += take;
    if (nl != std::string_view::npos) co_return std::optional<Line>(std::move(line));
  }
}

runtime::awaitable<std::expected<void, StreamError>> BufferedReader::read_exact(std::string& out, uint64_t n) {
  while (n > 0) {
    if (pos_ < end_) {
      std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(n, end_ - pos_));
      out.append(buf_.data() + pos_, take);
      pos_ += take;
      n -= take;
      continue;
    }
    if (n < buf_.size()) {
      auto more = co_await fill();
      if (!more) co_return std::unexpected(more.error());
      if (!*more) co_return std::unexpected(StreamError{"early eof"});
      continue;
    }
    // A large rest goes straight into `out`, without the copy through the buffer and in fewer
    // reads. Its storage grows with what has arrived, never to a length the peer only announced.
    std::size_t old = out.size();
    std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(n, std::max(old, DIRECT_READ_BYTES)));
    out.resize(old + room);
    for (std::size_t filled = 0; filled < room;) {
      auto got = co_await read_some(out.data() + old + filled, room - filled);
      if (!got || *got == 0) {
        out.resize(old + filled);
        if (!got) co_return std::unexpected(got.error());
        co_return std::unexpected(StreamError{"early eof"});
      }
      filled += *got;
    }
    n -= room;
  }
  co_return std::expected<void, StreamError>();
}

runtime::awaitable<void> BufferedReader::drain() {
  pos_ = end_ = 0;
  for (;;) {
    auto more = co_await fill();
    if (!more || !*more) co_return;
    pos_ = end_;
  }
}

namespace {

}  // namespace

std::size_t estimated_text_size(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case json::Value::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : v.get_ref<const json::Value::object_t&>()) n += key.size() + 4 + estimated_text_size(item);
      return n;
    }
    case json::Value::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : v.get_ref<const json::Value::array_t&>()) n += 1 + estimated_text_size(item);
      return n;
    }
    default: return 24;
  }
}

namespace {

void write_compact(std::string& body, const json::Value& message) {
  body.clear();
  body.reserve(estimated_text_size(message));
  json::Writer w(body);
  w.value(message);
}

std::string frame_header(std::size_t body_size) { return fmt::format("Content-Length: {}\r\n\r\n", body_size); }

}  // namespace

void release_if_large(std::string& buffer) {
  if (buffer.capacity() > RETAINED_BUFFER_BYTES) std::string().swap(buffer);
}

std::string encode_lsp_frame(const json::Value& message) {
  std::string body;
  write_compact(body, message);
  return frame_header(body.size()) + body;
}

runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message, std::string& scratch) {
  write_compact(scratch, message);
  std::string header = frame_header(scratch.size());
  std::size_t whole = header.size() + scratch.size();
  // Header and body in one gathered write: the frame goes out whole, the body is not copied again.
  // What the pipe takes at once is written without a trip through the scheduler; the rest waits
  // for room. The descriptor never blocks a runtime thread.
  boost::system::error_code ec;
  std::size_t written = 0;
  if (!writer.non_blocking()) writer.non_blocking(true, ec);
  if (!ec) {
    std::array<boost::asio::const_buffer, 2> frame{boost::asio::buffer(header), boost::asio::buffer(scratch)};
    written = writer.write_some(frame, ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) ec = {};
  }
  if (!ec && written < whole) {
    std::array<boost::asio::const_buffer, 2> rest{boost::asio::buffer(header) + std::min(written, header.size()),
                                                  boost::asio::buffer(scratch) + (written - std::min(written, header.size()))};
    auto op = boost::asio::async_write(writer, rest, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    written += co_await std::move(op);
  }
  release_if_large(scratch);
  if (ec) co_return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, ec.message()));
  if (written != whole) co_return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "write zero"));
  co_return Result<void>();
}

runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message) {
  std::string scratch;
  auto op = write_lsp_frame(writer, message, scratch);
  co_return co_await std::move(op);
}

runtime::awaitable<std::expected<bool, StreamError>> read_lsp_frame(BufferedReader& reader, std::string& body) {
  using Out = std::expected<bool, StreamError>;
  std::optional<uint64_t> length;
  for (;;) {
    auto line = co_await reader.read_line(MAX_LSP_HEADER_LINE_BYTES);
    if (!line) co_return Out(std::unexpected(line.error()));
    if (!*line) co_return Out(false);
    const auto& l = **line;
    if (l.truncated)
      co_return Out(std::unexpected(StreamError{fmt::format("LSP header line longer than {} bytes", MAX_LSP_HEADER_LINE_BYTES)}));
    if (!is_valid_utf8(l.bytes)) co_return Out(std::unexpected(StreamError{std::string(INVALID_UTF8_TEXT)}));
    if (l.bytes == "\n" || l.bytes == "\r\n") {
      if (!length) co_return Out(std::unexpected(StreamError{std::string(MISSING_LENGTH)}));
      // Never allocate what the peer names: the body grows as it arrives, up to the cap.
      if (*length > MAX_LSP_FRAME_BYTES)
        co_return Out(std::unexpected(
            StreamError{fmt::format("LSP frame of {} bytes exceeds the limit of {} bytes", *length, MAX_LSP_FRAME_BYTES)}));
      body.clear();
      auto r = co_await reader.read_exact(body, *length);
      if (!r) co_return Out(std::unexpected(r.error()));
      co_return Out(true);
    }
    if (!is_content_length_header(l.bytes)) continue;
    auto value = trim_unicode_whitespace(std::string_view(l.bytes).substr(15));
    auto n = parse_content_length_value(value);
    if (!n)
      co_return Out(std::unexpected(StreamError{fmt::format("invalid Content-Length '{}': {}", value, n.error())}));
    length = *n;
  }
}

runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_lsp_frame(BufferedReader& reader) {
  using Out = std::expected<std::optional<std::string>, StreamError>;
  std::string body;
  auto op = read_lsp_frame(reader, body);
  auto r = co_await std::move(op);
  if (!r) co_return Out(std::unexpected(r.error()));
  if (!*r) co_return Out(std::optional<std::string>());
  co_return Out(std::optional<std::string>(std::move(body)));
}

}  // namespace vorla::services::language
