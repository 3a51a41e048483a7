#pragma once
// A contest server on 127.0.0.1 for tests: the HTTP routes under /api, the live WebSocket at
// /api/contest, and a file-storage sink for uploads. It runs on its own thread, answers sensibly by
// default from an in-memory contest, records everything it receives, and can be scripted per test.
//
//   vorla::test::FakeContestServer server;                 // ephemeral port, plain http/ws
//   std::string token = server.issue_token();              // a token the server accepts
//   server.override_route("GET", "/api/user", {.status = 500, .body = "<html>"});
//   server.on_request("SUBMIT_CODE", {.acks = 0});         // never acknowledge SUBMIT_CODE
//   ... point the client at server.base_url() and act ...
//   auto frame = server.wait_for_request_frame("SEND_CHAT", 10s);
//   ASSERT_TRUE(frame);
//   server.push_event({{"type", "NOTICE"}, {"message", "hello"}});
//   ASSERT_TRUE(server.wait_for_requests(3, 10s));
//
// TLS: FakeContestServer::Options{.tls = TlsMode::ca_signed}; clients trust server.ca_file().
// Every wait takes a generous limit and returns as soon as its condition holds.
// Handlers (route_handler, on_request with a function) run on the server thread: they may call
// the scripting and push methods but must not wait on the server.

#include "support/sample_contest.hpp"
#include "support/test_pki.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorla::test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class TlsMode { none, ca_signed, self_signed, wrong_host };

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    Headers headers;     // names in lower case, in the order received
    std::string body;
    bool tls = false;
    std::chrono::steady_clock::time_point received_at;  // when the server recorded it

    // The first header of that name (lower case), if any.
    std::optional<std::string> header(const std::string& name) const;
};

struct RecordedFrame {
    std::size_t connection = 0;  // 1 for the first accepted WebSocket, 2 for the next, ...
    bool binary = false;
    std::string payload;
    nlohmann::json json;  // discarded when the payload is not JSON

    // The frame's "type" and "id" texts, or "" when absent.
    std::string type() const;
    std::string id() const;
};

// An HTTP answer, or a way of not answering.
struct HttpReply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    Headers headers;
    Millis delay{0};   // before the status line and headers are written
    bool drop = false;  // close the connection instead of answering
    // Answer as soon as the header is in, without closing, and read nothing of the body: the
    // connection then stays open and silent until the server drops it. For routes set with
    // override_route.
    bool before_body = false;
};

// One thing the server sends on a WebSocket.
struct SocketAction {
    enum class Kind { text, binary, ping, close, drop, silence };
    Kind kind = Kind::text;
    std::string payload;     // frame payload, ping payload or close reason
    std::uint16_t close_code = 1000;
    Millis delay{0};         // waited before this action, after the previous one

    static SocketAction text_frame(std::string s, Millis delay = Millis{0});
    static SocketAction json_frame(const nlohmann::json& j, Millis delay = Millis{0});
    static SocketAction binary_frame(std::string s, Millis delay = Millis{0});
    static SocketAction ping(std::string payload = {});
    static SocketAction close(std::uint16_t code = 1000, std::string reason = {});
    static SocketAction drop_connection();  // closes the TCP connection without a Close frame
    // From here on the connection reads, answers and sends nothing (a Close frame from the client
    // included), as a black hole does, until it is dropped.
    static SocketAction silence();
};

// How the server treats one request kind on the live connection. The default acknowledges at once
// and then answers with the default answer of the kind.
struct RequestBehaviour {
    Millis ack_delay{0};        // before the acknowledgement
    Millis answer_delay{0};     // after the acknowledgement (or before it, with answer_before_ack)
    int acks = 1;               // 0 drops the acknowledgement, 2 duplicates it
    bool answer = true;         // false: acknowledge only
    bool answer_before_ack = false;
    std::optional<std::string> error_code;  // answer ERROR with this code ...
    std::vector<std::string> error_args;    // ... and these arguments
    bool error_without_args = false;        // ... leaving out "args"
    std::optional<std::string> answer_type;           // answer with another kind's "type"
    std::optional<nlohmann::json> answer_fields;      // merged over the answer object
    std::optional<std::string> raw_answer;  // sent verbatim instead; "{id}" becomes the request id
    int times = -1;                         // how many requests it applies to; -1: all
};

// A handler gets the request object and returns what to send, in order. Returning std::nullopt
// falls back to the default behaviour.
using RequestHandler = std::function<std::optional<std::vector<SocketAction>>(const nlohmann::json& request)>;

// The answer to the WebSocket upgrade request.
struct UpgradeBehaviour {
    enum class Mode { accept, refuse, accept_then_close, accept_then_drop };
    Mode mode = Mode::accept;
    unsigned refuse_status = 401;
    std::string refuse_body = R"({"message":"UNAUTHORIZED"})";
    std::uint16_t close_code = 1000;  // accept_then_close
    Millis delay{0};                  // before the handshake answer
    int times = -1;                   // -1: until changed
    Headers headers;                  // added to an accepting handshake answer
};

class FakeContestServer {
public:
    struct Options {
        TlsMode tls = TlsMode::none;
        std::shared_ptr<TestPki> pki;  // made on demand for TLS modes when absent
        std::uint16_t port = 0;        // 0: ephemeral
        std::string host = "127.0.0.1";
        bool require_auth = true;      // GET/PUT routes but sign-in and the upgrade need a valid token
        bool push_lists_on_connect = true;  // PROBLEMS, SUBMISSIONS, TEST_CODES after each upgrade
        bool auto_upload_endpoint = true;   // push FILE_UPLOAD_ENDPOINT for certificates and SUBMIT_FILE
        bool simulate_judge = false;        // judge code and test runs with JUDGE_PROGRESS and updates
        bool verify_on_certificate = false; // verify the candidate when PUT /user/certificate records a
                                            // document: the record it answers with is verified
        Millis judge_step{300};             // between judge progress events
        std::string id_tag;                 // in every id the server makes ("submission-<tag>1"):
                                            // ids stay unique across restarts of the dev server
        // Called on the server thread for every HTTP request and frame (for the dev server's log).
        std::function<void(const std::string& line)> log;
        // Called with every accepted token after a sign-in or sign-out changed them (the dev server
        // keeps sign-ins across its restarts). Runs under the server's lock: it must not call back.
        std::function<void(const std::set<std::string>& tokens)> on_tokens_changed;
    };

    FakeContestServer();
    explicit FakeContestServer(Options options);
    // `contest` replaces the sample contest.
    FakeContestServer(Options options, ContestData contest);
    ~FakeContestServer();
    FakeContestServer(const FakeContestServer&) = delete;
    FakeContestServer& operator=(const FakeContestServer&) = delete;

    // --- addresses
    std::uint16_t port() const;
    std::string base_url() const;  // http(s)://127.0.0.1:<port>/api
    std::string ws_url() const;    // ws(s)://127.0.0.1:<port>/api/contest
    std::string upload_url(const std::string& file_id) const;  // the storage sink's address
    std::string ca_file() const;   // empty without TLS
    std::shared_ptr<TestPki> pki() const;

    // --- the contest
    std::string issue_token();                 // a fresh token that the server accepts
    void accept_token(const std::string& token);
    void revoke_tokens();
    void set_time(Clock::time_point t);        // the server clock then runs on from t
    Clock::time_point now() const;
    ContestData contest() const;               // a copy
    void update_contest(const std::function<void(ContestData&)>& change);

    // --- scripting HTTP
    // path "/storage/*" matches every path under "/storage/"; times -1: until cleared.
    void override_route(const std::string& method, const std::string& path, HttpReply reply, int times = -1);
    void route_handler(const std::string& method, const std::string& path,
                       std::function<HttpReply(const RecordedRequest&)> handler);
    // The default answer of a route, as it is, only later (0 takes the delay back).
    void delay_route(const std::string& method, const std::string& path, Millis delay);
    void clear_overrides();
    // HTTP requests to `path` (as sent, without the query) that the server has read and chosen its
    // answer for (an override, a handler or the default; a one-time override is used up then),
    // whether or not the answer has gone out. A test waits for it before it scripts the next
    // answer of that route.
    std::size_t route_taken(const std::string& method, const std::string& path) const;
    bool wait_for_route_taken(const std::string& method, const std::string& path, std::size_t n, Millis timeout) const;

    // --- scripting the WebSocket
    void on_request(const std::string& type, RequestBehaviour behaviour);
    void on_request(const std::string& type, RequestHandler handler);
    void set_upgrade(UpgradeBehaviour behaviour);
    void set_push_on_connect(std::vector<SocketAction> actions);  // replaces the list pushes
    // Sent to every open WebSocket (in order, on the server thread).
    void send(std::vector<SocketAction> actions);
    void push_event(const nlohmann::json& event);
    void push_problems();
    void push_submissions();
    void push_test_codes();
    void push_notice(const std::string& message);
    void push_chat(const std::string& message);
    void push_file_upload_endpoint(const std::string& file_id, const std::string& url);
    void push_judge_progress(const std::string& status, double progress);
    void push_kick(const std::string& reason);
    void send_ping();
    void close_sockets(std::uint16_t code = 1000);
    void drop_connections();  // every open TCP connection, HTTP and WebSocket, without a goodbye
    // Stop reading and answering on every connection, pings included, and hold new connections
    // without a word. Connections black-holed once stay silent until dropped.
    void set_black_hole(bool on);

    // --- the listener
    void stop_listening();   // the port then refuses connections
    void start_listening();  // binds the same port again

    // --- records (all thread-safe)
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedFrame> frames() const;
    std::size_t websocket_connections() const;  // upgrades accepted so far
    std::size_t open_websockets() const;
    std::size_t tls_handshake_failures() const;
    // TCP connections taken from the listener so far; one still in the kernel's queue is not
    // counted, and drop_connections() cannot reach it.
    std::size_t accepted_connections() const;
    bool wait_for_accepted_connections(std::size_t n, Millis timeout) const;
    std::optional<std::string> uploaded(const std::string& file_id) const;
    std::map<std::string, std::size_t> upload_sizes() const;  // by file id
    std::size_t token_count() const;                          // sign-ins the server accepts now
    void clear_records();

    bool wait_for_requests(std::size_t n, Millis timeout) const;
    std::optional<RecordedRequest> wait_for_request(const std::function<bool(const RecordedRequest&)>& pred,
                                                    Millis timeout) const;
    std::optional<RecordedFrame> wait_for_frame(const std::function<bool(const RecordedFrame&)>& pred,
                                                Millis timeout) const;
    std::optional<RecordedFrame> wait_for_request_frame(const std::string& type, Millis timeout) const;
    bool wait_for_websocket_connections(std::size_t n, Millis timeout) const;
    bool wait_for_open_websockets(std::size_t n, Millis timeout) const;  // exactly n open
    std::optional<std::string> wait_for_upload(const std::string& file_id, Millis timeout) const;

    // The default answer frame for a request (what the server sends when not scripted).
    static nlohmann::json error_answer(const std::string& id, const std::string& code,
                                       const std::vector<std::string>& args);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vorla::test
