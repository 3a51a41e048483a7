#include "services/language/framing.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <utility>

namespace vorla::services::language {

BufferedReader::BufferedReader(boost::asio::posix::stream_descriptor& stream, std::size_t capacity)
    : stream_(stream), buf_(capacity, '\0') {}

runtime::awaitable<std::expected<bool, StreamError>> BufferedReader::fill() {
  boost::system::error_code ec;
  auto op = stream_.async_read_some(boost::asio::buffer(buf_.data(), buf_.size()),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::size_t n = co_await std::move(op);
  // An aborted reader ends quietly, as the task it runs in.
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec == boost::asio::error::eof) co_return false;
  if (ec) co_return std::unexpected(StreamError{ec.message()});
  pos_ = 0;
  end_ = n;
  co_return n > 0;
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

runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> BufferedReader::read_frame(
    LspFrameDecoder& decoder) {
  using Out = std::expected<std::optional<std::string>, StreamError>;
  for (;;) {
    if (pos_ == end_) {
      auto more = co_await fill();
      if (!more) co_return Out(std::unexpected(more.error()));
      if (!*more) {
        if (auto error = decoder.finish()) co_return Out(std::unexpected(std::move(*error)));
        co_return Out(std::optional<std::string>());
      }
    }
    auto fed = decoder.feed(std::string_view(buf_.data() + pos_, end_ - pos_));
    pos_ += fed.used;
    if (!fed.out) continue;
    if (!*fed.out) co_return Out(std::unexpected(std::move(fed.out->error())));
    co_return Out(std::optional<std::string>(std::move(**fed.out)));
  }
}

runtime::awaitable<void> BufferedReader::drain() {
  pos_ = end_ = 0;
  for (;;) {
    auto more = co_await fill();
    if (!more || !*more) co_return;
    pos_ = end_;
  }
}

std::string encode_lsp_frame(const json::Value& message) {
  std::string body = json::write_value(message);
  std::string frame = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  frame += body;
  return frame;
}

runtime::awaitable<Result<void>> write_lsp_frame(boost::asio::posix::stream_descriptor& writer,
                                                 const json::Value& message) {
  std::string frame = encode_lsp_frame(message);
  boost::system::error_code ec;
  auto op = boost::asio::async_write(writer, boost::asio::buffer(frame),
                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::size_t written = co_await std::move(op);
  if (ec) co_return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, ec.message()));
  if (written != frame.size())
    co_return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "write zero"));
  co_return Result<void>();
}

runtime::awaitable<std::expected<std::optional<std::string>, StreamError>> read_lsp_frame(BufferedReader& reader) {
  LspFrameDecoder decoder;
  co_return co_await reader.read_frame(decoder);
}

}  // namespace vorla::services::language
