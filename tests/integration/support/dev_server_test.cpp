// The development server binary: starts on the port it is given, tells how to sign in, serves the
// sample contest, keeps sign-ins in a sessions file across restarts, and stops cleanly on SIGTERM
// (as scripts/run.sh stops it).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Starts the development server binary as a child process with its standard output on a pipe,
// reads its startup banner to learn the base address, drives it over HTTP with libcurl, and stops
// it with SIGTERM. DevServerProcess owns the child: its constructor blocks until the banner has
// been read, and stop(), called by a test or else by the destructor, collects the remaining output
// and reaps the process. The restart tests run two processes one after the other over the same
// sessions or state file in a temporary directory, stopping the first before starting the second
// so the second reads what the first left behind. environ hands the test's own environment to the
// child.
extern char** environ;

namespace {

// libcurl write callback: appends each received chunk to the std::string given as WRITEDATA and
// returns the full byte count, because returning less makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Performs one request and returns the body, or "curl error N" when libcurl itself fails; a
// refused connection therefore reads as "curl error 7", which the state test relies on. HTTP error
// statuses still return their body, since no fail-on-error option is set.
std::string fetch(const std::string& url, const std::string& method = "GET", const std::string& body = {},
                  const std::string& token = {}) {
    std::string out;
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    // The token, when given, travels as a bearer Authorization header, as the signed-in routes
    // expect.
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
    // Keeps libcurl's timeout from relying on signals, which matters in a program that also runs
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // POSTFIELDS sends the body with whichever method CUSTOMREQUEST chose, for example the PUT of
    // a sign-in.
    if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    // The header list is freed only after cleanup, because the handle refers to it until then.
    curl_slist_free_all(headers);
    return rc == CURLE_OK ? out : "curl error " + std::to_string(rc);
}

// Reads the child's output until `marker` appears or 60 s pass.
std::string read_until(int fd, const std::string& marker) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops on the marker, the deadline, end of file or a read error; poll waits at most one
    // second, so the deadline is rechecked even when the child prints nothing.
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read of 0 means every write end is closed, that is, the child has exited.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// The server binary as scripts/run.sh runs it, on an ephemeral port.
class DevServerProcess {
public:
    // If pipe or posix_spawn fails, pid_ stays 0 and base_ stays empty, which each test catches
    // with ASSERT_FALSE(base().empty()).
    explicit DevServerProcess(std::vector<std::string> extra) {
        int pipefd[2];
        if (::pipe(pipefd) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's stdout becomes the pipe's write end, and the child closes its copy of the
        // read end so only the parent reads.
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipefd[0]);
        // Port 0 lets the server choose a free port, which the test learns from the banner;
        // --start-in -60 puts the contest start sixty seconds before the launch.
        std::vector<std::string> args{VORLA_DEV_SERVER_PATH, "--port", "0", "--start-in", "-60", "--duration", "30"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // data() gives the writable char* that argv needs; args must outlive posix_spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, VORLA_DEV_SERVER_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pipefd[1]);
        out_ = pipefd[0];
        if (rc != 0) {
            pid_ = 0;
            return;
        }
        // Blocks until the banner's closing text has arrived, so requests are made only after the
        // whole banner was read.
        banner_ = read_until(out_, "Ctrl+C");
        auto at = banner_.find("http://127.0.0.1:");
        // base_ runs from the address to the end of its line; if the address is missing, base_
        // stays empty.
        if (at != std::string::npos) base_ = banner_.substr(at, banner_.find('\n', at) - at);
    }
    ~DevServerProcess() {
        // A test that did not call stop() still gets the child signalled and reaped here.
        if (pid_ != 0) stop();
        if (out_ >= 0) ::close(out_);
    }

    const std::string& banner() const { return banner_; }
    const std::string& base() const { return base_; }

    // SIGTERM; the output that followed, and whether the process ended with status 0 in time
    // (one that ignores the signal is killed).
    std::pair<std::string, bool> stop() {
        ::kill(pid_, SIGTERM);
        // The marker is not expected in the output, so this collects everything until the pipe
        // closes or 60 s pass; the "stopping" message is looked for in this text.
        std::string rest = read_until(out_, "\x01never");
        int status = 0;
        pid_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls waitpid without blocking every 20 ms for at most 30 s.
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 20);
        // Still running after 30 s: the process is killed and reaped with a blocking wait, and
        // since done stays 0 the stop is reported as not clean.
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // Cleared so the destructor does not signal a process that has already been reaped.
        pid_ = 0;
        return {rest, done != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string banner_;
    std::string base_;
};

// Parsing with exceptions off turns a non-JSON answer such as "curl error 7" into a discarded
// value; any answer without a string token yields an empty string, which the tests assert against.
std::string sign_in(const std::string& base) {
    auto answer = nlohmann::json::parse(fetch(base + "/session", "PUT", R"({"id":"candidate","password":"password"})"),
                                        nullptr, false);
    return answer.is_object() && answer.contains("token") && answer["token"].is_string() ? answer["token"].get<std::string>()
                                                                                         : std::string();
}

TEST(DevServer, ServesTheSampleContestAndStopsOnSigterm) {
    DevServerProcess server({});
    // The banner must announce the same credentials that sign_in uses.
    EXPECT_NE(server.banner().find(R"(id "candidate", password "password")"), std::string::npos) << server.banner();
    ASSERT_FALSE(server.base().empty()) << server.banner();

    EXPECT_FALSE(sign_in(server.base()).empty());
    auto list = nlohmann::json::parse(fetch(server.base() + "/"), nullptr, false);
    ASSERT_TRUE(list.is_array() && !list.empty()) << list;
    EXPECT_EQ(list[0]["id"], "contest-1");

    auto [rest, clean] = server.stop();
    EXPECT_NE(rest.find("stopping"), std::string::npos) << rest;
    EXPECT_TRUE(clean) << "the server did not stop cleanly on SIGTERM";
}

TEST(DevServer, SignInsOutliveARestartWithASessionsFile) {
    // mkdtemp replaces the trailing XXXXXX in the buffer with a unique name and creates the
    // directory.
    std::string dir = ::testing::TempDir() + "vorla-dev-sessions-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::string file = dir + "/sessions";

    std::string kept, ended;
    {
        DevServerProcess first({"--sessions", file});
        ASSERT_FALSE(first.base().empty()) << first.banner();
        // Two sign-ins: kept must survive the restart, while ended is signed out before the stop,
        // so the file must record that sign-out as well.
        kept = sign_in(first.base());
        ended = sign_in(first.base());
        ASSERT_FALSE(kept.empty());
        ASSERT_FALSE(ended.empty());
        fetch(first.base() + "/session", "DELETE", {}, ended);
        // Stopping inside the scope makes the first process exit before the second one starts on
        // the same file.
        EXPECT_TRUE(first.stop().second);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds bearer tokens";

    DevServerProcess second({"--sessions", file});
    ASSERT_FALSE(second.base().empty()) << second.banner();
    auto user = nlohmann::json::parse(fetch(second.base() + "/user", "GET", {}, kept), nullptr, false);
    EXPECT_TRUE(user.is_object() && user.value("id", "") == "candidate") << user;
    auto refused = nlohmann::json::parse(fetch(second.base() + "/user", "GET", {}, ended), nullptr, false);
    EXPECT_EQ(refused.value("message", ""), "UNAUTHORIZED") << refused;
    // Clean-up runs only when no ASSERT above returned early.
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}

// Dates of the form the sample contest writes (UTC, with milliseconds).
std::chrono::system_clock::time_point parse_time(const std::string& text) {
    // Zero-initialised, so the tm fields the format does not fill stay 0.
    std::tm tm{};
    int millis = 0;
    // At least six fields must parse; milliseconds are optional and stay 0. A shorter match
    // returns the epoch-zero time point, so a comparison built on it fails visibly.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &millis) < 6)
        return {};
    // tm stores years counted from 1900 and months from 0, so month 12 becomes 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the tm as UTC, whereas mktime would read it as local time.
    return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis);
}

TEST(DevServer, TheContestAndTheAdminAnswersOutliveARestartWithAStateFile) {
    std::string dir = ::testing::TempDir() + "vorla-dev-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::string file = dir + "/contest.json";
    std::string sessions = dir + "/sessions";

    std::string start, end, token;
    {
        // --state keeps the contest and the answers in a file, and --admin turns on the admin
        // routes used below.
        DevServerProcess first({"--end-in", "90", "--state", file, "--sessions", sessions, "--admin"});
        ASSERT_FALSE(first.base().empty()) << first.banner();
        // The admin address is the base with its last four characters replaced by /admin.
        std::string admin = first.base().substr(0, first.base().size() - 4) + "/admin";
        auto contest = nlohmann::json::parse(fetch(first.base() + "/"), nullptr, false)[0];
        // --end-in counts from the launch, like --start-in (-60 here).
        EXPECT_EQ(parse_time(contest["endTime"]) - parse_time(contest["startTime"]), std::chrono::seconds(150)) << contest;

        token = sign_in(first.base());
        ASSERT_FALSE(token.empty());
        // endIn 30 moves the end; the returned start and end are kept to compare after the
        // restart.
        auto moved = nlohmann::json::parse(fetch(admin + "/times", "POST", R"({"endIn":30})"), nullptr, false);
        ASSERT_TRUE(moved.is_object()) << moved;
        start = moved["startTime"];
        end = moved["endTime"];
        EXPECT_NE(nlohmann::json(end), contest["endTime"]);
        auto state = nlohmann::json::parse(fetch(admin + "/state"), nullptr, false);
        ASSERT_TRUE(state.is_object()) << state;
        // One session: the single sign-in made above.
        EXPECT_EQ(state["sessions"], 1);
        EXPECT_EQ(state["contest"]["endTime"], end);
        EXPECT_FALSE(state.contains("password"));
        // Checks only that the server answered at all: "curl error 7" is what fetch returns when
        // the connection is refused.
        EXPECT_NE(fetch(admin + "/chat", "POST", R"({"message":"hello"})"), "curl error 7");
        // A body without a message string is refused with BAD_REQUEST.
        EXPECT_NE(fetch(admin + "/chat", "POST", R"({"text":1})").find("BAD_REQUEST"), std::string::npos);
        EXPECT_TRUE(first.stop().second);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the candidate's answers";

    // Started again from the file: the same times (the contest flags are ignored) and sign-ins.
    DevServerProcess second({"--start-in", "500", "--state", file, "--sessions", sessions});
    ASSERT_FALSE(second.base().empty()) << second.banner();
    // "(kept from" in the banner shows the times came from the state file, so the --start-in 500
    // given here was ignored.
    EXPECT_NE(second.banner().find("(kept from"), std::string::npos) << second.banner();
    auto user = nlohmann::json::parse(fetch(second.base() + "/user", "GET", {}, token), nullptr, false);
    ASSERT_TRUE(user.is_object()) << user;
    // The token from before the restart still works, and the contest carries the times set through
    // the admin route.
    EXPECT_EQ(user["contest"]["startTime"], start);
    EXPECT_EQ(user["contest"]["endTime"], end);
    // Without --admin there is no admin endpoint.
    std::string admin = second.base().substr(0, second.base().size() - 4) + "/admin";
    // Without --admin the route does not exist and the server answers NOT_FOUND.
    EXPECT_NE(fetch(admin + "/state").find("NOT_FOUND"), std::string::npos);
    std::remove(file.c_str());
    std::remove(sessions.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
