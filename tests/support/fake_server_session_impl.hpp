/*
 * Serves one connection of the fake server as a coroutine: an optional TLS handshake, then a loop
 * that parses HTTP requests, records each with the host and writes the host's reply, until a
 * WebSocket upgrade hands the stream to a frame-reading loop. Outgoing WebSocket frames go into a
 * queue that enqueue fills and a single write coroutine drains, so writes never overlap.
 * black_holed_ stops all writing and parks the session on the hold_ timer, which only drop
 * cancels; closed_ makes close_socket act once; writing_ marks a running write loop. Each
 * coroutine started here holds a shared_ptr to the session, keeping it alive while it runs.
 */
#pragma once
// A connection of the fake contest server over a given stream: HTTP requests, then perhaps the
// WebSocket. Included by fake_server_plain.cpp and fake_server_tls.cpp only.
#include "support/fake_server_session.hpp"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <type_traits>

namespace vorla::test::fake_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Completion token that hands errors back as the first tuple element instead of throwing, so every
// await below checks its own error code.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Converts byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
// Recorded header names go through this so tests can match them without regard to case.
inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Stream is beast::tcp_stream for plain connections or an SSL stream over it; run picks the
// handshake with if constexpr.
template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
public:
    using Ws = websocket::stream<Stream>;

    // The arguments construct the stream under the WebSocket layer; hold_ shares its executor.
    template <class... Args>
    Session(SessionHost& s, bool tls, Args&&... args)
        : server_(s), tls_(tls), ws_(std::forward<Args>(args)...), hold_(ws_.get_executor()) {
        // Expiring at the far future makes hold() wait for a cancel from drop rather than for a
        // time.
        hold_.expires_at(std::chrono::steady_clock::time_point::max());
    }

    // Taking self by value puts a reference in the coroutine frame, so the session lives as long
    // as the coroutine.
    static asio::awaitable<void> start(std::shared_ptr<Session> self) { co_await self->run(); }

    asio::awaitable<void> run() {
        // Black-holed before starting: no handshake and no read, the socket just stays open until
        // drop cancels hold_.
        if (black_holed_) {
            co_await hold();
            close_socket();
            co_return;
        }
        bool handshake_ok = true;
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            // A handshake cut short by black_hole's cancel reports false to the host; any other
            // failure reports true.
            auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple);
            if (ec) {
                handshake_ok = false;
                server_.note_tls_failure(!black_holed_);
            }
        }
        if (handshake_ok) co_await serve_http();
        // serve_http also returns once silenced; the connection then stays open and quiet until
        // dropped.
        if (black_holed_) co_await hold();
        close_socket();
    }

    void enqueue(SocketAction action) override {
        // Frames are dropped once the session is silenced or closed.
        if (black_holed_ || closed_) return;
        queue_.push_back(std::move(action));
        // A running loop rereads the queue after each write, so it also sends what is pushed while
        // it runs; only an idle session starts a new one.
        if (!writing_) {
            writing_ = true;
            asio::co_spawn(ws_.get_executor(), write_loop(this->shared_from_this()), [](std::exception_ptr) {});
        }
    }

    // Cancelling hold_ wakes any coroutine parked in hold(), letting run finish.
    void drop() override {
        close_socket();
        hold_.cancel();
    }

    void black_hole() override {
        // Repeated calls do nothing. Pending frames are discarded and the TCP layer's operations
        // cancelled, so a read or handshake under way completes with an error while the socket
        // stays open.
        if (black_holed_) return;
        black_holed_ = true;
        queue_.clear();
        beast::get_lowest_layer(ws_).cancel();
    }

    // ws_id_ is set from the host only after a successful accept; 0 means no WebSocket.
    bool is_websocket() const override { return ws_id_ != 0 && !closed_; }

private:
    asio::awaitable<void> hold() {
        // The error is ignored: a cancel is the expected way out.
        auto [ec] = co_await hold_.async_wait(use_tuple);
        (void)ec;
    }

    void close_socket() {
        // closed_ keeps shutdown and close to one call; their errors go into ec and are ignored,
        // since the peer may already be gone.
        if (closed_) return;
        closed_ = true;
        boost::system::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    asio::awaitable<void> sleep(Millis d) {
        // A zero or negative delay returns without suspending.
        if (d.count() <= 0) co_return;
        asio::steady_timer t(ws_.get_executor(), d);
        auto [ec] = co_await t.async_wait(use_tuple);
        (void)ec;
    }

    RecordedRequest to_record(const http::request<http::string_body>& req) const {
        RecordedRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        // The path stops at the first '?': "/a/b?x=1" gives "/a/b"; with no '?' find returns npos
        // and the whole target is kept.
        r.path = r.target.substr(0, r.target.find('?'));
        // Names are lowercased, values kept as sent, and repeated headers each keep an entry in
        // order.
        for (const auto& f : req) r.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
        r.body = req.body();
        r.tls = tls_;
        return r;
    }

    asio::awaitable<void> serve_http() {
        // The buffer outlives each request, so bytes read past the end of one request are parsed
        // as the start of the next.
        beast::flat_buffer buf;
        for (;;) {
            // The host-wide switch is checked before every request, so turning it on also silences
            // open keep-alive connections at their next request.
            if (black_holed_ || server_black_hole()) {
                black_holed_ = true;
                co_return;
            }
            // A parser serves one message only, so each request gets a fresh one.
            http::request_parser<http::string_body> parser;
            // Bodies up to 512 MiB (536870912 bytes) are accepted.
            parser.body_limit(512ull * 1024 * 1024);
            // Only the header is read first, so the host can answer before any body arrives.
            auto [ec, n] = co_await http::async_read_header(ws_.next_layer(), buf, parser, use_tuple);
            if (ec) co_return;
            // curl asks before it sends a larger body; S3 answers 100 Continue.
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> cont{http::status::continue_, 11};
                auto [wec, wn] = co_await http::async_write(ws_.next_layer(), cont, use_tuple);
                if (wec) co_return;
            }
            // Still not done after the header means a body follows (a length above zero or
            // chunked).
            if (!parser.is_done()) {
                RecordedRequest head = to_record(parser.get());
                if (auto early = server_.reply_before_body(head)) {
                    // Recorded from the header alone, with an empty body.
                    server_.record_request(head);
                    server_.log("HTTP " + head.method + " " + head.path + " -> " + std::to_string(early->status) +
                                " before the body");
                    co_await answer_before_body(*early, parser.get());
                    co_return;
                }
                auto [bec, bn] = co_await http::async_read(ws_.next_layer(), buf, parser, use_tuple);
                if (bec) co_return;
            }
            // Moves the finished message out of the parser.
            http::request<http::string_body> req = parser.release();
            RecordedRequest rec = to_record(req);
            server_.record_request(rec);
            server_.log("HTTP " + rec.method + " " + rec.path);

            // An upgrade ends the HTTP loop whatever the WebSocket outcome.
            if (websocket::is_upgrade(req)) {
                co_await serve_websocket(std::move(req), rec);
                co_return;
            }

            Plan plan;
            HttpReply reply = server_.handle_http(rec, plan);
            // The broadcast goes out before the reply's delay, so other connections get it while
            // this reply waits.
            if (!plan.to_everyone.empty()) server_.broadcast(std::move(plan.to_everyone));
            co_await sleep(reply.delay);
            // The session may have been silenced or dropped during the delay.
            if (black_holed_ || closed_) co_return;
            if (reply.drop) {
                close_socket();
                co_return;
            }
            auto res = response_to(reply, req);
            server_.log("HTTP " + rec.method + " " + rec.path + " -> " + std::to_string(reply.status));
            auto [wec, wn] = co_await http::async_write(ws_.next_layer(), res, use_tuple);
            // Ends on a write error or when the request did not ask to keep the connection.
            if (wec || !req.keep_alive()) co_return;
        }
    }

    // Headers are set after the content type, so a Content-Type in reply.headers replaces it, and
    // a repeated name keeps its last value; prepare_payload sets the length from the body.
    static http::response<http::string_body> response_to(const HttpReply& reply,
                                                         const http::request<http::string_body>& req) {
        http::response<http::string_body> res;
        res.version(req.version());
        res.result(reply.status);
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        for (const auto& [k, v] : reply.headers) res.set(k, v);
        res.body() = reply.body;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        return res;
    }

    asio::awaitable<void> answer_before_body(const HttpReply& reply, const http::request<http::string_body>& req) {
        // The reply's delay is applied here too, after the header but with the body unread.
        co_await sleep(reply.delay);
        if (black_holed_ || closed_) co_return;
        auto res = response_to(reply, req);
        auto [wec, wn] = co_await http::async_write(ws_.next_layer(), res, use_tuple);
        if (wec) co_return;
        // Then silence, the connection neither read nor closed: a client that kept sending would
        // wait for room that never comes. (Closing with the body unread would reset the
        // connection and could take the answer with it.)
        co_await hold();
    }

    bool server_black_hole() const { return server_.black_hole_on(); }

    asio::awaitable<void> serve_websocket(http::request<http::string_body> req, const RecordedRequest& rec) {
        // The host decides how this upgrade goes: refused, accepted and then dropped or closed, or
        // accepted and served.
        UpgradeBehaviour u = server_.take_upgrade(rec);
        co_await sleep(u.delay);
        if (black_holed_ || closed_) co_return;
        if (u.mode == UpgradeBehaviour::Mode::refuse) {
            http::response<http::string_body> res;
            res.version(req.version());
            res.result(u.refuse_status);
            res.set(http::field::content_type, "application/json");
            res.body() = u.refuse_body;
            // A refused upgrade ends the connection; the write's result is ignored since the
            // session closes next anyway.
            res.keep_alive(false);
            res.prepare_payload();
            server_.log("WS upgrade refused -> " + std::to_string(u.refuse_status));
            co_await http::async_write(ws_.next_layer(), res, use_tuple);
            co_return;
        }
        if (!u.headers.empty()) {
            ws_.set_option(websocket::stream_base::decorator([headers = u.headers](websocket::response_type& res) {
                // insert rather than set, so a name given twice appears twice in the handshake
                // response.
                for (const auto& [name, value] : headers) res.insert(name, value);
            }));
        }
        // Accepts with the request already read, so the handshake is not read again.
        auto [ec] = co_await ws_.async_accept(req, use_tuple);
        if (ec) co_return;
        ws_id_ = server_.note_websocket_open();
        server_.log("WS connection " + std::to_string(ws_id_) + " open");

        if (u.mode == UpgradeBehaviour::Mode::accept_then_drop) {
            // The socket closes at once with no Close frame.
            close_socket();
        } else if (u.mode == UpgradeBehaviour::Mode::accept_then_close) {
            // Queues a Close frame and keeps reading, without answering, so the peer's reply to
            // the Close is taken in.
            enqueue(SocketAction::close(u.close_code));
            co_await read_loop(false);
        } else {
            server_.run_script(this->shared_from_this(), server_.on_connect_actions());
            co_await read_loop(true);
        }
        // Reached on every accepted path, so each open note has a matching close.
        server_.note_websocket_closed();
        server_.log("WS connection " + std::to_string(ws_id_) + " closed");
    }

    // With answer false frames are still recorded but start no scripts.
    asio::awaitable<void> read_loop(bool answer) {
        for (;;) {
            if (black_holed_) {
                co_await hold();
                co_return;
            }
            beast::flat_buffer fb;
            auto [ec, n] = co_await ws_.async_read(fb, use_tuple);
            if (ec) {
                // A read cancelled by black_hole loops back into hold instead of returning, so the
                // connection counts as open until dropped.
                if (black_holed_) continue;
                co_return;
            }
            std::string payload = beast::buffers_to_string(fb.data());
            // Every frame is recorded; only an object with a string id and string type is treated
            // as a request.
            json j = server_.record_frame(ws_id_, ws_.got_binary(), payload);
            if (!answer) continue;
            if (j.is_object() && j.contains("id") && j["id"].is_string() && j.contains("type") && j["type"].is_string()) {
                server_.log("WS <- " + j["type"].get<std::string>());
                server_.run_script(this->shared_from_this(), server_.plan_request(j));
            }
        }
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) { co_await self->write_all(); }

    asio::awaitable<void> write_all() {
        // The flags are rechecked after every await, since silence or drop may come while a frame
        // is being written.
        while (!queue_.empty() && !black_holed_ && !closed_) {
            SocketAction a = std::move(queue_.front());
            queue_.pop_front();
            boost::system::error_code ec;
            switch (a.kind) {
                case SocketAction::Kind::text:
                case SocketAction::Kind::binary: {
                    // The frame kind is set per message, since one stream sends both text and
                    // binary.
                    ws_.text(a.kind == SocketAction::Kind::text);
                    auto [e, n] = co_await ws_.async_write(asio::buffer(a.payload), use_tuple);
                    ec = e;
                    break;
                }
                case SocketAction::Kind::ping: {
                    websocket::ping_data pd;
                    // The payload is cut to the 125-byte limit of a control frame.
                    pd.assign(a.payload.data(), std::min<std::size_t>(a.payload.size(), pd.max_size()));
                    auto [e] = co_await ws_.async_ping(pd, use_tuple);
                    ec = e;
                    break;
                }
                case SocketAction::Kind::close: {
                    websocket::close_reason cr(static_cast<websocket::close_code>(a.close_code));
                    // The reason is cut to what close_reason can hold; the code is cast without a
                    // range check.
                    cr.reason.assign(a.payload.data(), std::min<std::size_t>(a.payload.size(), cr.reason.max_size()));
                    auto [e] = co_await ws_.async_close(cr, use_tuple);
                    ec = e;
                    break;
                }
                case SocketAction::Kind::drop:
                    close_socket();
                    break;
                case SocketAction::Kind::silence:
                    // After what came before it has been written: the read under way is
                    // cancelled, so a Close frame that arrives later is never answered.
                    black_hole();
                    break;
            }
            // A failed write ends the loop and the rest of the queue is discarded.
            if (ec) break;
        }
        queue_.clear();
        // Cleared here so the next enqueue starts a fresh loop.
        writing_ = false;
    }

    // Held by reference: the host must outlive every session.
    SessionHost& server_;
    bool tls_;
    Ws ws_;
    asio::steady_timer hold_;
    std::deque<SocketAction> queue_;
    bool writing_ = false;
    bool black_holed_ = false;
    bool closed_ = false;
    std::size_t ws_id_ = 0;
};

}  // namespace vorla::test::fake_server
