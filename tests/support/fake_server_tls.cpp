// The fake contest server's connections over TLS.
#include "support/fake_server_session_impl.hpp"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vorla::test::fake_server {

// Builds a TLS session on the accepted socket; a black-holed session is flagged before its
// coroutine starts, so run skips the handshake and just holds the socket. The returned pointer
// shares ownership with the running coroutine.
std::shared_ptr<Connection> start_tls_session(SessionHost& host, asio::io_context& ioc, tcp::socket sock,
                                              asio::ssl::context& ssl, bool black_holed) {
    auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(host, true, std::move(sock), ssl);
    if (black_holed) s->black_hole();
    asio::co_spawn(ioc, s->start(s), [](std::exception_ptr) {});
    return s;
}

}  // namespace vorla::test::fake_server
