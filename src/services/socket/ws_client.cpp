// Beast lives in this file only: it compiles slowly and nothing else needs to see it.
#include "services/socket/ws_client.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <functional>

namespace vorla::services::socket {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;
using runtime::awaitable;

// Runs `op` on the connection's strand. The caller's cancellation reaches the operation only as
// `on_cancel`, posted to that strand, so the stream is never touched from another thread.
template <class T>
awaitable<T> run_on(Strand strand, awaitable<T> op, std::function<void()> on_cancel) {
  auto cs = co_await net::this_coro::cancellation_state;
  auto slot = cs.slot();
  if (slot.is_connected() && on_cancel) {
    slot.assign([strand, on_cancel](net::cancellation_type) { net::post(strand, on_cancel); });
  }
  auto token = net::bind_cancellation_slot(net::cancellation_slot(), net::use_awaitable);
  auto spawned = net::co_spawn(strand, std::move(op), token);
  T result = co_await std::move(spawned);
  if (slot.is_connected()) slot.clear();
  co_return result;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// The handshake headers worth a debug line; cookies and anything else the server sets stay out.
constexpr std::string_view LOGGED_HANDSHAKE_HEADERS[] = {"connection", "upgrade", "sec-websocket-accept",
                                                         "sec-websocket-extensions", "sec-websocket-protocol",
                                                         "server", "date"};

bool logged_header(std::string_view name) {
  for (auto known : LOGGED_HANDSHAKE_HEADERS)
    if (beast::iequals(name, known)) return true;
  return false;
}

std::string describe_response(const websocket::response_type& res) {
  std::string headers;
  for (const auto& field : res) {
    if (!logged_header(field.name_string())) continue;
    if (!headers.empty()) headers += ", ";
    headers += fmt::format("\"{}\": \"{}\"", std::string(field.name_string()), std::string(field.value()));
  }
  return fmt::format("Response {{ status: {}, version: HTTP/{}.{}, headers: {{{}}}, body: None }}",
                     res.result_int(), res.version() / 10, res.version() % 10, headers);
}

template <class Stream>
class Connection final : public WsConnection, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... A>
  Connection(Strand strand, std::shared_ptr<net::ssl::context> tls, A&&... args)
      : strand_(strand), tls_(std::move(tls)), resolver_(strand), ws_(std::forward<A>(args)...) {}

  awaitable<std::expected<void, std::string>> write_text(std::string text) override {
    auto self = this->shared_from_this();
    std::function<void()> cancel = [self] { self->close_now(); };
    auto op = self->write_on_strand(std::move(text));
    co_return co_await run_on<std::expected<void, std::string>>(strand_, std::move(op), cancel);
  }

  awaitable<WsItem> read() override {
    auto self = this->shared_from_this();
    std::function<void()> cancel = [self] { self->close_now(); };
    auto op = self->read_on_strand();
    co_return co_await run_on<WsItem>(strand_, std::move(op), cancel);
  }

  void close() override {
    auto self = this->shared_from_this();
    net::post(strand_, [self] { self->close_gracefully(); });
  }

  const std::string& handshake_response() const override { return handshake_; }

  awaitable<std::expected<void, std::string>> connect(WsAddress address, WsHeaders headers,
                                                      WsConnectOptions options) {
    auto self = this->shared_from_this();
    std::function<void()> cancel = [self] {
      self->abandoned_ = true;
      self->resolver_.cancel();
      self->close_now();
    };
    auto op = self->connect_on_strand(std::move(address), std::move(headers), std::move(options));
    co_return co_await run_on<std::expected<void, std::string>>(strand_, std::move(op), cancel);
  }

 private:
  // On the strand. The closing handshake, bounded: the socket closes when the server has
  // answered our close frame or when the bound has passed, whichever comes first.
  void close_gracefully() {
    if (closed_) return;
    closed_ = true;
    if (!open_ || !ws_.is_open() || close_timeout_ <= std::chrono::steady_clock::duration::zero()) return close_now();
    auto self = this->shared_from_this();
    auto bound = std::make_shared<net::steady_timer>(strand_, close_timeout_);
    bound->async_wait([self](beast::error_code ec) {
      if (!ec) self->close_now();
    });
    ws_.async_close(websocket::close_code::normal, [self, bound](beast::error_code) {
      bound->cancel();
      self->close_now();
    });
  }

  // On the strand.
  void close_now() {
    closed_ = true;
    wake_reader();
    beast::error_code ec;
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest.close();
  }

  awaitable<std::expected<void, std::string>> write_on_strand(std::string text) {
    auto self = this->shared_from_this();
    if (closed_) co_return std::unexpected(std::string("connection closed"));
    beast::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(net::buffer(text), net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  awaitable<WsItem> read_on_strand() {
    auto self = this->shared_from_this();
    if (closed_) co_return WsItem{WsItem::Kind::closed_locally, {}};
    // The stream's read runs as a task of its own and wakes this one, and so does a local close:
    // a read that fails the connection (a message past the limit) while our closing handshake
    // runs can wait on that handshake inside the stream, which closing the socket does not end.
    // The wake is a post to this strand, which the thread that finished the read runs next: a
    // timer's would go through the scheduler and wake another thread.
    auto got = std::make_shared<std::optional<WsItem>>();
    net::co_spawn(strand_, stream_read(got), net::detached);
    if (!got->has_value() && !closed_) {
      auto waking = wait_read_wake();
      (void)co_await std::move(waking);
    }
    read_wake_.reset();
    // Closing: what the server still sends is not handed on.
    if (closed_ || !got->has_value()) co_return WsItem{WsItem::Kind::closed_locally, {}};
    co_return std::move(**got);
  }

  // On the strand; finished by the stream's read or a local close, whichever comes first.
  awaitable<bool> wait_read_wake() {
    return runtime::detail::park<bool>(
        net::use_awaitable, [this](runtime::detail::WaiterPtr<bool> w) { read_wake_ = std::move(w); },
        [](const runtime::detail::WaiterPtr<bool>&) { return false; }, nullptr);
  }

  // On the strand.
  void wake_reader() {
    if (auto w = std::move(read_wake_)) w->finish({}, true);
  }

  awaitable<void> stream_read(std::shared_ptr<std::optional<WsItem>> got) {
    auto self = this->shared_from_this();
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await ws_.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    if (ec == websocket::error::closed) {
      *got = WsItem{WsItem::Kind::closed_by_server, {}};
    } else if (ec == beast::error::timeout) {
      *got = WsItem{WsItem::Kind::error, "no answer to keep-alive ping"};
    } else if (ec) {
      *got = WsItem{WsItem::Kind::error, ec.message()};
    } else {
      auto kind = ws_.got_text() ? WsItem::Kind::text : WsItem::Kind::binary;
      *got = WsItem{kind, beast::buffers_to_string(buffer.data())};
    }
    wake_reader();
  }

  awaitable<std::expected<void, std::string>> connect_on_strand(WsAddress address, WsHeaders headers,
                                                                WsConnectOptions options) {
    auto self = this->shared_from_this();
    // One limit over resolve, TCP, TLS and the handshake.
    net::steady_timer watchdog(strand_, options.connect_timeout);
    watchdog.async_wait([self](beast::error_code ec) {
      if (ec) return;
      self->timed_out_ = true;
      self->resolver_.cancel();
      self->close_now();
    });
    auto result = co_await attempt(address, std::move(headers), options);
    watchdog.cancel();
    if (!result) {
      if (timed_out_) co_return std::unexpected(std::string("connection attempt timed out"));
      if (abandoned_) co_return std::unexpected(std::string("connection attempt abandoned"));
    }
    co_return result;
  }

  awaitable<std::expected<void, std::string>> attempt(const WsAddress& address, WsHeaders headers,
                                                      const WsConnectOptions& options) {
    beast::error_code ec;
    auto endpoints = co_await resolver_.async_resolve(address.host, address.port,
                                                      net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    if (closed_) co_return std::unexpected(std::string("connection closed"));
    co_await beast::get_lowest_layer(ws_).async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    // Requests are small frames answered one by one: none may wait for a delayed acknowledgement.
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    if (ec) co_return std::unexpected(ec.message());

    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      auto& tls = ws_.next_layer();
      // SNI names a host, never an address.
      if (!is_ip_literal(address.host) && !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
        co_return std::unexpected(std::string("cannot set the TLS server name"));
      tls.set_verify_mode(net::ssl::verify_peer);
      tls.set_verify_callback(net::ssl::host_name_verification(address.host));
      co_await tls.async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return std::unexpected(ec.message());
    }

    // From here the WebSocket's own limits apply: the handshake's, then the idle probe.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.connect_timeout;
    limits.idle_timeout = options.idle_timeout;
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
    ws_.read_message_max(options.max_message_bytes);

    std::string host_header = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    ws_.set_option(websocket::stream_base::decorator([host_header, headers](websocket::request_type& req) {
      std::string key(req[http::field::sec_websocket_key]);
      for (auto f : {http::field::host, http::field::upgrade, http::field::connection,
                     http::field::sec_websocket_key, http::field::sec_websocket_version, http::field::user_agent})
        req.erase(f);
      req.set(http::field::host, host_header);
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
      req.set(http::field::sec_websocket_version, "13");
      req.set(http::field::sec_websocket_key, key);
      for (const auto& [name, value] : headers) req.insert(name, value);
    }));

    websocket::response_type response;
    co_await ws_.async_handshake(response, host_header, address.target,
                                 net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (ec == websocket::error::upgrade_declined)
        co_return std::unexpected(fmt::format("{} (HTTP {})", ec.message(), response.result_int()));
      co_return std::unexpected(ec.message());
    }
    if (closed_) co_return std::unexpected(std::string("connection closed"));
    handshake_ = describe_response(response);
    ws_.text(true);
    close_timeout_ = options.close_timeout;
    open_ = true;
    co_return std::expected<void, std::string>();
  }

  Strand strand_;
  std::shared_ptr<net::ssl::context> tls_;  // outlives the stream that uses it
  tcp::resolver resolver_;
  websocket::stream<Stream> ws_;
  std::string handshake_;
  bool closed_ = false;  // on the strand: closing or closed
  // On the strand: wakes the read in progress, if any.
  runtime::detail::WaiterPtr<bool> read_wake_;
  bool open_ = false;    // on the strand: the opening handshake succeeded
  std::chrono::steady_clock::duration close_timeout_{};
  bool timed_out_ = false;
  bool abandoned_ = false;
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

std::expected<std::shared_ptr<net::ssl::context>, std::string> make_tls_context(const WsConnectOptions& options) {
  try {
    auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths();
    if (options.ca_file) ctx->load_verify_file(*options.ca_file);
    ctx->set_verify_mode(net::ssl::verify_peer);
    return ctx;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

awaitable<std::expected<std::shared_ptr<WsConnection>, std::string>> ws_connect(runtime::Executor executor,
                                                                              WsAddress address, WsHeaders headers,
                                                                              WsConnectOptions options) {
  auto strand = net::make_strand(executor);
  if (address.tls) {
    auto ctx = make_tls_context(options);
    if (!ctx) co_return std::unexpected(std::move(ctx.error()));
    auto conn = std::make_shared<TlsConnection>(strand, *ctx, strand, **ctx);
    auto r = co_await conn->connect(std::move(address), std::move(headers), std::move(options));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::shared_ptr<WsConnection>(conn);
  }
  auto conn = std::make_shared<PlainConnection>(strand, nullptr, strand);
  auto r = co_await conn->connect(std::move(address), std::move(headers), std::move(options));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::shared_ptr<WsConnection>(conn);
}

}  // namespace vorla::services::socket
