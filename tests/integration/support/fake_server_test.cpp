// The fake contest server exercised from the outside: libcurl for the HTTP routes and the storage
// sink, a small Beast client for the live connection.
#include "support/fake_contest_server.hpp"
#include "ws_test_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorla::test {
namespace {

using nlohmann::json;
// Upper bound on every wait for the server in these tests, after which the wait reports failure
// instead of hanging.
constexpr Millis WAIT{10000};

// What http() observed: code is libcurl's result, status stays 0 when no response arrived (as with
// a dropped connection), and body holds whatever was received.
struct CurlReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    long request_size = 0;  // bytes of the request the client wrote to the connection
};

// Appends each received chunk to the std::string given as WRITEDATA; returning the full count
// keeps libcurl from aborting.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Cursor over a streamed body: data points at Call::body and pos counts the bytes already handed
// to libcurl.
struct Upload {
    const std::string* data;
    size_t pos = 0;
};

// libcurl read callback: copies as much of the rest as fits libcurl's buffer, so a 3 MiB body goes
// out in buffer-sized pieces, and returns 0 once pos reaches the end, which libcurl takes as the
// end of the upload.
size_t feed(char* buf, size_t size, size_t n, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t len = std::min(size * n, up->data->size() - up->pos);
    std::memcpy(buf, up->data->data() + up->pos, len);
    up->pos += len;
    return len;
}

// One request; tests set only the fields they need through designated initializers and keep the
// defaults (GET, 20 s, not streamed) otherwise.
struct Call {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::string token;
    std::string ca_file;
    long timeout_ms = 20000;
    bool streamed = false;  // PUT the body as an upload (as the file upload does)
};

// Runs the call on a fresh easy handle. A streamed call becomes an upload PUT whose length is
// announced in advance and whose bytes come from feed(); otherwise any method but GET is set with
// CUSTOMREQUEST and a non-empty body goes as POSTFIELDS. A plain GET ignores the body.
CurlReply http(const Call& c) {
    CurlReply r;
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    // Every request carries this user-agent; the sign-in test checks that the server records it as
    // sent.
    headers = curl_slist_append(headers, "user-agent: VORLA Contest Engine/6.0.2");
    if (!c.token.empty()) headers = curl_slist_append(headers, ("authorization: Bearer " + c.token).c_str());
    // Declared outside the branch so the pointer given as READDATA stays valid during
    // curl_easy_perform.
    Upload up{&c.body};
    curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A CA file makes libcurl verify the server against it; the fake server's own authority file
    // lets HTTPS succeed, and any other file makes verification fail.
    if (!c.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, c.ca_file.c_str());
    if (c.streamed) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, feed);
        curl_easy_setopt(h, CURLOPT_READDATA, &up);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(c.body.size()));
    } else if (c.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
        if (!c.body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body.c_str());
    }
    r.code = curl_easy_perform(h);
    // Both are read even after a failure: a dropped connection leaves status 0, and a timeout
    // before the request was written leaves request_size 0.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &r.request_size);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return r;
}

// GET of a route below the base URL; the server's CA file is passed along, so the same call works
// for TLS and for plain servers, whose file is empty.
CurlReply get(const FakeContestServer& s, const std::string& route, const std::string& token = {}) {
    return http({.url = s.base_url() + route, .token = token, .ca_file = s.ca_file()});
}

// Opens a live connection with the token, using TLS exactly when the server has a CA file. A
// failure is recorded with EXPECT because the function returns a value; callers ASSERT on the
// pointer.
std::unique_ptr<WsTestClient> connect(const FakeContestServer& s, const std::string& token) {
    std::string error;
    auto c = WsTestClient::connect({.port = s.port(), .token = token, .tls = !s.ca_file().empty(), .ca_file = s.ca_file()},
                                   &error);
    EXPECT_TRUE(c) << error;
    return c;
}

// Reads frames until one satisfies `until`; returns all read, that one last.
std::vector<json> read_until(WsTestClient& c, const std::function<bool(const json&)>& until) {
    std::vector<json> out;
    for (int i = 0; i < 100; ++i) {
        auto f = c.read();
        if (!f) {
            ADD_FAILURE() << "read ended: " << c.last_error();
            break;
        }
        out.push_back(f->json());
        if (until(out.back())) break;
    }
    return out;
}

// True for the frame answering request id; acknowledgements carry requestId rather than id, so
// they never match.
bool answers(const json& j, const std::string& id) { return j.is_object() && j.value("id", "") == id; }

// "ACK:<requestId>" or "<type>:<id>" per frame, for comparing sequences.
std::vector<std::string> shape(const std::vector<json>& frames) {
    std::vector<std::string> out;
    for (const auto& j : frames) {
        if (!j.is_object()) {
            out.push_back("?");
        } else if (j.value("type", "") == "REQUEST_ACK") {
            out.push_back("ACK:" + j.value("requestId", ""));
        } else {
            out.push_back(j.value("type", "") + ":" + j.value("id", ""));
        }
    }
    return out;
}

// Without the lists pushed on connect, the first frames a test reads are the replies to its own
// requests.
FakeContestServer::Options quiet() {
    FakeContestServer::Options o;
    o.push_lists_on_connect = false;
    return o;
}

// ---------------------------------------------------------------- HTTP routes

TEST(FakeServerHttp, SignInIssuesTokenThatUnlocksTheUserRecordUntilSignOut) {
    FakeContestServer s;
    auto wrong = http({.method = "PUT", .url = s.base_url() + "/session", .body = R"({"id":"candidate","password":"nope"})"});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(json::parse(wrong.body)["message"], "UNAUTHORIZED");

    // A body that is not JSON is refused with 400 rather than treated as wrong credentials.
    auto bad = http({.method = "PUT", .url = s.base_url() + "/session", .body = "not json"});
    EXPECT_EQ(bad.status, 400);

    auto ok = http({.method = "PUT", .url = s.base_url() + "/session", .body = R"({"id":"candidate","password":"password"})"});
    ASSERT_EQ(ok.status, 200);
    std::string token = json::parse(ok.body).at("token");
    ASSERT_FALSE(token.empty());

    // Neither a missing token nor an unknown one opens the user record.
    EXPECT_EQ(get(s, "/user").status, 401);
    EXPECT_EQ(get(s, "/user", "someone-else").status, 401);
    auto user = get(s, "/user", token);
    ASSERT_EQ(user.status, 200);
    json u = json::parse(user.body);
    EXPECT_EQ(u["id"], "candidate");
    EXPECT_EQ(u["contest"]["id"], "contest-1");

    EXPECT_EQ(http({.method = "DELETE", .url = s.base_url() + "/session", .token = token}).status, 200);
    EXPECT_EQ(get(s, "/user", token).status, 401);

    // Every request is recorded with the headers and body as sent.
    auto reqs = s.requests();
    // Eight requests: three sign-ins, three reads of /user, the sign-out and the last read;
    // reqs[5] is the read with the valid token and reqs[6] the sign-out.
    ASSERT_EQ(reqs.size(), 8u);
    EXPECT_EQ(reqs[0].method, "PUT");
    // The recorded path includes the /api prefix that base_url() supplies.
    EXPECT_EQ(reqs[0].path, "/api/session");
    EXPECT_EQ(reqs[0].body, R"({"id":"candidate","password":"nope"})");
    EXPECT_EQ(reqs[0].header("user-agent"), "VORLA Contest Engine/6.0.2");
    EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);
    EXPECT_EQ(reqs[5].header("authorization"), "Bearer " + token);
    EXPECT_EQ(reqs[6].method, "DELETE");
}

TEST(FakeServerHttp, RecordsAreWellFormedAndTheClockIsSettable) {
    FakeContestServer s;
    s.set_time(Clock::time_point{} + std::chrono::seconds(1740787200));  // 2025-03-01T00:00:00Z
    json t = json::parse(get(s, "/time").body);
    // Only the first 18 characters are compared, up to the tens digit of the seconds, so the clock
    // may move on by up to nine seconds after being set.
    EXPECT_EQ(t["time"].get<std::string>().substr(0, 18), "2025-03-01T00:00:0");

    json list = json::parse(get(s, "/").body);
    ASSERT_TRUE(list.is_array());
    ASSERT_GE(list.size(), 1u);
    for (const auto& c : list) {
        for (const char* key : {"id", "name", "entranceTime", "startTime", "endTime"}) {
            EXPECT_TRUE(c.at(key).is_string()) << key;
        }
        EXPECT_TRUE(c.at("fullscreen").is_boolean());
        EXPECT_TRUE(c.at("code").is_boolean());
    }

    // One problem of each kind, with the fields its kind needs.
    ContestData d = s.contest();
    std::vector<std::string> kinds;
    for (const auto& p : d.problems) {
        kinds.push_back(p.at("type"));
        for (const char* key : {"id", "title", "description"}) {
            EXPECT_TRUE(p.at(key).is_string()) << key;
        }
        EXPECT_TRUE(p.at("number").is_number_integer());
        EXPECT_TRUE(p.at("score").is_number_integer());
        if (p["type"] == "CHOICE") {
            EXPECT_FALSE(p.at("choices").empty());
        }
        if (p["type"] == "CODE") {
            EXPECT_GT(p.at("timeLimit").get<long long>(), 0);
            EXPECT_GT(p.at("memoryLimit").get<long long>(), 0);
            EXPECT_FALSE(p.at("subtaskScores").empty());
            for (const auto& e : p.at("examples")) {
                EXPECT_TRUE(e.at("input").is_string());
                EXPECT_TRUE(e.at("target").is_string());
            }
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"CHOICE", "TEXT", "FILE", "CODE"}));
}

TEST(FakeServerHttp, OverridesAnswerInsteadOfTheDefaultRoutes) {
    FakeContestServer s;
    // Without a count an override stays until clear_overrides; the count of 1 on the next one
    // means it answers once, after which the default route answers again.
    s.override_route("GET", "/api/time", {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"});
    s.override_route("GET", "/api/", {.status = 200, .body = "{not json"}, 1);
    s.override_route("GET", "/api/user", {.status = 403, .body = R"({"message":"FORBIDDEN","args":["x"]})"});
    // The handler builds its reply from the recorded request; echoing the body into args shows
    // that it saw the request as sent.
    s.route_handler("PUT", "/api/session", [](const RecordedRequest& r) {
        return HttpReply{429, json{{"message", "TOO_MANY_REQUESTS"}, {"args", {r.body}}}.dump()};
    });

    auto t = get(s, "/time");
    EXPECT_EQ(t.status, 500);
    EXPECT_EQ(t.body, "<html>oops</html>");
    EXPECT_EQ(get(s, "/").body, "{not json");
    EXPECT_TRUE(json::parse(get(s, "/").body).is_array()) << "a one-time override applies once";
    // issue_token gives a valid token without a sign-in, so the 403 comes from the override and
    // not from missing credentials.
    EXPECT_EQ(get(s, "/user", s.issue_token()).status, 403);
    auto signin = http({.method = "PUT", .url = s.base_url() + "/session", .body = "b"});
    EXPECT_EQ(signin.status, 429);
    EXPECT_EQ(json::parse(signin.body)["args"][0], "b");

    s.clear_overrides();
    EXPECT_EQ(get(s, "/time").status, 200);
    // With the overrides gone, a route the server does not know answers 404.
    EXPECT_EQ(get(s, "/nowhere").status, 404);
}

TEST(FakeServerHttp, DelayedHeadersAndDroppedConnectionsFailTheClient) {
    // A client that gives up at once mostly does so before it has written its request, one with
    // 300 ms after; both must leave the next rule in force.
    for (long give_up_ms : {1L, 300L}) {
        SCOPED_TRACE(give_up_ms);
        FakeContestServer s;
        // A one-time delay of a minute, far beyond either give-up time, so the client always times
        // out first.
        s.override_route("GET", "/api/time", {.delay = Millis(60000)}, 1);
        auto slow = http({.url = s.base_url() + "/time", .timeout_ms = give_up_ms});
        EXPECT_EQ(slow.code, CURLE_OPERATION_TIMEDOUT);
        if (slow.request_size > 0) {
            // Written, so the server reads it, however late on a loaded machine: the slow rule
            // must be used up before the next one is put in front of it.
            ASSERT_TRUE(s.wait_for_route_taken("GET", "/api/time", 1, WAIT));
        } else {
            // Never written: the server never sees it, and its rule would still be waiting.
            s.clear_overrides();
        }

        // A drop closes the connection without a reply, which libcurl reports as
        // CURLE_GOT_NOTHING; being one-time, the next GET gets the default answer.
        s.override_route("GET", "/api/time", {.drop = true}, 1);
        EXPECT_EQ(get(s, "/time").code, CURLE_GOT_NOTHING);
        EXPECT_EQ(get(s, "/time").status, 200);
    }
}

// A request counts for its route once the server has read it and chosen its answer, however long
// after the client sent it that is.
TEST(FakeServerHttp, ARouteCountsARequestOnceItsAnswerIsChosen) {
    FakeContestServer s;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler holds the server's only thread until the test lets it go.
    s.route_handler("GET", "/api/user", [released](const RecordedRequest&) {
        released.wait();
        return HttpReply{.body = "{}"};
    });
    // let_go may run from the test body and again from AtEnd; the exchange lets only the first
    // call set the promise, since a second set_value would throw.
    bool let_go_yet = false;
    auto let_go = [&] {
        if (!std::exchange(let_go_yet, true)) release.set_value();
    };
    struct AtEnd {
        std::function<void()> f;
        ~AtEnd() { f(); }
    };
    CurlReply held, queued;
    std::jthread first, second;
    // Declared after the threads, so it is destroyed before them: on an early return from a failed
    // ASSERT the handler is released first, where otherwise the jthread joins would wait on a
    // server blocked for good.
    AtEnd letting_go{let_go};  // before the threads are joined, however the test ends
    first = std::jthread([&] { held = get(s, "/user"); });
    // Once the first request is counted, the server's thread is held inside the handler.
    ASSERT_TRUE(s.wait_for_route_taken("GET", "/api/user", 1, WAIT));
    second = std::jthread([&] { queued = get(s, "/time"); });
    // The second request may already be sent, but the blocked server cannot read it yet, so its
    // route must still count 0.
    EXPECT_EQ(s.route_taken("GET", "/api/time"), 0u) << "counted while the server could not read it";
    let_go();
    EXPECT_TRUE(s.wait_for_route_taken("GET", "/api/time", 1, WAIT));
    // Joined before held and queued are read, because the threads write them.
    first.join();
    second.join();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(queued.status, 200);
    EXPECT_EQ(s.route_taken("GET", "/api/user"), 1u);
    EXPECT_EQ(s.route_taken("GET", "/api/time"), 1u);
}

TEST(FakeServerHttp, ListenerStopsAndStartsOnTheSamePort) {
    FakeContestServer s;
    auto port = s.port();
    // With the listener stopped, connections are refused; start_listening binds the same port
    // again, so clients keep using the same address.
    s.stop_listening();
    EXPECT_EQ(get(s, "/time").code, CURLE_COULDNT_CONNECT);
    s.start_listening();
    EXPECT_EQ(s.port(), port);
    EXPECT_EQ(get(s, "/time").status, 200);
}

TEST(FakeServerHttp, StorageSinkKeepsUploadedBytes) {
    FakeContestServer s;
    // Just over 3 MiB with an odd length, so the last piece of the upload is a partial one.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The pattern varies from byte to byte and includes zero bytes (i = 0 gives 0), so a body cut
    // at a zero byte or with chunks out of place fails the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
    std::string url = s.upload_url("file-1");
    // The upload address carries a query after the file id, while the recorded request path is
    // matched without it.
    EXPECT_NE(url.find("/storage/file-1?"), std::string::npos);
    auto r = http({.method = "PUT", .url = url, .body = data, .streamed = true});
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    auto got = s.wait_for_upload("file-1", WAIT);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
    auto req = s.wait_for_request([](const RecordedRequest& q) { return q.path == "/storage/file-1"; }, WAIT);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "PUT");

    // The wildcard matches any storage path, and only for the next upload.
    s.override_route("PUT", "/storage/*", {.status = 403, .body = "<Error>AccessDenied</Error>"}, 1);
    EXPECT_EQ(http({.method = "PUT", .url = s.upload_url("file-2"), .body = "x", .streamed = true}).status, 403);
}

// ---------------------------------------------------------------- the live connection

TEST(FakeServerSocket, UpgradeNeedsATokenAndPushesTheListsOnConnect) {
    FakeContestServer s;
    std::string error;
    unsigned status = 0;
    // An upgrade without a token is refused with 401.
    EXPECT_FALSE(WsTestClient::connect({.port = s.port()}, &error, &status));
    EXPECT_EQ(status, 401u);

    std::string token = s.issue_token();
    auto c = connect(s, token);
    ASSERT_TRUE(c);
    std::vector<std::string> types;
    // The first three frames of a connection are the pushed lists, in this order.
    for (int i = 0; i < 3; ++i) {
        auto f = c->read();
        ASSERT_TRUE(f) << c->last_error();
        types.push_back(f->json().value("type", ""));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"PROBLEMS", "SUBMISSIONS", "TEST_CODES"}));
    EXPECT_TRUE(s.wait_for_open_websockets(1, WAIT));
    std::vector<RecordedRequest> upgrades;
    for (const auto& r : s.requests())
        if (r.path == "/api/contest") upgrades.push_back(r);
    // Two upgrade requests: the refused one without authorization and the accepted one with the
    // token.
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(upgrades[0].header("authorization"), std::nullopt);
    EXPECT_EQ(upgrades[1].header("authorization"), "Bearer " + token);
    EXPECT_EQ(upgrades[1].header("upgrade"), "websocket");

    c->close();
    EXPECT_TRUE(s.wait_for_open_websockets(0, WAIT));
}

TEST(FakeServerSocket, DefaultAnswersFollowTheAcknowledgement) {
    FakeContestServer s(quiet());
    auto c = connect(s, s.issue_token());
    ASSERT_TRUE(c);

    struct Case {
        json request;
        std::string answer_type;
        std::string field;  // a field the answer must carry
    };
    // Each case gives the request, the type of its answer and a field that answer must carry; the
    // replies must be exactly the acknowledgement and then the answer.
    std::vector<Case> cases = {
        {{{"id", "r1"}, {"type", "SUBMIT_CODE"}, {"problemId", "p-code"}, {"language", "cpp"}, {"source", "int main(){}"}},
         "SUBMIT_CODE", "submissionId"},
        {{{"id", "r2"}, {"type", "SUBMIT_ANSWER"}, {"answers", {{"p-choice", 2}, {"p-text", "bubble"}}}}, "SUBMIT_ANSWER", ""},
        {{{"id", "r3"}, {"type", "SEND_CHAT"}, {"message", "hi"}}, "SEND_CHAT", ""},
        {{{"id", "r4"}, {"type", "SEND_PROCESS"}, {"process", "/usr/bin/code"}}, "SEND_PROCESS", ""},
        {{{"id", "r5"}, {"type", "TEST_CODE"}, {"problemId", "p-code"}, {"language", "cpp"}, {"source", "x"},
          {"testCases", json::array({{{"input", "1 2\n"}, {"target", "3\n"}}})}},
         "TEST_CODE", "testCodeId"},
        {{{"id", "r6"}, {"type", "GET_TEST_CODE_INFO"}, {"testCodeId", "missing"}}, "ERROR", "args"},
        {{{"id", "r7"}, {"type", "NO_SUCH_KIND"}}, "ERROR", "args"},
        {{{"id", "r8"}, {"type", "EXIT"}}, "EXIT", ""},
    };
    std::map<std::string, json> got;
    for (const auto& tc : cases) {
        std::string id = tc.request["id"];
        ASSERT_TRUE(c->send_json(tc.request));
        auto frames = read_until(*c, [&](const json& j) { return answers(j, id); });
        ASSERT_EQ(shape(frames), (std::vector<std::string>{"ACK:" + id, tc.answer_type + ":" + id}))
            << tc.request.dump();
        if (!tc.field.empty()) {
            EXPECT_TRUE(frames.back().contains(tc.field)) << frames.back().dump();
        }
        got[id] = frames.back();
    }
    EXPECT_EQ(got["r6"]["message"], "NOT_FOUND");
    EXPECT_EQ(got["r7"]["message"], "BAD_REQUEST");

    // The details asked for afterwards belong to what was sent.
    ASSERT_TRUE(c->send_json({{"id", "q1"}, {"type", "GET_TEST_CODE_INFO"}, {"testCodeId", got["r5"]["testCodeId"]}}));
    json info = read_until(*c, [](const json& j) { return answers(j, "q1"); }).back();
    ASSERT_EQ(info.value("type", ""), "GET_TEST_CODE_INFO") << info.dump();
    EXPECT_EQ(info["info"]["source"], "x");
    EXPECT_EQ(info["info"]["testCases"][0]["target"], "3\n");
    ASSERT_TRUE(c->send_json({{"id", "q2"}, {"type", "GET_CODE_SUBMISSION_INFO"}, {"submissionId", got["r1"]["submissionId"]}}));
    json sub = read_until(*c, [](const json& j) { return answers(j, "q2"); }).back();
    EXPECT_EQ(sub["info"]["source"], "int main(){}");
    EXPECT_EQ(sub["info"]["groups"].size(), 2u);

    ContestData d = s.contest();
    // The EXIT request marks the contest as exited.
    EXPECT_TRUE(d.exited);
    std::set<std::string> kinds;
    // r1 yields a CODE submission and r2's two answers yield CHOICE and TEXT, while TEST_CODE adds
    // none; a set ignores order and repeats.
    for (const auto& x : d.submissions) kinds.insert(x["type"].get<std::string>());
    EXPECT_EQ(kinds, (std::set<std::string>{"CHOICE", "TEXT", "CODE"}));

    // Frames the client sent are recorded in order.
    auto chat = s.wait_for_request_frame("SEND_CHAT", WAIT);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->json["message"], "hi");
    // The only live connection in this test carries number 1.
    EXPECT_EQ(chat->connection, 1u);
}

TEST(FakeServerSocket, ScriptedBehavioursShapeTheReplies) {
    struct Case {
        const char* name;
        RequestBehaviour behaviour;
        std::vector<std::string> expected;  // frames up to the sentinel's answer; "S" is the sentinel
    };
    // In each case SEND_CHAT "a" is scripted and SEND_PROCESS "S" answered by default; with "late
    // answer", for example, a's answer is held 1500 ms and so arrives after S's acknowledgement
    // and answer.
    std::vector<Case> cases = {
        {"no ack", {.acks = 0}, {"SEND_CHAT:a", "ACK:S", "SEND_PROCESS:S"}},
        {"duplicate ack", {.acks = 2}, {"ACK:a", "ACK:a", "SEND_CHAT:a", "ACK:S", "SEND_PROCESS:S"}},
        {"answer before ack", {.answer_before_ack = true}, {"SEND_CHAT:a", "ACK:a", "ACK:S", "SEND_PROCESS:S"}},
        {"no answer", {.answer = false}, {"ACK:a", "ACK:S", "SEND_PROCESS:S"}},
        {"error", {.error_code = "CONTEST_ENDED", .error_args = {"x"}}, {"ACK:a", "ERROR:a", "ACK:S", "SEND_PROCESS:S"}},
        {"wrong kind", {.answer_type = "EXIT"}, {"ACK:a", "EXIT:a", "ACK:S", "SEND_PROCESS:S"}},
        {"late answer", {.answer_delay = Millis(1500)}, {"ACK:a", "ACK:S", "SEND_PROCESS:S", "SEND_CHAT:a"}},
        {"late ack", {.ack_delay = Millis(1500)}, {"ACK:S", "SEND_PROCESS:S", "ACK:a", "SEND_CHAT:a"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeContestServer s(quiet());
        s.on_request("SEND_CHAT", tc.behaviour);
        auto c = connect(s, s.issue_token());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->send_json({{"id", "a"}, {"type", "SEND_CHAT"}, {"message", "m"}}));
        ASSERT_TRUE(c->send_json({{"id", "S"}, {"type", "SEND_PROCESS"}, {"process", "p"}}));
        size_t seen = 0;
        // Reading stops after as many frames as the case expects, so the whole sequence is
        // compared and nothing later is waited for.
        auto frames = read_until(*c, [&](const json&) { return ++seen == tc.expected.size(); });
        EXPECT_EQ(shape(frames), tc.expected);
    }
}

TEST(FakeServerSocket, ErrorAnswersRawAnswersAndLimitedScripts) {
    FakeContestServer s(quiet());
    // times = 1: the first SEND_CHAT gets the error without args, and the second gets the default
    // answer.
    s.on_request("SEND_CHAT", RequestBehaviour{.error_code = "USER_EXITED", .error_without_args = true, .times = 1});
    // The {id} placeholder is replaced by the request's id, which is why answers() finds the raw
    // frame under x1.
    s.on_request("EXIT", RequestBehaviour{.raw_answer = R"({"id":"{id}","type":"EXIT","extra":[1,2]})"});
    // Returning nullopt falls back to the default behaviour; otherwise the listed frames are sent
    // in place of the acknowledgement and answer.
    s.on_request("SEND_PROCESS", [](const json& req) -> std::optional<std::vector<SocketAction>> {
        if (req.value("process", "") == "default") return std::nullopt;
        return std::vector<SocketAction>{SocketAction::text_frame("not json at all"), SocketAction::binary_frame("[1]")};
    });
    auto c = connect(s, s.issue_token());
    ASSERT_TRUE(c);

    c->send_json({{"id", "e1"}, {"type", "SEND_CHAT"}, {"message", "m"}});
    json err = read_until(*c, [](const json& j) { return answers(j, "e1"); }).back();
    EXPECT_EQ(err["type"], "ERROR");
    EXPECT_EQ(err["message"], "USER_EXITED");
    EXPECT_FALSE(err.contains("args"));
    c->send_json({{"id", "e2"}, {"type", "SEND_CHAT"}, {"message", "m"}});
    EXPECT_EQ(read_until(*c, [](const json& j) { return answers(j, "e2"); }).back()["type"], "SEND_CHAT");

    c->send_json({{"id", "x1"}, {"type", "EXIT"}});
    json raw = read_until(*c, [](const json& j) { return answers(j, "x1"); }).back();
    EXPECT_EQ(raw["extra"], json::array({1, 2}));

    c->send_json({{"id", "h1"}, {"type", "SEND_PROCESS"}, {"process", "scripted"}});
    // Read directly, because the first frame is not JSON and read_until parses every frame it
    // reads.
    auto f1 = c->read();
    auto f2 = c->read();
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(f1->payload, "not json at all");
    EXPECT_FALSE(f1->binary);
    EXPECT_EQ(f2->payload, "[1]");
    EXPECT_TRUE(f2->binary);
    c->send_json({{"id", "h2"}, {"type", "SEND_PROCESS"}, {"process", "default"}});
    EXPECT_EQ(shape(read_until(*c, [](const json& j) { return answers(j, "h2"); })),
              (std::vector<std::string>{"ACK:h2", "SEND_PROCESS:h2"}));
}

TEST(FakeServerSocket, PushesPingsAndCloseReachTheClient) {
    FakeContestServer s(quiet());
    auto c = connect(s, s.issue_token());
    ASSERT_TRUE(c);
    ASSERT_TRUE(s.wait_for_open_websockets(1, WAIT));

    s.push_notice("exam starts");
    s.send_ping();
    s.push_kick("BY_ADMIN");
    s.send({SocketAction::text_frame("{\"id\":null}"), SocketAction::binary_frame("{\"type\":\"CHAT\",\"message\":\"b\"}")});
    s.close_sockets(4001);

    auto f = c->read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->json(), (json{{"type", "NOTICE"}, {"message", "exam starts"}}));
    f = c->read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->json()["reason"], "BY_ADMIN");
    // Pings are not returned by read() but kept by the client; once the KICK has been read, the
    // ping sent before it must already have been seen.
    EXPECT_EQ(c->pings().size(), 1u) << "the ping came before the KICK";
    f = c->read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, "{\"id\":null}");
    f = c->read();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->binary);
    // The close with 4001 ends reading, and the client keeps that close code.
    EXPECT_FALSE(c->read());
    EXPECT_EQ(c->close_code(), 4001);
    EXPECT_TRUE(s.wait_for_open_websockets(0, WAIT));
}

TEST(FakeServerSocket, UpgradeCanBeRefusedClosedOrDropped) {
    FakeContestServer s(quiet());
    std::string token = s.issue_token();
    std::string error;
    unsigned status = 0;

    // Each scripted upgrade applies once, so the following connection is accepted normally.
    s.set_upgrade({.mode = UpgradeBehaviour::Mode::refuse, .refuse_status = 403, .times = 1});
    EXPECT_FALSE(WsTestClient::connect({.port = s.port(), .token = token}, &error, &status));
    EXPECT_EQ(status, 403u);

    s.set_upgrade({.mode = UpgradeBehaviour::Mode::accept_then_close, .close_code = 1011, .times = 1});
    auto closed = connect(s, token);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->read());
    EXPECT_EQ(closed->close_code(), 1011);

    s.set_upgrade({.mode = UpgradeBehaviour::Mode::accept_then_drop, .times = 1});
    auto dropped = connect(s, token);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->read());
    // A dropped connection sends no close frame, so there is no close code.
    EXPECT_EQ(dropped->close_code(), std::nullopt);

    auto fine = connect(s, token);
    ASSERT_TRUE(fine);
    // Three accepted connections: the closed one, the dropped one and this one; the refused
    // upgrade does not count.
    EXPECT_TRUE(s.wait_for_websocket_connections(3, WAIT));
    s.drop_connections();
    EXPECT_FALSE(fine->read());
}

TEST(FakeServerSocket, FileSubmissionGetsAnAddressAndBecomesASubmission) {
    FakeContestServer s(quiet());
    std::string token = s.issue_token();
    auto c = connect(s, token);
    ASSERT_TRUE(c);

    c->send_json({{"id", "f1"}, {"type", "SUBMIT_FILE"}, {"problemId", "p-file"},
                  {"file", {{"id", "file-9"}, {"name", "a.zip"}, {"extension", "zip"}}}});
    auto frames = read_until(*c, [](const json& j) { return answers(j, "f1"); });
    // The upload endpoint frame carries no id, hence "FILE_UPLOAD_ENDPOINT:", and it arrives
    // between the acknowledgement and the answer.
    ASSERT_EQ(shape(frames), (std::vector<std::string>{"ACK:f1", "FILE_UPLOAD_ENDPOINT:", "SUBMIT_FILE:f1"}));
    EXPECT_EQ(frames[1]["fileId"], "file-9");
    std::string url = frames[1]["url"];

    // The six bytes uploaded here are the size the submission reports.
    EXPECT_EQ(http({.method = "PUT", .url = url, .body = "PK-zip", .streamed = true}).status, 200);
    c->send_json({{"id", "f2"}, {"type", "UPLOAD_FINISHED"}, {"fileId", "file-9"}});
    // Waiting for f2's answer makes sure the server has recorded the submission before contest()
    // is read.
    read_until(*c, [](const json& j) { return answers(j, "f2"); });
    ContestData d = s.contest();
    ASSERT_EQ(d.submissions.size(), 1u);
    EXPECT_EQ(d.submissions[0]["type"], "FILE");
    EXPECT_EQ(d.submissions[0]["file"], (json{{"name", "a.zip"}, {"size", 6}}));

    // The identity document announced over HTTPS gets its address over the live connection.
    auto cert = http({.method = "PUT", .url = s.base_url() + "/user/certificate",
                      .body = R"({"extension":"png","id":"file-c"})", .token = token});
    EXPECT_EQ(cert.status, 200);
    EXPECT_EQ(json::parse(cert.body)["id"], "candidate");
    // The endpoint arrives on the live connection opened earlier, not in the HTTP reply.
    auto ep = c->read();
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->json()["type"], "FILE_UPLOAD_ENDPOINT");
    EXPECT_EQ(ep->json()["fileId"], "file-c");
}

TEST(FakeServerSocket, SimulatedJudgeReportsProgressThenTheVerdict) {
    FakeContestServer::Options o = quiet();
    o.simulate_judge = true;
    // Steps of 5 ms keep the simulated judging short.
    o.judge_step = Millis(5);
    FakeContestServer s(o);
    auto c = connect(s, s.issue_token());
    ASSERT_TRUE(c);
    c->send_json({{"id", "j1"}, {"type", "SUBMIT_CODE"}, {"problemId", "p-code"}, {"language", "python"}, {"source", "print(3)"}});
    // The SUBMISSIONS push with the verdict follows the answer, so reading stops there.
    auto frames = read_until(*c, [](const json& j) { return j.value("type", "") == "SUBMISSIONS"; });
    std::vector<std::string> seen;
    // Progress frames are shown by their status and all other frames by their type.
    for (const auto& j : frames) seen.push_back(j.value("type", "") == "JUDGE_PROGRESS" ? j.value("status", "") : j.value("type", ""));
    // The progress comes while the request waits for its answer, as a judge's does.
    EXPECT_EQ(seen, (std::vector<std::string>{"REQUEST_ACK", "COMPILING", "PREPARING_TESTS", "RUNNING_TESTS",
                                              "RUNNING_TESTS", "FINISHED", "SUBMIT_CODE", "SUBMISSIONS"}));
    EXPECT_EQ(frames.back()["submissions"][0]["overall"], "ACCEPTED");
    EXPECT_EQ(frames.back()["submissions"][0]["score"], 50);
}

TEST(FakeServerSocket, BlackHoleStopsAnsweringAndHoldsNewConnections) {
    FakeContestServer s(quiet());
    std::string token = s.issue_token();
    auto c = connect(s, token);
    ASSERT_TRUE(c);
    ASSERT_TRUE(s.wait_for_open_websockets(1, WAIT));
    // In black-hole mode the open connection gets no replies at all.
    s.set_black_hole(true);
    c->send_json({{"id", "b1"}, {"type", "SEND_CHAT"}, {"message", "m"}});
    // With a 500 ms limit the read fails instead of waiting indefinitely.
    c->set_read_limit(Millis(500));
    EXPECT_FALSE(c->read());

    std::string error;
    // A new connection fails within the same limit, and the SEND_CHAT sent before was never
    // recorded as a frame.
    EXPECT_FALSE(WsTestClient::connect({.port = s.port(), .token = token, .read_limit = Millis(500)}, &error));
    EXPECT_TRUE(s.frames().empty());

    s.set_black_hole(false);
    auto fresh = connect(s, token);
    ASSERT_TRUE(fresh);
    fresh->send_json({{"id", "b2"}, {"type", "SEND_CHAT"}, {"message", "m"}});
    // Two frames, the acknowledgement and the answer, show the server answers again.
    EXPECT_EQ(read_until(*fresh, [](const json& j) { return answers(j, "b2"); }).size(), 2u);
}

// ---------------------------------------------------------------- TLS

TEST(FakeServerTls, TrustedAuthorityIsAcceptedOthersAreRefused) {
    // One test authority is shared by every server below.
    auto pki = TestPki::create();
    {
        FakeContestServer s({.tls = TlsMode::ca_signed, .pki = pki});
        EXPECT_EQ(s.base_url().rfind("https://127.0.0.1:", 0), 0u);
        auto t = get(s, "/time");
        EXPECT_EQ(t.code, CURLE_OK);
        EXPECT_EQ(t.status, 200);
        // With a CA file that does not exist, libcurl cannot verify the server and the request
        // fails.
        auto none = http({.url = s.base_url() + "/time", .ca_file = "/nonexistent-but-set"});
        EXPECT_NE(none.code, CURLE_OK);

        auto c = connect(s, s.issue_token());
        ASSERT_TRUE(c);
        auto f = c->read();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->json()["type"], "PROBLEMS");
        EXPECT_EQ(http({.method = "PUT", .url = s.upload_url("tls-file"), .body = "abc", .ca_file = s.ca_file(),
                        .streamed = true}).status, 200);
        EXPECT_EQ(s.wait_for_upload("tls-file", WAIT), "abc");
    }
    // Certificates that are self-signed or issued for another host fail verification against the
    // test authority's file.
    for (TlsMode mode : {TlsMode::self_signed, TlsMode::wrong_host}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakeContestServer s({.tls = mode, .pki = pki});
        EXPECT_EQ(get(s, "/time").code, CURLE_PEER_FAILED_VERIFICATION);
        std::string error;
        EXPECT_FALSE(WsTestClient::connect({.port = s.port(), .token = s.issue_token(), .tls = true, .ca_file = s.ca_file()},
                                           &error));
        EXPECT_NE(error.find("TLS handshake"), std::string::npos) << error;
        // The TLS handshake fails before any HTTP request is read, so nothing is recorded.
        EXPECT_TRUE(s.requests().empty());
    }
}

}  // namespace
}  // namespace vorla::test
