// Blocking Beast client: each operation runs the io_context for at most the read limit, so a
// silent server cannot hang a test.
#include "ws_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>


namespace vorla::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Implements the blocking test client. connect opens a TCP socket, optionally wraps it in TLS that
// trusts only the given CA file and checks the host name, then performs the WebSocket upgrade with
// the bearer token. send_text, read and close each start one asynchronous Beast operation and
// drive the shared io_context through Impl::run until it completes or the limit passes. Exactly
// one of Impl's plain and secure streams is set, and with_ws dispatches to it, so each operation
// is written once for both transports. json parses without exceptions and maps an unparsable
// payload to JSON null.
nlohmann::json WsFrame::json() const {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    return j.is_discarded() ? nlohmann::json(nullptr) : j;
}

struct WsTestClient::Impl {
    using Plain = websocket::stream<tcp::socket>;
    using Secure = websocket::stream<asio::ssl::stream<tcp::socket>>;

    asio::io_context ioc;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    // After a successful connect exactly one of plain and secure is non-null; socket() and with_ws
    // fall through to secure whenever plain is null, so neither may run before one is set.
    std::unique_ptr<Plain> plain;
    std::unique_ptr<Secure> secure;
    std::vector<std::string> pings;
    std::string last_error;
    std::optional<std::uint16_t> close_code;

    tcp::socket& socket() { return plain ? plain->next_layer() : secure->next_layer().next_layer(); }

    std::chrono::milliseconds limit{10000};

    // Starts one asynchronous operation and runs it to completion or to the limit.
    template <class Start>
    beast::error_code run(Start&& start) {
        beast::error_code result;
        bool done = false;
        start([&](beast::error_code ec, auto&&...) {
            result = ec;
            done = true;
        });
        // A previous run or run_for that ran out of work leaves the context stopped, and without
        // restart run_for would return at once without running the new operation.
        ioc.restart();
        ioc.run_for(limit);
        // On timeout, cancelling the socket makes the pending handler complete with an aborted
        // error, and run drains it; this is needed because the handler writes the locals result
        // and done by reference, which must not outlive this call.
        if (!done) {
            beast::error_code ignored;
            socket().cancel(ignored);
            ioc.restart();
            ioc.run();
            result = asio::error::timed_out;
        }
        return result;
    }

    template <class F>
    auto with_ws(F&& f) {
        if (plain) return f(*plain);
        return f(*secure);
    }
};

WsTestClient::WsTestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsTestClient::~WsTestClient() {
    // Closing the raw socket drops the connection without a WebSocket close handshake, and any
    // error is ignored.
    if (!impl_) return;
    beast::error_code ec;
    impl_->socket().close(ec);
}

std::unique_ptr<WsTestClient> WsTestClient::connect(const WsClientOptions& o, std::string* error,
                                                    unsigned* refused_status) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    auto fail = [&](const std::string& what) -> std::unique_ptr<WsTestClient> {
        if (error) *error = what + ": " + ec.message();
        return nullptr;
    };

    // The limit bounds the TLS and upgrade handshakes below; the TCP connect on the next line is
    // synchronous and not bound by it.
    impl->limit = o.read_limit;
    tcp::socket sock(impl->ioc);
    sock.connect(tcp::endpoint(asio::ip::make_address(o.host), o.port), ec);
    if (ec) return fail("connect");

    if (o.tls) {
        impl->ssl.set_verify_mode(asio::ssl::verify_peer);
        impl->ssl.load_verify_file(o.ca_file, ec);
        if (ec) return fail("CA file");
        impl->secure = std::make_unique<Impl::Secure>(std::move(sock), impl->ssl);
        auto& tls = impl->secure->next_layer();
        // Sets the SNI name and then requires the server certificate to match o.host.
        SSL_set_tlsext_host_name(tls.native_handle(), o.host.c_str());
        tls.set_verify_callback(asio::ssl::host_name_verification(o.host));
    } else {
        impl->plain = std::make_unique<Impl::Plain>(std::move(sock));
    }
    if (impl->secure) {
        ec = impl->run([&](auto h) { impl->secure->next_layer().async_handshake(asio::ssl::stream_base::client, h); });
        if (ec) return fail("TLS handshake");
    }

    websocket::response_type res;
    impl->with_ws([&](auto& ws) {
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            req.set(http::field::user_agent, "VORLA Contest Engine/6.0.2");
            if (!o.token.empty()) req.set(http::field::authorization, "Bearer " + o.token);
        }));
        // The raw Impl pointer stays valid because Impl owns the stream that holds this callback;
        // pings are recorded only while Beast is processing a read.
        ws.control_callback([p = impl.get()](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) p->pings.emplace_back(payload);
        });
        ec = impl->run([&](auto h) { ws.async_handshake(res, o.host + ":" + std::to_string(o.port), o.path, h); });
    });
    if (ec) {
        // On a declined upgrade, res holds the server's HTTP response, and its status is reported
        // to the caller.
        if (refused_status && ec == websocket::error::upgrade_declined) *refused_status = res.result_int();
        return fail("upgrade");
    }
    return std::unique_ptr<WsTestClient>(new WsTestClient(std::move(impl)));
}

bool WsTestClient::send_text(const std::string& text) {
    beast::error_code ec;
    impl_->with_ws([&](auto& ws) {
        ws.text(true);
        ec = impl_->run([&](auto h) { ws.async_write(asio::buffer(text), h); });
    });
    if (ec) impl_->last_error = ec.message();
    return !ec;
}

std::optional<WsFrame> WsTestClient::read() {
    beast::error_code ec;
    beast::flat_buffer buf;
    WsFrame frame;
    impl_->with_ws([&](auto& ws) {
        ec = impl_->run([&](auto h) { ws.async_read(buf, h); });
        frame.binary = ws.got_binary();
        // The close code is stored only on a clean close; any other error leaves the earlier
        // value.
        if (ec == websocket::error::closed) impl_->close_code = ws.reason().code;
    });
    if (ec) {
        impl_->last_error = ec.message();
        return std::nullopt;
    }
    frame.payload = beast::buffers_to_string(buf.data());
    return frame;
}

void WsTestClient::set_read_limit(std::chrono::milliseconds limit) { impl_->limit = limit; }

const std::vector<std::string>& WsTestClient::pings() const { return impl_->pings; }

bool WsTestClient::close(std::uint16_t code) {
    beast::error_code ec;
    impl_->with_ws([&](auto& ws) {
        // A failed close does not update last_error, unlike send_text and read.
        ec = impl_->run([&](auto h) { ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), h); });
    });
    return !ec;
}

const std::string& WsTestClient::last_error() const { return impl_->last_error; }

std::optional<std::uint16_t> WsTestClient::close_code() const { return impl_->close_code; }

}  // namespace vorla::test
