// The fake contest server: listener, HTTP routes, storage sink and the WebSocket's scripts, all on
// one io_context thread (its connections: fake_server_session.hpp). Shared state lives under one
// mutex so that tests may script and inspect from their own thread.
#include "support/fake_contest_server.hpp"
#include "support/fake_server_session.hpp"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace vorla::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Awaiting with this token yields an (error_code, result) tuple instead of throwing, so
// accept_loop and script_coro inspect failures themselves.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------- small value helpers

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Linear scan with an exact, case-sensitive comparison, and the first match wins. Lookups in
    // this file ask for "authorization" in lowercase, so they only succeed when the recorded
    // header name is lowercase too.
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

// Returns an empty string when the frame is not a JSON object or "type" is absent or not a string.
// record_frame stores null for payloads that fail to parse, so those frames also give an empty
// type.
std::string RecordedFrame::type() const {
    if (json.is_object() && json.contains("type") && json["type"].is_string()) return json["type"].get<std::string>();
    return {};
}

// Same rule as type(). wait_for_request_frame relies on a non-empty id to tell client requests
// apart from other frames.
std::string RecordedFrame::id() const {
    if (json.is_object() && json.contains("id") && json["id"].is_string()) return json["id"].get<std::string>();
    return {};
}

// Every factory except close fills the code slot with 1000. Only text and binary frames take a
// delay.
SocketAction SocketAction::text_frame(std::string s, Millis delay) {
    return {Kind::text, std::move(s), 1000, delay};
}
SocketAction SocketAction::json_frame(const json& j, Millis delay) { return text_frame(j.dump(), delay); }
SocketAction SocketAction::binary_frame(std::string s, Millis delay) {
    return {Kind::binary, std::move(s), 1000, delay};
}
// Ping, close, drop and silence always have zero delay, so run_script enqueues them at once, ahead
// of any delayed frames from the same script.
SocketAction SocketAction::ping(std::string payload) { return {Kind::ping, std::move(payload), 1000, Millis{0}}; }
SocketAction SocketAction::close(std::uint16_t code, std::string reason) {
    return {Kind::close, std::move(reason), code, Millis{0}};
}
SocketAction SocketAction::drop_connection() { return {Kind::drop, {}, 1000, Millis{0}}; }
SocketAction SocketAction::silence() { return {Kind::silence, {}, 1000, Millis{0}}; }

// Builds an ERROR frame that echoes the request id, carries the code under "message" and always
// has an "args" array. plan_request may strip "args" afterwards.
json FakeContestServer::error_answer(const std::string& id, const std::string& code,
                                     const std::vector<std::string>& args) {
    return json{{"id", id}, {"type", "ERROR"}, {"message", code}, {"args", args}};
}

namespace {

json message_body(const std::string& code) { return json{{"message", code}}; }

HttpReply json_reply(unsigned status, const json& body) { return HttpReply{status, body.dump()}; }

bool path_matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// Each thread seeds its own generator once and keeps it. Every character is rng() % 16 mapped to a
// lowercase hex digit, and nothing checks the result for uniqueness. It is used for session tokens
// and storage signatures.
std::string random_hex(std::size_t n) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(digits[rng() % 16]);
    return s;
}

// A fixed reply or a handler for one method and path pattern. Overrides are kept newest-first, and
// handle_http uses the first one that matches.
struct RouteOverride {
    std::string method;
    std::string path;
    std::optional<HttpReply> reply;
    std::function<HttpReply(const RecordedRequest&)> handler;
    // -1 means unlimited. A positive count is decremented on each answer and the entry is erased
    // when it reaches zero: with times = 2, the first answer leaves 1 and the second erases it.
    // Zero is never decremented, so it also never expires.
    int times = -1;
};

// When both are set, plan_request uses the handler. A handler script is never consumed. A
// behaviour script expires by its own times count.
struct SocketScript {
    std::optional<RequestBehaviour> behaviour;
    RequestHandler handler;
};

}  // namespace

// ---------------------------------------------------------------- connections

using fake_server::Connection;
using fake_server::Plan;

// Implements the SessionHost callbacks that sessions call from the io thread. The fields above the
// mutex are set in start() or touched only on the io thread; those below m are shared with test
// threads.
struct FakeContestServer::Impl final : fake_server::SessionHost {
    Options opt;
    // Held by pointer so shutdown can destroy it, and with it every coroutine still suspended on
    // it.
    std::unique_ptr<asio::io_context> ioc;
    // Keeps ioc->run() from returning while nothing is pending, for example after stop_listening
    // closes the acceptor.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::ssl::context> ssl;
    std::optional<tcp::acceptor> acceptor;
    // The port the socket actually bound to, read back after bind. start_listening rebinds this
    // same port.
    std::uint16_t bound_port = 0;
    std::thread thread;

    // io thread only
    std::list<std::weak_ptr<Connection>> connections;

    // Guards every field below. Each change that a test may wait for is followed by
    // cv.notify_all().
    mutable std::mutex m;
    mutable std::condition_variable cv;
    ContestData data;
    std::set<std::string> tokens;
    // The fake clock reads clock_base plus the steady time elapsed since clock_set_at: set_time(T)
    // followed by a 5 s wait makes now() return T + 5 s.
    Clock::time_point clock_base;
    std::chrono::steady_clock::time_point clock_set_at;
    std::vector<RouteOverride> overrides;
    std::map<std::string, std::size_t> routes_taken;  // "METHOD /path" -> requests given their answer
    std::map<std::string, Millis> default_delays;  // "METHOD /path" -> before the default answer
    std::map<std::string, SocketScript> scripts;
    UpgradeBehaviour upgrade;
    // When set, it replaces the default lists entirely. An empty vector means nothing is pushed on
    // connect.
    std::optional<std::vector<SocketAction>> push_on_connect;
    // Read at accept time and handed to each new session. set_black_hole also applies it to
    // sessions that already exist.
    bool black_hole = false;
    std::vector<RecordedRequest> requests;
    std::vector<RecordedFrame> frames;
    // Counts every WebSocket ever opened, and its value serves as that connection's 1-based
    // number. ws_open counts the ones still open.
    std::size_t ws_accepted = 0;
    std::size_t ws_open = 0;
    std::size_t tls_failures = 0;
    std::size_t tcp_accepted = 0;
    // File id to the last body PUT for it. A repeated upload overwrites the earlier body.
    std::map<std::string, std::string> uploads;
    std::map<std::string, json> pending_files;  // fileId -> {submissionId, problemId, name}
    // One counter serves every id prefix, so ids stay distinct across kinds, for example
    // "submission-<tag>5" followed by "case-<tag>6".
    std::uint64_t counter = 0;

    // The fake clock starts at the real current time and advances with the steady clock.
    explicit Impl(Options o, ContestData d) : opt(std::move(o)), data(std::move(d)) {
        clock_base = Clock::now();
        clock_set_at = std::chrono::steady_clock::now();
    }

    // Safe to call after the owner's destructor has already shut down, because shutdown returns at
    // once once ioc has been reset.
    ~Impl() { shutdown(); }

    bool tls() const { return opt.tls != TlsMode::none; }

    void log(const std::string& line) const override {
        if (opt.log) opt.log(line);
    }

    // Callers must hold m, since set_time changes both clock fields under it.
    Clock::time_point now_locked() const {
        return clock_base + std::chrono::duration_cast<Clock::duration>(std::chrono::steady_clock::now() - clock_set_at);
    }

    // Produces prefix + "-" + id_tag + the next counter value. It mutates counter, so m must be
    // held.
    std::string next_id(const char* prefix) {
        return std::string(prefix) + "-" + opt.id_tag + std::to_string(++counter);
    }

    // Each call appends a fresh random signature, so two calls for the same file give different
    // URLs with the same /storage/ path.
    std::string storage_url(const std::string& file_id) const {
        return std::string(tls() ? "https" : "http") + "://" + opt.host + ":" + std::to_string(bound_port) +
               "/storage/" + file_id + "?X-Signature=" + random_hex(16);
    }

    // ---- lifecycle

    void start() {
        // The PKI is created only when the options did not provide one. ca_signed selects the
        // server certificate, self_signed the self-signed one, and every other TLS mode the
        // wrong-host one. This must run before listen, because accept_loop dereferences ssl for
        // each TLS connection.
        if (tls()) {
            if (!opt.pki) opt.pki = TestPki::create();
            ssl.emplace(asio::ssl::context::tls_server);
            const CertifiedKey& ck = opt.tls == TlsMode::ca_signed     ? opt.pki->server()
                                     : opt.tls == TlsMode::self_signed ? opt.pki->self_signed()
                                                                       : opt.pki->wrong_host();
            ssl->use_certificate_chain(asio::buffer(ck.certificate_pem));
            ssl->use_private_key(asio::buffer(ck.private_key_pem), asio::ssl::context::pem);
        }
        // A concurrency hint of 1 matches the single io thread. The work guard exists before the
        // thread starts, so run() does not return straight away.
        ioc = std::make_unique<asio::io_context>(1);
        work.emplace(ioc->get_executor());
        acceptor.emplace(*ioc);
        // Binds before the thread starts, so bound_port is already valid when the constructor
        // returns. The accept coroutine spawned here begins running once run() starts.
        listen(opt.port);
        thread = std::thread([this] { ioc->run(); });
    }

    // reuse_address lets start_listening bind the same port again after stop_listening. These
    // calls throw boost::system::system_error on failure. Each call spawns a fresh accept_loop,
    // and the previous loop ends when its acceptor is closed.
    void listen(std::uint16_t port) {
        tcp::endpoint ep(asio::ip::make_address(opt.host), port);
        acceptor->open(ep.protocol());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(ep);
        acceptor->listen();
        bound_port = acceptor->local_endpoint().port();
        asio::co_spawn(*ioc, accept_loop(), [](std::exception_ptr) {});
    }

    // Closing the acceptor and dropping connections happens on the io thread, because connections
    // may only be touched there. Only then are the work guard released, the context stopped and
    // the thread joined.
    void shutdown() {
        if (!ioc) return;
        // If start threw before the thread existed, only the members are reset.
        if (thread.joinable()) {
            run_on_io([this] {
                boost::system::error_code ec;
                acceptor->close(ec);
                drop_all();
            });
            work.reset();
            ioc->stop();
            thread.join();
        }
        acceptor.reset();
        ioc.reset();  // destroys whatever coroutines were still suspended
    }

    // Runs fn on the server thread and waits for it (or runs it inline when already there).
    void run_on_io(std::function<void()> fn) {
        if (ioc->get_executor().running_in_this_thread()) {
            fn();
            return;
        }
        std::promise<void> done;
        auto fut = done.get_future();
        // Capturing by reference is valid because this function blocks until the lambda has
        // finished.
        asio::post(*ioc, [&] {
            fn();
            done.set_value();
        });
        fut.wait();
    }

    // io thread only. It drops every live connection and forgets all of them, including expired
    // entries.
    void drop_all() {
        for (auto& w : connections)
            if (auto c = w.lock()) c->drop();
        connections.clear();
    }

    template <class F>
    void for_each_websocket(F&& f) {
        // Prunes expired entries while iterating, and calls f only for connections that have
        // completed the WebSocket upgrade.
        for (auto it = connections.begin(); it != connections.end();) {
            if (auto c = it->lock()) {
                if (c->is_websocket()) f(c);
                ++it;
            } else {
                it = connections.erase(it);
            }
        }
    }

    void broadcast(std::vector<SocketAction> actions) override;
    void run_script(std::shared_ptr<Connection> conn, std::vector<SocketAction> actions) override;
    asio::awaitable<void> script_coro(std::weak_ptr<Connection> conn, std::vector<SocketAction> actions);
    asio::awaitable<void> accept_loop();

    // ---- records

    void note_tls_failure(bool count) override {
        if (count) {
            std::lock_guard lk(m);
            ++tls_failures;
        }
        cv.notify_all();
    }

    // The returned number is 1-based and grows by one for each upgraded connection.
    std::size_t note_websocket_open() override {
        std::size_t id;
        {
            std::lock_guard lk(m);
            id = ++ws_accepted;
            ++ws_open;
        }
        cv.notify_all();
        return id;
    }

    // Each call must follow a matching note_websocket_open, since ws_open is unsigned.
    void note_websocket_closed() override {
        {
            std::lock_guard lk(m);
            --ws_open;
        }
        cv.notify_all();
    }

    bool black_hole_on() const override {
        std::lock_guard lk(m);
        return black_hole;
    }

    void record_request(RecordedRequest r) override {
        // The receive time is stamped here, on the io thread, with the steady clock.
        r.received_at = std::chrono::steady_clock::now();
        {
            std::lock_guard lk(m);
            requests.push_back(std::move(r));
        }
        cv.notify_all();
    }

    json record_frame(std::size_t conn, bool binary, std::string payload) override {
        RecordedFrame f;
        f.connection = conn;
        f.binary = binary;
        f.payload = std::move(payload);
        // Parses without throwing. A payload that is not JSON, binary ones included, is stored as
        // null rather than as a discarded value.
        f.json = json::parse(f.payload, nullptr, false);
        if (f.json.is_discarded()) f.json = nullptr;
        // The copy is returned so the session can act on the parsed frame without taking m.
        json copy = f.json;
        {
            std::lock_guard lk(m);
            frames.push_back(std::move(f));
        }
        cv.notify_all();
        return copy;
    }

    // The predicate is evaluated with m held, which lets the public wait_* predicates read guarded
    // fields directly. It returns the predicate's last result, so a timeout yields false.
    template <class Pred>
    bool wait(Millis timeout, Pred pred) const {
        std::unique_lock lk(m);
        return cv.wait_for(lk, timeout, pred);
    }

    // ---- HTTP

    bool authorized_locked(const RecordedRequest& r) const {
        // With require_auth off, every request passes. Otherwise the header must start with
        // exactly "Bearer " (7 characters, case-sensitive) and the rest must be a token in the
        // set: "Bearer token-ab" checks "token-ab".
        if (!opt.require_auth) return true;
        auto h = r.header("authorization");
        if (!h || h->rfind("Bearer ", 0) != 0) return false;
        return tokens.count(h->substr(7)) > 0;
    }

    // Returns empty when there is no header or no Bearer prefix. The DELETE route then tries to
    // erase the empty string.
    std::string bearer(const RecordedRequest& r) const {
        auto h = r.header("authorization");
        if (!h || h->rfind("Bearer ", 0) != 0) return {};
        return h->substr(7);
    }

    // An override that answers on the header alone, if one matches.
    std::optional<HttpReply> reply_before_body(const RecordedRequest& r) override {
        std::lock_guard lk(m);
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            if (it->method != r.method || !path_matches(it->path, r.path)) continue;
            if (!it->reply || !it->reply->before_body) return std::nullopt;
            HttpReply reply = *it->reply;
            // Erasing invalidates it, but the loop returns immediately afterwards.
            if (it->times > 0 && --it->times == 0) overrides.erase(it);
            ++routes_taken[r.method + " " + r.path];
            cv.notify_all();
            return reply;
        }
        return std::nullopt;
    }

    // Answers an HTTP request; fills `plan` with the pushes it causes.
    HttpReply handle_http(const RecordedRequest& r, Plan& plan) override {
        std::function<HttpReply(const RecordedRequest&)> handler;
        {
            std::lock_guard lk(m);
            // Counted as the answer is chosen: a test that waits for it may script the next one.
            ++routes_taken[r.method + " " + r.path];
            cv.notify_all();
            for (auto it = overrides.begin(); it != overrides.end(); ++it) {
                if (it->method != r.method || !path_matches(it->path, r.path)) continue;
                if (it->handler) {
                    // The handler is copied and called after the lock is released, because a
                    // handler that calls server methods would otherwise deadlock on the
                    // non-recursive m.
                    handler = it->handler;
                    break;
                }
                HttpReply reply = *it->reply;
                if (it->times > 0 && --it->times == 0) overrides.erase(it);
                // A fixed reply on a storage path still records the uploaded body, so uploaded()
                // and wait_for_upload see it.
                if (r.path.rfind("/storage/", 0) == 0) store_upload_locked(r);
                return reply;
            }
        }
        if (handler) return handler(r);

        std::lock_guard lk(m);
        HttpReply reply = default_http_locked(r, plan);
        if (auto d = default_delays.find(r.method + " " + r.path); d != default_delays.end()) reply.delay = d->second;
        return reply;
    }

    // The file id is everything after "/storage/" in the recorded path. Caller holds m.
    void store_upload_locked(const RecordedRequest& r) {
        std::string id = r.path.substr(std::string("/storage/").size());
        uploads[id] = r.body;
        cv.notify_all();
    }

    // Caller holds m. The built-in REST routes are matched by exact path and method. A known path
    // with any other method falls through to the final 404.
    HttpReply default_http_locked(const RecordedRequest& r, Plan& plan) {
        const std::string& p = r.path;
        if (p == "/api/session" && r.method == "PUT") {
            json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("password") ||
                !body["password"].is_string())
                return json_reply(400, message_body("BAD_REQUEST"));
            // Both the JSON id and password must equal the contest's credentials, otherwise the
            // answer is 401.
            if (body["id"] != data.candidate_id || body["password"] != data.password)
                return json_reply(401, message_body("UNAUTHORIZED"));
            // Every login issues a new token, and earlier tokens stay valid. on_tokens_changed
            // runs with m held and receives the whole set, so it must not call back into this
            // server.
            std::string token = "token-" + random_hex(32);
            tokens.insert(token);
            if (opt.on_tokens_changed) opt.on_tokens_changed(tokens);
            return json_reply(200, json{{"token", token}});
        }
        if (p == "/api/session" && r.method == "DELETE") {
            // Logout answers 200 even for an unknown or missing token. The callback fires only
            // when a token was actually removed.
            if (tokens.erase(bearer(r)) > 0 && opt.on_tokens_changed) opt.on_tokens_changed(tokens);
            return HttpReply{200, "", "text/plain"};
        }
        // Reports the fake clock as RFC 3339 text, so set_time affects this route.
        if (p == "/api/time" && r.method == "GET") return json_reply(200, json{{"time", rfc3339(now_locked())}});
        // Matches only the path with its trailing slash.
        if (p == "/api/" && r.method == "GET") return json_reply(200, data.contest_list());
        if (p == "/api/user" && r.method == "GET") {
            if (!authorized_locked(r)) return json_reply(401, message_body("UNAUTHORIZED"));
            return json_reply(200, data.user_record());
        }
        if (p == "/api/user/certificate" && r.method == "PUT") {
            if (!authorized_locked(r)) return json_reply(401, message_body("UNAUTHORIZED"));
            json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("extension") ||
                !body["extension"].is_string())
                return json_reply(400, message_body("BAD_REQUEST"));
            std::string file_id = body["id"];
            // The answer below is built after this flag changes, so it already shows the candidate
            // as verified.
            if (opt.verify_on_certificate) data.verified = true;
            // Queued for every open WebSocket through plan.to_everyone, not just the caller's,
            // with a freshly signed storage URL.
            if (opt.auto_upload_endpoint)
                plan.to_everyone.push_back(SocketAction::json_frame(
                    json{{"type", "FILE_UPLOAD_ENDPOINT"}, {"fileId", file_id}, {"url", storage_url(file_id)}}));
            return json_reply(200, data.user_record());
        }
        // Storage uploads are accepted without an authorization check.
        if (p.rfind("/storage/", 0) == 0 && r.method == "PUT") {
            store_upload_locked(r);
            return HttpReply{200, "", "text/plain"};
        }
        return json_reply(404, message_body("NOT_FOUND"));
    }

    // ---- WebSocket

    // Decides how to answer an upgrade request.
    UpgradeBehaviour take_upgrade(const RecordedRequest& r) override {
        std::lock_guard lk(m);
        UpgradeBehaviour u = upgrade;
        if (upgrade.times > 0 && --upgrade.times == 0) upgrade = UpgradeBehaviour{};
        if (u.mode != UpgradeBehaviour::Mode::refuse) {
            if (r.path != "/api/contest") {
                u.mode = UpgradeBehaviour::Mode::refuse;
                u.refuse_status = 404;
                u.refuse_body = message_body("NOT_FOUND").dump();
            } else if (!authorized_locked(r)) {
                u.mode = UpgradeBehaviour::Mode::refuse;
                u.refuse_status = 401;
                u.refuse_body = message_body("UNAUTHORIZED").dump();
            }
        }
        return u;
    }

    // An explicit push_on_connect list wins, even when empty. Otherwise the three list frames are
    // sent only when the option is on, all without delay.
    std::vector<SocketAction> on_connect_actions() override {
        std::lock_guard lk(m);
        if (push_on_connect) return *push_on_connect;
        if (!opt.push_lists_on_connect) return {};
        return {SocketAction::json_frame(json{{"type", "PROBLEMS"}, {"problems", data.problems}}),
                SocketAction::json_frame(json{{"type", "SUBMISSIONS"}, {"submissions", data.submissions}}),
                SocketAction::json_frame(json{{"type", "TEST_CODES"}, {"testCodes", data.test_codes}})};
    }

    static json ack(const std::string& id) { return json{{"type", "REQUEST_ACK"}, {"requestId", id}}; }

    // Caller holds m. A new CHOICE, TEXT or FILE entry replaces the first one with the same
    // problemId and type. CODE entries are always appended: two TEXT answers for p1 leave one
    // entry, while two code submissions leave two.
    void replace_submission_locked(json s) {
        auto& list = data.submissions;
        for (auto& e : list) {
            if (e["problemId"] == s["problemId"] && e["type"] == s["type"] && s["type"] != "CODE") {
                e = std::move(s);
                return;
            }
        }
        list.push_back(std::move(s));
    }

    // Five frames, each delayed by judge_step after the previous frame, because script_coro waits
    // before each one. With a 100 ms step, FINISHED arrives 500 ms after the frame before the
    // first.
    std::vector<SocketAction> judge_progress_locked() const {
        std::vector<SocketAction> out;
        const std::pair<const char*, double> steps[] = {
            {"COMPILING", 0.0}, {"PREPARING_TESTS", 0.0}, {"RUNNING_TESTS", 0.5}, {"RUNNING_TESTS", 1.0}, {"FINISHED", 1.0}};
        for (auto& [status, progress] : steps)
            out.push_back(SocketAction::json_frame(
                json{{"type", "JUDGE_PROGRESS"}, {"status", status}, {"progress", progress}}, opt.judge_step));
        return out;
    }

    // The default answer of a request; `mid` goes out between the acknowledgement and the answer,
    // `after` once the answer is out.
    json default_answer_locked(const json& req, std::vector<SocketAction>& mid, std::vector<SocketAction>& after) {
        const std::string id = req.value("id", "");
        const std::string type = req.value("type", "");
        json ans{{"id", id}, {"type", type}};
        // Yields an empty string when the key is missing or its value is not a string.
        auto text = [&](const char* key) -> std::string {
            auto it = req.find(key);
            return it != req.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string created = rfc3339(now_locked());

        if (type == "EXIT") {
            data.exited = true;
        } else if (type == "SUBMIT_CODE") {
            std::string sid = next_id("submission");
            std::string source = text("source");
            // Only space, tab, CR and LF count as blank, so an empty source is also treated as a
            // compile error.
            bool empty = source.find_first_not_of(" \t\r\n") == std::string::npos;
            unsigned score = 0;
            json groups = json::array();
            // A source that is not blank earns the problem's full score, and there is one group
            // per subtask score. If no problem has the given id, the score is 0 and groups stays
            // empty.
            for (const auto& p : data.problems) {
                if (p.value("id", "") != text("problemId")) continue;
                if (!empty) score = p.value("score", 0u);
                for (std::size_t i = 0; i < p.value("subtaskScores", json::array()).size(); ++i)
                    groups.push_back(empty ? "COMPILATION_ERROR" : "ACCEPTED");
            }
            data.submissions.push_back(json{{"type", "CODE"},
                                            {"id", sid},
                                            {"problemId", text("problemId")},
                                            {"createdAt", created},
                                            {"overall", empty ? "COMPILATION_ERROR" : "ACCEPTED"},
                                            {"score", score}});
            data.code_submission_infos[sid] =
                json{{"language", text("language")},
                     {"source", source},
                     {"groups", groups},
                     {"error", empty ? json("main.cpp:1:1: error: expected unqualified-id") : json(nullptr)}};
            ans["submissionId"] = sid;
            // Progress frames go between the acknowledgement and the answer. After the answer
            // comes the full submissions list, which already contains the new entry.
            if (opt.simulate_judge) {
                // As a judge does: its progress while the request waits, the verdict with the answer.
                mid = judge_progress_locked();
                after.push_back(SocketAction::json_frame(json{{"type", "SUBMISSIONS"}, {"submissions", data.submissions}}));
            }
        } else if (type == "SUBMIT_FILE") {
            std::string sid = next_id("submission");
            json file = req.value("file", json::object());
            std::string file_id = file.is_object() ? file.value("id", "") : "";
            // Keyed by the file id, which is empty when the request has none. A second request for
            // the same id overwrites the first. The submission stays out of the list until
            // UPLOAD_FINISHED.
            pending_files[file_id] = json{{"submissionId", sid},
                                          {"problemId", text("problemId")},
                                          {"name", file.is_object() ? file.value("name", "") : ""}};
            // Placed in mid, so only the requesting connection gets the endpoint, after the
            // acknowledgement and before the answer.
            if (opt.auto_upload_endpoint)
                mid.push_back(SocketAction::json_frame(
                    json{{"type", "FILE_UPLOAD_ENDPOINT"}, {"fileId", file_id}, {"url", storage_url(file_id)}}));
            ans["submissionId"] = sid;
        } else if (type == "SUBMIT_ANSWER") {
            json answers = req.value("answers", json::object());
            if (answers.is_object()) {
                // Each key becomes one submission: {"p1": 2, "p2": "x"} yields a CHOICE for p1
                // with choice 2 and a TEXT for p2 with text "x". A value that is neither a number
                // nor a string is stored as its JSON text. A non-object "answers" changes nothing
                // but is still answered.
                for (auto& [pid, value] : answers.items()) {
                    json s{{"type", value.is_number() ? "CHOICE" : "TEXT"},
                           {"id", next_id("submission")},
                           {"problemId", pid},
                           {"createdAt", created}};
                    if (value.is_number()) s["choice"] = value;
                    else s["text"] = value.is_string() ? value.get<std::string>() : value.dump();
                    replace_submission_locked(std::move(s));
                }
            }
            if (opt.simulate_judge)
                after.push_back(SocketAction::json_frame(json{{"type", "SUBMISSIONS"}, {"submissions", data.submissions}}));
        } else if (type == "SEND_CHAT" || type == "SEND_PROCESS") {
            // acknowledged and answered, nothing kept
        } else if (type == "UPLOAD_FINISHED") {
            // An unknown file id is answered normally and changes nothing. The size is that of the
            // stored upload, or 0 when nothing was PUT for the id.
            std::string file_id = text("fileId");
            auto it = pending_files.find(file_id);
            if (it != pending_files.end()) {
                auto up = uploads.find(file_id);
                std::uint64_t size = up != uploads.end() ? up->second.size() : 0;
                replace_submission_locked(json{{"type", "FILE"},
                                               {"id", it->second["submissionId"]},
                                               {"problemId", it->second["problemId"]},
                                               {"createdAt", created},
                                               {"file", json{{"name", it->second["name"]}, {"size", size}}}});
                pending_files.erase(it);
                if (opt.simulate_judge)
                    after.push_back(
                        SocketAction::json_frame(json{{"type", "SUBMISSIONS"}, {"submissions", data.submissions}}));
            }
        } else if (type == "TEST_CODE") {
            std::string tid = next_id("test");
            json cases = json::array();
            json in = req.value("testCases", json::array());
            if (in.is_array()) {
                // Every case passes with its output equal to its target and fixed time and memory.
                // A case that is not an object gets empty input and target. Each case id also
                // advances the shared counter.
                for (const auto& c : in) {
                    std::string input = c.is_object() ? c.value("input", "") : "";
                    std::string target = c.is_object() ? c.value("target", "") : "";
                    cases.push_back(json{{"id", next_id("case")},
                                         {"input", input},
                                         {"output", target},
                                         {"error", nullptr},
                                         {"target", target},
                                         {"status", "ACCEPTED"},
                                         {"time", 12},
                                         {"memory", 2048}});
                }
            }
            data.test_code_infos[tid] = json{{"id", tid},         {"language", text("language")},
                                             {"source", text("source")}, {"testCases", cases},
                                             {"createdAt", created}, {"error", nullptr}};
            // The per-problem list is created on first use.
            json& list = data.test_codes[text("problemId")];
            if (!list.is_array()) list = json::array();
            list.push_back(json{{"id", tid}, {"language", text("language")}, {"createdAt", created}});
            ans["testCodeId"] = tid;
            if (opt.simulate_judge) {
                mid = judge_progress_locked();
                after.push_back(SocketAction::json_frame(json{{"type", "TEST_CODES"}, {"testCodes", data.test_codes}}));
            }
        } else if (type == "GET_TEST_CODE_INFO") {
            auto it = data.test_code_infos.find(text("testCodeId"));
            if (it == data.test_code_infos.end()) return FakeContestServer::error_answer(id, "NOT_FOUND", {});
            ans["info"] = *it;
        } else if (type == "GET_CODE_SUBMISSION_INFO") {
            auto it = data.code_submission_infos.find(text("submissionId"));
            if (it == data.code_submission_infos.end()) return FakeContestServer::error_answer(id, "NOT_FOUND", {});
            ans["info"] = *it;
        } else {
            return FakeContestServer::error_answer(id, "BAD_REQUEST", {});
        }
        return ans;
    }

    // Turns one request into what the server sends back.
    std::vector<SocketAction> plan_request(const json& req) override {
        const std::string id = req.value("id", "");
        const std::string type = req.value("type", "");

        RequestHandler handler;
        RequestBehaviour b;
        {
            std::lock_guard lk(m);
            auto it = scripts.find(type);
            if (it != scripts.end()) {
                if (it->second.handler) {
                    handler = it->second.handler;
                } else if (it->second.behaviour) {
                    b = *it->second.behaviour;
                    if (it->second.behaviour->times > 0 && --it->second.behaviour->times == 0) scripts.erase(it);
                }
            }
        }
        if (handler) {
            if (auto actions = handler(req)) return std::move(*actions);
        }

        std::vector<SocketAction> mid, after;
        std::string answer_text;
        if (b.raw_answer) {
            answer_text = *b.raw_answer;
            // Replaces every "{id}" with the request id, searching again from the start after each
            // replacement.
            for (std::size_t pos; (pos = answer_text.find("{id}")) != std::string::npos;)
                answer_text.replace(pos, 4, id);
        } else if (b.error_code) {
            json e = FakeContestServer::error_answer(id, *b.error_code, b.error_args);
            if (b.error_without_args) e.erase("args");
            answer_text = e.dump();
        } else {
            json ans;
            {
                std::lock_guard lk(m);
                ans = default_answer_locked(req, mid, after);
            }
            if (b.answer_type) ans["type"] = *b.answer_type;
            // update() overwrites top-level keys of the default answer and adds new ones.
            if (b.answer_fields && b.answer_fields->is_object()) ans.update(*b.answer_fields);
            answer_text = ans.dump();
        }

        std::vector<SocketAction> out;
        SocketAction answer = SocketAction::text_frame(answer_text);
        // Only the first acknowledgement carries a delay. Each later one follows it without
        // waiting.
        auto acks = [&](Millis first_delay) {
            for (int i = 0; i < b.acks; ++i)
                out.push_back(SocketAction::json_frame(ack(id), i == 0 ? first_delay : Millis{0}));
        };
        // Answer first: the answer waits ack_delay + answer_delay and the acknowledgements follow
        // at once. If the answer is suppressed, the first acknowledgement takes that whole wait.
        // The mid frames come last in this order.
        if (b.answer_before_ack) {
            answer.delay = b.ack_delay + b.answer_delay;
            if (b.answer) out.push_back(answer);
            acks(b.answer ? Millis{0} : b.ack_delay + b.answer_delay);
            out.insert(out.end(), mid.begin(), mid.end());
        } else {
            // Normal order, worked through with acks = 1, ack_delay = 100 and answer_delay = 50:
            // the ack goes out at +100, the mid frames follow with their own delays, and the
            // answer comes 50 ms after the last of them. With acks = 0 and no mid frames, the
            // answer waits 150.
            acks(b.ack_delay);
            // Without an acknowledgement the whole wait falls on the next frame.
            Millis lead = b.acks > 0 ? Millis{0} : b.ack_delay;
            if (!mid.empty()) {
                mid.front().delay += lead;
                lead = Millis{0};
            }
            out.insert(out.end(), mid.begin(), mid.end());
            answer.delay = lead + b.answer_delay;
            if (b.answer) out.push_back(answer);
        }
        // The after frames are sent only when an answer is sent, and they follow it.
        if (b.answer) out.insert(out.end(), after.begin(), after.end());
        return out;
    }
};

// Runs on the io thread until the acceptor is closed. Other accept errors are skipped and
// accepting continues.
asio::awaitable<void> FakeContestServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, sock] = co_await acceptor->async_accept(use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            continue;
        }
        // Answers are small writes: none may wait for the client's delayed acknowledgement.
        boost::system::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        // A snapshot taken at accept time. Changing the flag later does not reach this session
        // through this value.
        bool hole;
        {
            std::lock_guard lk(m);
            hole = black_hole;
        }
        std::shared_ptr<Connection> conn = tls() ? fake_server::start_tls_session(*this, *ioc, std::move(sock), *ssl, hole)
                                                 : fake_server::start_plain_session(*this, *ioc, std::move(sock), hole);
        // The dev server runs for hours: forget connections that have ended.
        connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections.push_back(conn);
        {
            std::lock_guard lk(m);
            ++tcp_accepted;
        }
        // tcp_accepted counts raw TCP accepts, made before any TLS handshake, and wakes
        // wait_for_accepted_connections.
        cv.notify_all();
    }
}

// Must run on the io thread, because it walks connections. Only connections already upgraded to
// WebSocket at this moment receive the frames.
void FakeContestServer::Impl::broadcast(std::vector<SocketAction> actions) {
    // Each connection runs its own copy so that delays apply per connection.
    for_each_websocket([&](const std::shared_ptr<Connection>& c) { run_script(c, actions); });
}

// Leading actions with no positive delay are enqueued synchronously, in order. The rest run on a
// coroutine. With delays [0, 0, 200, 0], two frames go out now and the coroutine takes [200, 0].
void FakeContestServer::Impl::run_script(std::shared_ptr<Connection> conn, std::vector<SocketAction> actions) {
    // What needs no wait goes out now, so it keeps its place before frames of later requests.
    std::size_t first_wait = 0;
    while (first_wait < actions.size() && actions[first_wait].delay.count() <= 0) conn->enqueue(std::move(actions[first_wait++]));
    if (first_wait == actions.size()) return;
    actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(first_wait));
    asio::co_spawn(*ioc, script_coro(conn, std::move(actions)), [](std::exception_ptr) {});
}

// Holding only a weak reference means a pending script never keeps its connection alive. The
// script stops at the first action after the connection has gone. Delays are relative to the
// previous action, not to the start of the script.
asio::awaitable<void> FakeContestServer::Impl::script_coro(std::weak_ptr<Connection> conn,
                                                          std::vector<SocketAction> actions) {
    for (auto& a : actions) {
        if (a.delay.count() > 0) {
            asio::steady_timer t(*ioc, a.delay);
            // The wait's error is ignored. Shutdown destroys the suspended coroutine along with
            // ioc.
            co_await t.async_wait(use_tuple);
        }
        auto c = conn.lock();
        if (!c) co_return;
        c->enqueue(std::move(a));
    }
}

// ---------------------------------------------------------------- public face

FakeContestServer::FakeContestServer() : FakeContestServer(Options{}) {}

// Uses a sample contest built from the current time.
FakeContestServer::FakeContestServer(Options options)
    : FakeContestServer(std::move(options), sample_contest(Clock::now(), std::chrono::seconds(-600), std::chrono::hours(3))) {}

// start() runs here, so the server is listening and port() is valid when construction returns.
FakeContestServer::FakeContestServer(Options options, ContestData contest)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(contest))) {
    impl_->start();
}

// Shuts down explicitly. The later shutdown call from Impl's destructor then does nothing.
FakeContestServer::~FakeContestServer() { impl_->shutdown(); }

// The port actually bound, which is useful when the options ask for an OS-chosen port.
std::uint16_t FakeContestServer::port() const { return impl_->bound_port; }

// Has no trailing slash. ws_url's path is the only one take_upgrade accepts.
std::string FakeContestServer::base_url() const {
    return std::string(impl_->tls() ? "https" : "http") + "://" + impl_->opt.host + ":" + std::to_string(port()) + "/api";
}

std::string FakeContestServer::ws_url() const {
    return std::string(impl_->tls() ? "wss" : "ws") + "://" + impl_->opt.host + ":" + std::to_string(port()) +
           "/api/contest";
}

std::string FakeContestServer::upload_url(const std::string& file_id) const { return impl_->storage_url(file_id); }

// Empty when there is no PKI, which is the case in plain mode unless the options supplied one.
std::string FakeContestServer::ca_file() const { return impl_->opt.pki ? impl_->opt.pki->ca_file().string() : ""; }

std::shared_ptr<TestPki> FakeContestServer::pki() const { return impl_->opt.pki; }

// Lets a test skip logging in. The token has the same shape as one from PUT /api/session. This
// call, accept_token and revoke_tokens do not invoke on_tokens_changed.
std::string FakeContestServer::issue_token() {
    std::string token = "token-" + random_hex(32);
    accept_token(token);
    return token;
}

void FakeContestServer::accept_token(const std::string& token) {
    std::lock_guard lk(impl_->m);
    impl_->tokens.insert(token);
}

// Only later authorization checks are affected. Nothing here closes connections that were already
// accepted.
void FakeContestServer::revoke_tokens() {
    std::lock_guard lk(impl_->m);
    impl_->tokens.clear();
}

// The fake clock jumps to t and keeps running from there at real speed.
void FakeContestServer::set_time(Clock::time_point t) {
    std::lock_guard lk(impl_->m);
    impl_->clock_base = t;
    impl_->clock_set_at = std::chrono::steady_clock::now();
}

Clock::time_point FakeContestServer::now() const {
    std::lock_guard lk(impl_->m);
    return impl_->now_locked();
}

// Returns a copy taken under the lock.
ContestData FakeContestServer::contest() const {
    std::lock_guard lk(impl_->m);
    return impl_->data;
}

// change runs with m held, so it must not call other methods of this server.
void FakeContestServer::update_contest(const std::function<void(ContestData&)>& change) {
    std::lock_guard lk(impl_->m);
    change(impl_->data);
}

// Inserted at the front, so it shadows older overrides that match the same request until it
// expires.
void FakeContestServer::override_route(const std::string& method, const std::string& path, HttpReply reply, int times) {
    std::lock_guard lk(impl_->m);
    impl_->overrides.insert(impl_->overrides.begin(), RouteOverride{method, path, std::move(reply), {}, times});
}

// A handler never expires, and it shadows older matching overrides until clear_overrides.
void FakeContestServer::route_handler(const std::string& method, const std::string& path,
                                      std::function<HttpReply(const RecordedRequest&)> handler) {
    std::lock_guard lk(impl_->m);
    impl_->overrides.insert(impl_->overrides.begin(), RouteOverride{method, path, std::nullopt, std::move(handler), -1});
}

// A zero or negative delay removes the entry. The key must equal the exact request path, since
// lookup does not use wildcards.
void FakeContestServer::delay_route(const std::string& method, const std::string& path, Millis delay) {
    std::lock_guard lk(impl_->m);
    if (delay.count() > 0)
        impl_->default_delays[method + " " + path] = delay;
    else
        impl_->default_delays.erase(method + " " + path);
}

// Resets all scripting. Records, tokens, push_on_connect, the black hole flag and the contest data
// are left as they are.
void FakeContestServer::clear_overrides() {
    std::lock_guard lk(impl_->m);
    impl_->overrides.clear();
    impl_->default_delays.clear();
    impl_->scripts.clear();
    impl_->upgrade = UpgradeBehaviour{};
}

// Replaces any earlier script for this type, whether it was a behaviour or a handler.
void FakeContestServer::on_request(const std::string& type, RequestBehaviour behaviour) {
    std::lock_guard lk(impl_->m);
    impl_->scripts[type] = SocketScript{std::move(behaviour), {}};
}

void FakeContestServer::on_request(const std::string& type, RequestHandler handler) {
    std::lock_guard lk(impl_->m);
    impl_->scripts[type] = SocketScript{std::nullopt, std::move(handler)};
}

void FakeContestServer::set_upgrade(UpgradeBehaviour behaviour) {
    std::lock_guard lk(impl_->m);
    impl_->upgrade = std::move(behaviour);
}

void FakeContestServer::set_push_on_connect(std::vector<SocketAction> actions) {
    std::lock_guard lk(impl_->m);
    impl_->push_on_connect = std::move(actions);
}

// Returns without waiting, and the frames go out from the io thread. The raw pointer stays valid
// because shutdown joins the io thread before Impl is destroyed.
void FakeContestServer::send(std::vector<SocketAction> actions) {
    Impl* impl = impl_.get();
    asio::post(*impl->ioc, [impl, actions = std::move(actions)]() mutable { impl->broadcast(std::move(actions)); });
}

// The frame has no delay, so run_script enqueues it on every WebSocket at once.
void FakeContestServer::push_event(const json& event) { send({SocketAction::json_frame(event)}); }

// The list is copied under the lock, and the lock is released before the frame is posted.
void FakeContestServer::push_problems() {
    json problems;
    {
        std::lock_guard lk(impl_->m);
        problems = impl_->data.problems;
    }
    push_event(json{{"type", "PROBLEMS"}, {"problems", problems}});
}

void FakeContestServer::push_submissions() {
    json list;
    {
        std::lock_guard lk(impl_->m);
        list = impl_->data.submissions;
    }
    push_event(json{{"type", "SUBMISSIONS"}, {"submissions", list}});
}

void FakeContestServer::push_test_codes() {
    json map;
    {
        std::lock_guard lk(impl_->m);
        map = impl_->data.test_codes;
    }
    push_event(json{{"type", "TEST_CODES"}, {"testCodes", map}});
}

void FakeContestServer::push_notice(const std::string& message) {
    push_event(json{{"type", "NOTICE"}, {"message", message}});
}

void FakeContestServer::push_chat(const std::string& message) { push_event(json{{"type", "CHAT"}, {"message", message}}); }

void FakeContestServer::push_file_upload_endpoint(const std::string& file_id, const std::string& url) {
    push_event(json{{"type", "FILE_UPLOAD_ENDPOINT"}, {"fileId", file_id}, {"url", url}});
}

void FakeContestServer::push_judge_progress(const std::string& status, double progress) {
    push_event(json{{"type", "JUDGE_PROGRESS"}, {"status", status}, {"progress", progress}});
}

void FakeContestServer::push_kick(const std::string& reason) { push_event(json{{"type", "KICK"}, {"reason", reason}}); }

// Broadcasts a ping to every open WebSocket.
void FakeContestServer::send_ping() { send({SocketAction::ping()}); }

// Sends a close frame with this code to every open WebSocket.
void FakeContestServer::close_sockets(std::uint16_t code) { send({SocketAction::close(code)}); }

// Blocks until every connection has been dropped on the io thread.
void FakeContestServer::drop_connections() {
    impl_->run_on_io([impl = impl_.get()] { impl->drop_all(); });
}

// The flag applies to connections accepted later. Turning it on also switches existing
// connections; turning it off leaves them as they are.
void FakeContestServer::set_black_hole(bool on) {
    {
        std::lock_guard lk(impl_->m);
        impl_->black_hole = on;
    }
    if (!on) return;
    impl_->run_on_io([impl = impl_.get()] {
        for (auto& w : impl->connections)
            if (auto c = w.lock()) c->black_hole();
    });
}

// Blocks until the acceptor is closed, which ends accept_loop. Established connections keep
// running.
void FakeContestServer::stop_listening() {
    impl_->run_on_io([impl = impl_.get()] {
        boost::system::error_code ec;
        impl->acceptor->close(ec);
    });
}

// Rebinds the previous port. It does nothing if the acceptor is already open.
void FakeContestServer::start_listening() {
    impl_->run_on_io([impl = impl_.get()] {
        if (!impl->acceptor->is_open()) impl->listen(impl->bound_port);
    });
}

// Returns a copy taken under the lock.
std::vector<RecordedRequest> FakeContestServer::requests() const {
    std::lock_guard lk(impl_->m);
    return impl_->requests;
}

std::vector<RecordedFrame> FakeContestServer::frames() const {
    std::lock_guard lk(impl_->m);
    return impl_->frames;
}

// A lifetime count that clear_records does not reset. open_websockets gives the current number.
std::size_t FakeContestServer::websocket_connections() const {
    std::lock_guard lk(impl_->m);
    return impl_->ws_accepted;
}

std::size_t FakeContestServer::open_websockets() const {
    std::lock_guard lk(impl_->m);
    return impl_->ws_open;
}

std::size_t FakeContestServer::accepted_connections() const {
    std::lock_guard lk(impl_->m);
    return impl_->tcp_accepted;
}

// Returns false if fewer than n connections were accepted before the timeout.
bool FakeContestServer::wait_for_accepted_connections(std::size_t n, Millis timeout) const {
    return impl_->wait(timeout, [&] { return impl_->tcp_accepted >= n; });
}

std::size_t FakeContestServer::tls_handshake_failures() const {
    std::lock_guard lk(impl_->m);
    return impl_->tls_failures;
}

std::optional<std::string> FakeContestServer::uploaded(const std::string& file_id) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->uploads.find(file_id);
    if (it == impl_->uploads.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::size_t> FakeContestServer::upload_sizes() const {
    std::lock_guard lk(impl_->m);
    std::map<std::string, std::size_t> sizes;
    for (const auto& [id, body] : impl_->uploads) sizes[id] = body.size();
    return sizes;
}

std::size_t FakeContestServer::token_count() const {
    std::lock_guard lk(impl_->m);
    return impl_->tokens.size();
}

// Counters, tokens, pending file submissions and the contest data survive this call.
void FakeContestServer::clear_records() {
    std::lock_guard lk(impl_->m);
    impl_->requests.clear();
    impl_->routes_taken.clear();
    impl_->frames.clear();
    impl_->uploads.clear();
}

// The key uses the exact path of the request, not an override pattern.
std::size_t FakeContestServer::route_taken(const std::string& method, const std::string& path) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->routes_taken.find(method + " " + path);
    return it == impl_->routes_taken.end() ? 0 : it->second;
}

bool FakeContestServer::wait_for_route_taken(const std::string& method, const std::string& path, std::size_t n,
                                             Millis timeout) const {
    std::string key = method + " " + path;
    return impl_->wait(timeout, [&] {
        auto it = impl_->routes_taken.find(key);
        return it != impl_->routes_taken.end() && it->second >= n;
    });
}

bool FakeContestServer::wait_for_requests(std::size_t n, Millis timeout) const {
    return impl_->wait(timeout, [&] { return impl_->requests.size() >= n; });
}

// Every recorded request is scanned, including those received before the call, and the first match
// is returned. The predicate runs with m held and must not call this server. Returns nothing on
// timeout.
std::optional<RecordedRequest> FakeContestServer::wait_for_request(
    const std::function<bool(const RecordedRequest&)>& pred, Millis timeout) const {
    std::optional<RecordedRequest> found;
    impl_->wait(timeout, [&] {
        for (const auto& r : impl_->requests)
            if (pred(r)) {
                found = r;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<RecordedFrame> FakeContestServer::wait_for_frame(const std::function<bool(const RecordedFrame&)>& pred,
                                                               Millis timeout) const {
    std::optional<RecordedFrame> found;
    impl_->wait(timeout, [&] {
        for (const auto& f : impl_->frames)
            if (pred(f)) {
                found = f;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<RecordedFrame> FakeContestServer::wait_for_request_frame(const std::string& type, Millis timeout) const {
    // A non-empty id marks a frame as a client request.
    return wait_for_frame([&](const RecordedFrame& f) { return !f.id().empty() && f.type() == type; }, timeout);
}

bool FakeContestServer::wait_for_websocket_connections(std::size_t n, Millis timeout) const {
    return impl_->wait(timeout, [&] { return impl_->ws_accepted >= n; });
}

bool FakeContestServer::wait_for_open_websockets(std::size_t n, Millis timeout) const {
    // Uses exact equality, so waiting for 0 tells when every WebSocket has closed.
    return impl_->wait(timeout, [&] { return impl_->ws_open == n; });
}

// Returns the uploaded body, which may be empty, or nothing if the timeout passes first.
std::optional<std::string> FakeContestServer::wait_for_upload(const std::string& file_id, Millis timeout) const {
    std::optional<std::string> found;
    impl_->wait(timeout, [&] {
        auto it = impl_->uploads.find(file_id);
        if (it == impl_->uploads.end()) return false;
        found = it->second;
        return true;
    });
    return found;
}

}  // namespace vorla::test
