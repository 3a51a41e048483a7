// The fake contest server's connections without TLS.
#include "support/fake_server_session_impl.hpp"

namespace vorla::test::fake_server {

// Wraps an accepted socket in a Session over a plain TCP stream, black-holes it before its
// coroutine starts so it never reads, spawns that coroutine on the io_context with any exception
// swallowed, and returns the session for later drops or scripted actions.
std::shared_ptr<Connection> start_plain_session(SessionHost& host, asio::io_context& ioc, tcp::socket sock,
                                                bool black_holed) {
    auto s = std::make_shared<Session<beast::tcp_stream>>(host, false, std::move(sock));
    if (black_holed) s->black_hole();
    asio::co_spawn(ioc, s->start(s), [](std::exception_ptr) {});
    return s;
}

}  // namespace vorla::test::fake_server
