// The development server binary: starts on the port it is given, tells how to sign in, serves the
// sample contest, and stops cleanly on SIGTERM (as scripts/run.sh stops it).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

std::string fetch(const std::string& url, const std::string& method = "GET", const std::string& body = {}) {
    std::string out;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc == CURLE_OK ? out : "curl error " + std::to_string(rc);
}

// Reads the child's output until `marker` appears or 60 s pass.
std::string read_until(int fd, const std::string& marker) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

TEST(DevServer, ServesTheSampleContestAndStopsOnSigterm) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    const char* argv[] = {VORLA_DEV_SERVER_PATH, "--port", "0", "--start-in", "-60", "--duration", "30", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VORLA_DEV_SERVER_PATH, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);

    std::string banner = read_until(pipefd[0], "Ctrl+C");
    EXPECT_NE(banner.find(R"(id "candidate", password "password")"), std::string::npos) << banner;
    auto at = banner.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    std::string base = banner.substr(at, banner.find('\n', at) - at);

    auto signin = nlohmann::json::parse(fetch(base + "/session", "PUT", R"({"id":"candidate","password":"password"})"),
                                        nullptr, false);
    EXPECT_TRUE(signin.is_object() && signin.contains("token")) << signin;
    auto list = nlohmann::json::parse(fetch(base + "/"), nullptr, false);
    ASSERT_TRUE(list.is_array() && !list.empty()) << list;
    EXPECT_EQ(list[0]["id"], "contest-1");

    ::kill(pid, SIGTERM);
    // The output ends when the process does; a server that ignores the signal is killed and fails.
    std::string rest = read_until(pipefd[0], "\x01never");
    EXPECT_NE(rest.find("stopping"), std::string::npos) << rest;
    int status = 0;
    pid_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 20);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "the server did not stop on SIGTERM";
        ::waitpid(pid, &status, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(pipefd[0]);
}

}  // namespace
