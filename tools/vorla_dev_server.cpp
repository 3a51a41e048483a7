// The development contest server: the fake contest server with one sample contest, on a fixed
// port, judging submissions and test runs with a made-up verdict. For `scripts/run.sh`, for
// trying the client by hand and for the end-to-end journeys. It keeps everything in memory,
// except the sign-ins when it is given a sessions file and the contest (times, answers, test
// runs) when it is given a state file, so that a signed-in client survives a restart of the
// server. With --admin it answers the journeys on loopback under /admin/: what it holds, a chat
// message to push, and a scripted answer for a request kind.
#include "support/fake_contest_server.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace {

// Prints the command-line help to standard output; main shows it for --help and again after an
// unknown argument.
void usage() {
    std::cout << "usage: vorla-dev-server [--port N] [--start-in SECONDS] [--duration MINUTES | --end-in SECONDS]\n"
                 "                        [--fullscreen] [--code-first] [--unverified] [--tls]\n"
                 "                        [--sessions FILE] [--state FILE] [--admin]\n"
                 "  --port N            listen on 127.0.0.1:N (default 8787)\n"
                 "  --start-in SECONDS  the exam starts this long after launch (default 60; negative: already running)\n"
                 "  --duration MINUTES  length of the exam (default 180)\n"
                 "  --end-in SECONDS    the exam ends this long after launch (instead of --duration)\n"
                 "  --fullscreen        the contest asks for a fullscreen exam window\n"
                 "  --code-first        the exam window opens on the code problem\n"
                 "  --unverified        the candidate is verified only once an identity document is uploaded\n"
                 "  --tls               serve https/wss with a throwaway certificate authority (path printed)\n"
                 "  --sessions FILE     keep the sign-ins in FILE, so they outlive a restart of the server\n"
                 "  --state FILE        on stopping, keep the contest (times, answers, test runs) in FILE; start\n"
                 "                      from FILE when it exists (the other contest flags are then ignored)\n"
                 "  --admin             answer tests on loopback: GET /admin/state (what the server holds),\n"
                 "                      POST /admin/chat {\"message\"} (pushed to the candidate),\n"
                 "                      POST /admin/kick {\"reason\"} (the candidate is removed),\n"
                 "                      POST /admin/script {\"type\", \"ackDelayMs\", \"answerDelayMs\", \"times\"},\n"
                 "                      POST /admin/times {\"startIn\", \"endIn\"} (seconds from now; read at sign-in),\n"
                 "                      POST /admin/storage {\"delayMs\"} (the file storage answers that late),\n"
                 "                      POST /admin/delay {\"method\", \"path\", \"delayMs\"} (an API route answers that late)\n";
}

// A missing or unreadable file gives an empty set, so the server starts with no kept sign-ins;
// empty lines are skipped and repeated tokens collapse into one.
std::set<std::string> read_tokens(const std::string& path) {
    std::set<std::string> tokens;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) tokens.insert(line);
    return tokens;
}

// Rewrites the whole file (created owner-only: see the umask in main).
void write_tokens(const std::string& path, const std::set<std::string>& tokens) {
    // The tokens go to a sibling ".new" file that is then renamed over the real one, so a reader
    // never sees a half-written list.
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& t : tokens) out << t << "\n";
        // If writing failed, the rename is skipped and the previous file stays as it was; the
        // partial ".new" file is left behind.
        if (!out) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

using nlohmann::json;
using vorla::test::ContestData;

// The inverse of read_state: the key names here must match the ones read_state looks up, or a
// restart with --state loses the contest.
json contest_to_json(const ContestData& d) {
    return json{{"candidateId", d.candidate_id},
                {"password", d.password},
                {"candidateName", d.candidate_name},
                {"verified", d.verified},
                {"exited", d.exited},
                {"contest", d.contest},
                {"otherContests", d.other_contests},
                {"problems", d.problems},
                {"submissions", d.submissions},
                {"testCodes", d.test_codes},
                {"testCodeInfos", d.test_code_infos},
                {"codeSubmissionInfos", d.code_submission_infos}};
}

// A state file written by contest_to_json; none when it is missing or unreadable.
std::optional<ContestData> read_state(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // object check below.
    json j = json::parse(in, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    // at() throws on a missing key and get<>() throws on a wrong type; both are json exceptions,
    // so any incomplete or mistyped file gives no state rather than a partly filled contest.
    try {
        ContestData d;
        d.candidate_id = j.at("candidateId").get<std::string>();
        d.password = j.at("password").get<std::string>();
        d.candidate_name = j.at("candidateName").get<std::string>();
        d.verified = j.at("verified").get<bool>();
        d.exited = j.at("exited").get<bool>();
        d.contest = j.at("contest");
        d.other_contests = j.at("otherContests");
        d.problems = j.at("problems");
        d.submissions = j.at("submissions");
        d.test_codes = j.at("testCodes");
        d.test_code_infos = j.at("testCodeInfos");
        d.code_submission_infos = j.at("codeSubmissionInfos");
        return d;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Same write-then-rename scheme as write_tokens, pretty-printed with two-space indentation.
void write_state(const std::string& path, const ContestData& d) {
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << contest_to_json(d).dump(2) << "\n";
        if (!out) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

// Wraps a JSON body in a reply with the given status; the admin routes use it for both their 200
// and 400 answers.
vorla::test::HttpReply json_answer(unsigned status, const json& body) {
    vorla::test::HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// The journeys' view of the server: the contest as it holds it, the sign-ins it accepts, the chat
// messages it received, the files stored, and the requests received by kind.
json admin_state(const vorla::test::FakeContestServer& server) {
    ContestData d = server.contest();
    json state = contest_to_json(d);
    // The password is dropped from the admin view, though the sign-in banner in main still prints
    // it.
    state.erase("password");
    state["sessions"] = server.token_count();
    json chats = json::array();
    json requests = json::object();
    for (const auto& f : server.frames()) {
        std::string type = f.type();
        // Only frames with a type and a non-null "id" are counted as requests; anything else is
        // skipped.
        if (type.empty() || f.json.value("id", json()).is_null()) continue;
        // Counts per kind, starting from zero; for example two SEND_CHAT frames and one other
        // frame of kind X give {"SEND_CHAT": 2, "X": 1}.
        requests[type] = requests.value(type, 0) + 1;
        if (type == "SEND_CHAT") chats.push_back(f.json.value("message", json()));
    }
    state["chatsReceived"] = chats;
    state["requests"] = requests;
    json uploads = json::object();
    for (const auto& [id, size] : server.upload_sizes()) uploads[id] = size;
    state["uploads"] = uploads;
    json http = json::array();
    for (const auto& r : server.requests())
        if (r.path.rfind("/admin/", 0) != 0) http.push_back(r.method + " " + r.path);
    state["httpRequests"] = http;
    state["openSockets"] = server.open_websockets();
    state["socketConnections"] = server.websocket_connections();
    return state;
}

// Each handler captures the server by reference, so the handlers must not be used after the server
// is destroyed.
void install_admin(vorla::test::FakeContestServer& server) {
    using vorla::test::RecordedRequest;
    server.route_handler("GET", "/admin/state", [&server](const RecordedRequest&) {
        return json_answer(200, admin_state(server));
    });
    server.route_handler("POST", "/admin/chat", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        // A body that is not JSON, is not an object or lacks a string "message" gets 400
        // BAD_REQUEST, and nothing is pushed.
        if (!body.is_object() || !body.contains("message") || !body["message"].is_string())
            return json_answer(400, json{{"message", "BAD_REQUEST"}});
        server.push_chat(body["message"].get<std::string>());
        return json_answer(200, json::object());
    });
    server.route_handler("POST", "/admin/kick", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("reason") || !body["reason"].is_string())
            return json_answer(400, json{{"message", "BAD_REQUEST"}});
        server.push_kick(body["reason"].get<std::string>());
        return json_answer(200, json::object());
    });
    server.route_handler("POST", "/admin/script", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("type") || !body["type"].is_string())
            return json_answer(400, json{{"message", "BAD_REQUEST"}});
        vorla::test::RequestBehaviour b;
        // A missing, negative, fractional or non-numeric delay becomes zero; only unsigned
        // integers are taken.
        auto millis = [&](const char* key) {
            return std::chrono::milliseconds(body.contains(key) && body[key].is_number_unsigned() ? body[key].get<long>() : 0);
        };
        b.ack_delay = millis("ackDelayMs");
        b.answer_delay = millis("answerDelayMs");
        // "times" is set only when it is an integer; otherwise the behaviour keeps its default
        // count.
        if (body.contains("times") && body["times"].is_number_integer()) b.times = body["times"].get<int>();
        server.on_request(body["type"].get<std::string>(), b);
        return json_answer(200, json::object());
    });
    server.route_handler("POST", "/admin/times", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object()) return json_answer(400, json{{"message", "BAD_REQUEST"}});
        // Times are measured from the server's own clock, so "startIn": 1.5 sets startTime 1500 ms
        // after this request.
        auto now = server.now();
        server.update_contest([&](ContestData& d) {
            // Each of the two keys is optional and independent: a body with only "endIn" moves the
            // end and leaves the start as it was.
            for (auto [key, field] : {std::pair{"startIn", "startTime"}, std::pair{"endIn", "endTime"}})
                if (body.contains(key) && body[key].is_number())
                    d.contest[field] = vorla::test::rfc3339(
                        now + std::chrono::milliseconds(static_cast<long>(body[key].get<double>() * 1000)));
        });
        // Answers with the contest as it now stands, so the caller can read back the new times.
        return json_answer(200, server.contest().contest);
    });
    server.route_handler("POST", "/admin/delay", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        // All three fields are required, and the delay must be an unsigned integer; otherwise 400
        // and no route is changed.
        if (!body.is_object() || !body.contains("method") || !body["method"].is_string() || !body.contains("path") ||
            !body["path"].is_string() || !body.contains("delayMs") || !body["delayMs"].is_number_unsigned())
            return json_answer(400, json{{"message", "BAD_REQUEST"}});
        server.delay_route(body["method"].get<std::string>(), body["path"].get<std::string>(),
                           std::chrono::milliseconds(body["delayMs"].get<long>()));
        return json_answer(200, json::object());
    });
    server.route_handler("POST", "/admin/storage", [&server](const RecordedRequest& r) {
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("delayMs") || !body["delayMs"].is_number_unsigned())
            return json_answer(400, json{{"message", "BAD_REQUEST"}});
        // Every PUT under /storage/ is answered with an empty 200 reply after the given delay.
        vorla::test::HttpReply stored{200, "", "text/plain"};
        stored.delay = std::chrono::milliseconds(body["delayMs"].get<long>());
        server.override_route("PUT", "/storage/*", stored);
        return json_answer(200, json::object());
    });
}

// Accepts only a whole decimal number: end != text rejects an empty string and *end == '\0'
// rejects trailing text, so "80x" fails.
bool parse_long(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 8787;
    long start_in = 60;
    long duration = 180;
    std::optional<long> end_in;
    bool fullscreen = false, code_first = false, unverified = false, tls = false, admin = false;
    std::string sessions, state_file;

    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Reads the next argument as a number for a numeric flag and steps past it; a missing or
        // non-numeric value ends the program with status 2.
        auto value = [&](long& out) {
            if (i + 1 >= argc || !parse_long(argv[i + 1], out)) {
                std::cerr << "vorla-dev-server: " << a << " needs a number\n";
                std::exit(2);
            }
            ++i;
        };
        if (a == "--port") value(port);
        else if (a == "--start-in") value(start_in);
        else if (a == "--duration") value(duration);
        else if (a == "--end-in") value(end_in.emplace());
        else if (a == "--fullscreen") fullscreen = true;
        else if (a == "--code-first") code_first = true;
        else if (a == "--unverified") unverified = true;
        else if (a == "--tls") tls = true;
        else if (a == "--sessions" && i + 1 < argc) sessions = argv[++i];
        else if (a == "--state" && i + 1 < argc) state_file = argv[++i];
        else if (a == "--admin") admin = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::cerr << "vorla-dev-server: unknown argument " << a << "\n";
            usage();
            return 2;
        }
    }
    // An end not after the start is refused: with --start-in 60, --end-in 60 or less fails.
    if (port < 0 || port > 65535 || duration <= 0 || (end_in && *end_in <= start_in)) {
        std::cerr << "vorla-dev-server: port, duration or end out of range\n";
        return 2;
    }

    // Block the stop signals before the server thread starts so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    using namespace vorla::test;
    // --end-in wins over --duration; for example --start-in 60 --end-in 600 gives a 540-second
    // exam.
    std::chrono::seconds length = end_in ? std::chrono::seconds(*end_in - start_in) : std::chrono::minutes(duration);
    ContestData contest = sample_contest(Clock::now(), std::chrono::seconds(start_in), length, fullscreen);
    contest.contest["code"] = code_first;
    // --unverified only clears the verified flag here; the server options below set
    // verify_on_certificate.
    contest.verified = !unverified;
    // A readable state file replaces the whole contest built from the flags above, but the port,
    // TLS and server options still come from the command line.
    bool restored = false;
    if (!state_file.empty()) {
        if (auto kept = read_state(state_file)) {
            contest = std::move(*kept);
            restored = true;
        }
    }

    // Static so the log lambda, which captures nothing, can reach it; it keeps server log lines
    // and main's banner from interleaving on standard output.
    static std::mutex out_mutex;
    FakeContestServer::Options options;
    // The cast is safe only because the range check above already kept the port within 0..65535.
    options.port = static_cast<std::uint16_t>(port);
    options.tls = tls ? TlsMode::ca_signed : TlsMode::none;
    options.simulate_judge = true;
    options.verify_on_certificate = true;
    options.judge_step = std::chrono::milliseconds(400);
    // Ids of this run never repeat those of an earlier run kept in the state file.
    options.id_tag = std::to_string(std::random_device{}() % 100000) + "-";
    options.log = [](const std::string& line) {
        std::lock_guard lk(out_mutex);
        std::cout << line << std::endl;
    };

    // The umask is changed before the server is created, so it also applies to any file created
    // after this point.
    if (!sessions.empty() || !state_file.empty()) {
        // The files hold bearer tokens and answers: readable by their owner only.
        ::umask(077);
    }
    // On every change of the accepted tokens, the whole sessions file is rewritten.
    if (!sessions.empty())
        options.on_tokens_changed = [sessions](const std::set<std::string>& tokens) { write_tokens(sessions, tokens); };

    std::unique_ptr<FakeContestServer> server;
    try {
        // The constructor throws when the server cannot start, for example when the port cannot be
        // used; that ends the program with status 1.
        server = std::make_unique<FakeContestServer>(options, contest);
    } catch (const std::exception& e) {
        std::cerr << "vorla-dev-server: cannot start: " << e.what() << "\n";
        return 1;
    }

    // Kept sign-ins are added after the server exists, so a client holding an earlier token stays
    // signed in across a restart.
    if (!sessions.empty())
        for (const auto& token : read_tokens(sessions)) server->accept_token(token);
    if (admin) install_admin(*server);

    {
        std::lock_guard lk(out_mutex);
        std::cout << "VORLA development contest server\n"
                  << "  base address : " << server->base_url() << "\n"
                  << "  live socket  : " << server->ws_url() << "\n";
        if (tls) std::cout << "  trust CA     : " << server->ca_file() << "\n";
        // This is the local contest, which after a restore is the contest from the state file, so
        // the credentials shown are the ones that work.
        std::cout << "  sign in with : id \"" << contest.candidate_id << "\", password \"" << contest.password << "\"\n"
                  << "  contest      : " << contest.contest["name"].get<std::string>() << ", starts "
                  << contest.contest["startTime"].get<std::string>() << ", ends "
                  << contest.contest["endTime"].get<std::string>() << (restored ? " (kept from " + state_file + ")" : "")
                  << "\n";
        // The admin address is the base address with its last four characters removed, followed by
        // /admin/state.
        if (admin) std::cout << "  admin        : " << server->base_url().substr(0, server->base_url().size() - 4) << "/admin/state\n";
        std::cout << "Ctrl+C stops the server." << std::endl;
    }

    int sig = 0;
    // Blocks until SIGINT or SIGTERM; since the signals are blocked in every thread, they arrive
    // here instead of ending the process.
    sigwait(&stop, &sig);
    std::cout << "stopping" << std::endl;
    // The contest is copied before the server is destroyed, because once reset it can no longer be
    // asked for.
    ContestData kept = server->contest();
    server.reset();
    // The state file is written only on a stop by signal, after the server has shut down, so it
    // holds the final contest.
    if (!state_file.empty()) write_state(state_file, kept);
    return 0;
}
