#pragma once
// One connection of the fake contest server, as the server sees it, and what a connection asks
// of the server. The connections (Beast's HTTP and WebSocket code, plain and over TLS) are built
// in files of their own, fake_server_plain.cpp and fake_server_tls.cpp: each is as heavy to
// compile as the rest of the server, and apart they build side by side.
#include "support/fake_contest_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorla::test::fake_server {

struct Connection {
    virtual ~Connection() = default;
    virtual void enqueue(SocketAction action) = 0;  // io thread only
    virtual void drop() = 0;
    virtual void black_hole() = 0;
    virtual bool is_websocket() const = 0;
};

// What the server does after a request or an HTTP call, besides its answer.
struct Plan {
    std::vector<SocketAction> to_sender;      // on the connection that sent the request
    std::vector<SocketAction> to_everyone;    // on every open WebSocket
};

// The server's side of a connection. Called on the io thread.
class SessionHost {
public:
    virtual void log(const std::string& line) const = 0;
    virtual void record_request(RecordedRequest r) = 0;
    virtual nlohmann::json record_frame(std::size_t conn, bool binary, std::string payload) = 0;
    virtual std::optional<HttpReply> reply_before_body(const RecordedRequest& r) = 0;
    virtual HttpReply handle_http(const RecordedRequest& r, Plan& plan) = 0;
    virtual void broadcast(std::vector<SocketAction> actions) = 0;
    virtual UpgradeBehaviour take_upgrade(const RecordedRequest& r) = 0;
    virtual std::vector<SocketAction> on_connect_actions() = 0;
    virtual void run_script(std::shared_ptr<Connection> conn, std::vector<SocketAction> actions) = 0;
    virtual std::vector<SocketAction> plan_request(const nlohmann::json& req) = 0;
    // Counted under the server's lock; each wakes the waiting tests.
    virtual void note_tls_failure(bool count) = 0;
    virtual std::size_t note_websocket_open() = 0;  // the connection's number
    virtual void note_websocket_closed() = 0;
    virtual bool black_hole_on() const = 0;

protected:
    ~SessionHost() = default;
};

// Starts serving an accepted socket; a black-holed connection reads and answers nothing.
std::shared_ptr<Connection> start_plain_session(SessionHost& host, boost::asio::io_context& ioc,
                                                boost::asio::ip::tcp::socket sock, bool black_holed);
std::shared_ptr<Connection> start_tls_session(SessionHost& host, boost::asio::io_context& ioc,
                                              boost::asio::ip::tcp::socket sock, boost::asio::ssl::context& ssl,
                                              bool black_holed);

}  // namespace vorla::test::fake_server
