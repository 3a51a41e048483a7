// The development contest server: the fake contest server with one sample contest, on a fixed
// port, judging submissions and test runs with a made-up verdict. For `scripts/run.sh` and for
// trying the client by hand; it keeps everything in memory, except the sign-ins when it is given
// a sessions file (so a signed-in client survives a restart of the server).
#include "support/fake_contest_server.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace {

void usage() {
    std::cout << "usage: vorla-dev-server [--port N] [--start-in SECONDS] [--duration MINUTES]\n"
                 "                        [--fullscreen] [--code-first] [--unverified] [--tls]\n"
                 "                        [--sessions FILE]\n"
                 "  --port N            listen on 127.0.0.1:N (default 8787)\n"
                 "  --start-in SECONDS  the exam starts this long after launch (default 60; negative: already running)\n"
                 "  --duration MINUTES  length of the exam (default 180)\n"
                 "  --fullscreen        the contest asks for a fullscreen exam window\n"
                 "  --code-first        the exam window opens on the code problem\n"
                 "  --unverified        the candidate is verified only once an identity document is uploaded\n"
                 "  --tls               serve https/wss with a throwaway certificate authority (path printed)\n"
                 "  --sessions FILE     keep the sign-ins in FILE, so they outlive a restart of the server\n";
}

std::set<std::string> read_tokens(const std::string& path) {
    std::set<std::string> tokens;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) tokens.insert(line);
    return tokens;
}

// Rewrites the whole file (created owner-only: see the umask in main).
void write_tokens(const std::string& path, const std::set<std::string>& tokens) {
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& t : tokens) out << t << "\n";
        if (!out) return;
    }
    std::rename(temp.c_str(), path.c_str());
}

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
    bool fullscreen = false, code_first = false, unverified = false, tls = false;
    std::string sessions;

    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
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
        else if (a == "--fullscreen") fullscreen = true;
        else if (a == "--code-first") code_first = true;
        else if (a == "--unverified") unverified = true;
        else if (a == "--tls") tls = true;
        else if (a == "--sessions" && i + 1 < argc) sessions = argv[++i];
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::cerr << "vorla-dev-server: unknown argument " << a << "\n";
            usage();
            return 2;
        }
    }
    if (port < 0 || port > 65535 || duration <= 0) {
        std::cerr << "vorla-dev-server: port or duration out of range\n";
        return 2;
    }

    // Block the stop signals before the server thread starts so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    using namespace vorla::test;
    ContestData contest = sample_contest(Clock::now(), std::chrono::seconds(start_in), std::chrono::minutes(duration),
                                         fullscreen);
    contest.contest["code"] = code_first;
    contest.verified = !unverified;

    static std::mutex out_mutex;
    FakeContestServer::Options options;
    options.port = static_cast<std::uint16_t>(port);
    options.tls = tls ? TlsMode::ca_signed : TlsMode::none;
    options.simulate_judge = true;
    options.verify_on_certificate = true;
    options.judge_step = std::chrono::milliseconds(400);
    options.log = [](const std::string& line) {
        std::lock_guard lk(out_mutex);
        std::cout << line << std::endl;
    };

    if (!sessions.empty()) {
        // The file holds bearer tokens: readable by its owner only.
        ::umask(077);
    }
    if (!sessions.empty())
        options.on_tokens_changed = [sessions](const std::set<std::string>& tokens) { write_tokens(sessions, tokens); };

    std::unique_ptr<FakeContestServer> server;
    try {
        server = std::make_unique<FakeContestServer>(options, contest);
    } catch (const std::exception& e) {
        std::cerr << "vorla-dev-server: cannot start: " << e.what() << "\n";
        return 1;
    }

    if (!sessions.empty())
        for (const auto& token : read_tokens(sessions)) server->accept_token(token);

    {
        std::lock_guard lk(out_mutex);
        std::cout << "VORLA development contest server\n"
                  << "  base address : " << server->base_url() << "\n"
                  << "  live socket  : " << server->ws_url() << "\n";
        if (tls) std::cout << "  trust CA     : " << server->ca_file() << "\n";
        std::cout << "  sign in with : id \"" << contest.candidate_id << "\", password \"" << contest.password << "\"\n"
                  << "  contest      : " << contest.contest["name"].get<std::string>() << ", starts "
                  << contest.contest["startTime"].get<std::string>() << ", ends "
                  << contest.contest["endTime"].get<std::string>() << "\n"
                  << "Ctrl+C stops the server." << std::endl;
    }

    int sig = 0;
    sigwait(&stop, &sig);
    std::cout << "stopping" << std::endl;
    server.reset();
    return 0;
}
