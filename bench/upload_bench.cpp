// Upload throughput: one file sent through start_upload (address pushed over the live connection,
// streamed PUT, UPLOAD_FINISHED) beside the curl command line sending the same file to the same
// loopback PUT sink, alternately, in one run; and how many progress events the upload reports per
// second. Prints one line:
//
//   upload_bench [--mib N] [--rounds R]      (defaults: 256 MiB, 5 rounds; medians are compared)

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "platform/credentials/credentials.hpp"
#include "services/auth/init.hpp"
#include "services/live/init.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload.hpp"
#include "services/upload/upload_state.hpp"
#include "support/fake_contest_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A PUT sink on 127.0.0.1 that reads each body to its end, keeps nothing and answers 200.
class DiscardSink {
 public:
  // Binds to loopback with port 0 from the zeroed address, so the kernel picks a free port, which
  // getsockname reads back into port_; a bind or listen failure ends the whole process.
  DiscardSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down the listener makes the blocked accept4 return an error; with stopping_ already
  // set, the loop exits and the join can finish.
  ~DiscardSink() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  // Each caller passes its own name, so every round PUTs to a distinct path on the same port.
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/storage/" + name + "?X-Signature=bench";
  }
  uint64_t bodies_received() const { return bodies_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      // A failed accept is retried; only stopping_ ends the loop.
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // One detached thread per connection, so connections are served side by side.
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  // Loops because send may write only part of the text; MSG_NOSIGNAL turns a closed peer into an
  // error return instead of SIGPIPE.
  static bool send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Serves requests on one connection one after another, so a kept-alive connection can carry
  // several PUTs; it closes once the peer closes or a read fails.
  void serve(int fd) {
    std::vector<char> buffer(1 << 20);
    std::string head;
    for (;;) {
      head.clear();
      std::size_t end = std::string::npos;
      std::size_t extra = 0;
      // Reads until the blank line ending the headers; the same recv may also bring the start of
      // the body.
      while (end == std::string::npos) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        end = head.find("\r\n\r\n");
      }
      // Body bytes that came in with the headers. Example: a 300-byte head inside a 1200-byte read
      // gives extra = 900; with Content-Length 1000, only 100 more bytes are read below.
      extra = head.size() - (end + 4);
      std::string lower = head.substr(0, end);
      // Lowercased so header names match in whatever case the client sends them.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      uint64_t length = 0;
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
      // Sent before the body is read, since a client that sent this header holds its body until
      // the answer arrives.
      if (lower.find("\r\nexpect: 100-continue") != std::string::npos) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      uint64_t left = length > extra ? length - extra : 0;
      while (left > 0) {
        // Never asks for more than the remaining length of this body.
        ssize_t n = ::recv(fd, buffer.data(), std::min<uint64_t>(buffer.size(), left), 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        left -= static_cast<uint64_t>(n);
      }
      // Counted only once the whole body has arrived.
      ++bodies_;
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) {
        ::close(fd);
        return;
      }
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bodies_{0};
  std::thread thread_;
};

// Takes index size/2 of the sorted copy: with 5 rounds the third smallest value, with an even
// count the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds that the curl command line takes to PUT the file; negative when it fails.
double run_curl(const std::string& file, const std::string& url) {
  // "-H Expect:" removes curl's Expect header, so the body goes out without waiting for 100
  // Continue; -o /dev/null drops the response.
  std::vector<std::string> args{"curl", "-sS", "-o", "/dev/null", "-T", file, "-H", "Expect:", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn, so process start-up counts in curl's time.
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A curl that failed or died on a signal yields -1, which main treats as a failed round.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// seconds stays -1 when the upload fails; main checks for that.
struct OurRun {
  double seconds = -1;
  std::size_t uploading_events = 0;
};

OurRun run_ours(vorla::core::App& app, vorla::core::FakeWindowPort& port, vorla::test::FakeContestServer& server,
                DiscardSink& sink, const std::string& file) {
  auto start = Clock::now();
  // start_upload runs on the app's runtime while this thread blocks on get; an empty result means
  // the upload never started, and the run reports failure.
  auto started = vorla::runtime::spawn_future(app.runtime(), vorla::services::upload::start_upload(app, file)).get();
  if (!started) return {};
  // With auto_upload_endpoint off in main, the bench pushes the endpoint itself, pointing the
  // upload at the sink under the file id as the name.
  server.push_file_upload_endpoint(*started, sink.url(*started));
  OurRun run;
  // Polls every 1 ms and rescans all emitted events on each pass; only events for this fileId
  // count, and the last one's status decides whether the upload is done.
  for (;;) {
    std::size_t uploading = 0;
    std::string last;
    for (const auto& e : port.emitted()) {
      if (e.event != "file_progress" || e.payload["fileId"] != *started) continue;
      last = e.payload["status"].get<std::string>();
      if (last == "UPLOADING") ++uploading;
    }
    if (last == "COMPLETED" || last == "ERROR") {
      if (last == "ERROR") return {};
      run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      run.uploading_events = uploading;
      return run;
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  int rounds = 5;
  // Flags come in pairs; an unknown flag is skipped with its value, a trailing flag without a
  // value is ignored, and --rounds below 1 becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mib") mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  vorla::log::Capture quiet(vorla::log::Level::warn);

  // The process id keeps the directories of concurrent runs apart.
  auto dir = std::filesystem::temp_directory_path() / ("vorla-upload-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "payload.bin").string();
  {
    std::vector<char> block(1 << 20);
    // One 1 MiB block of a fixed byte pattern, written mib times, makes a file of mib MiB.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  DiscardSink sink;
  vorla::test::FakeContestServer::Options options;
  options.require_auth = false;
  options.push_lists_on_connect = false;
  options.auto_upload_endpoint = false;
  vorla::test::FakeContestServer server(options);

  vorla::runtime::Runtime rt(vorla::runtime::RuntimeOptions{4});
  auto port = std::make_shared<vorla::core::FakeWindowPort>();
  vorla::core::App app(rt, port);
  vorla::services::auth::HttpSettings http;
  http.base_url = server.base_url();
  http.store = std::make_shared<vorla::credentials::MemoryStore>();
  http.release_checks = false;
  if (!vorla::services::auth::init_http(app, http)) return 1;
  (void)vorla::services::live::init_socket_state(app);
  vorla::services::upload::UploadSettings settings;  // the real limits and progress interval
  settings.allow_plain_http = true;
  (void)vorla::services::upload::init_upload_state(app, settings);
  vorla::runtime::spawn_future(rt, vorla::services::socket::start_supervisor(app)).get();

  // Warm the page cache and both paths once.
  (void)run_curl(file, sink.url("warm"));
  (void)run_ours(app, *port, server, sink, file);

  // rates holds UPLOADING events per second for each round; events holds the raw counts.
  std::vector<double> curl_s, ours_s, rates, events;
  for (int r = 0; r < rounds; ++r) {
    // Each round runs curl and then start_upload, so both paths see the same stretch of the run.
    double c = run_curl(file, sink.url("curl-" + std::to_string(r)));
    OurRun o = run_ours(app, *port, server, sink, file);
    // Any failed round ends the bench with status 1 and no summary line.
    if (c <= 0 || o.seconds <= 0) {
      std::fprintf(stderr, "upload_bench: a run failed (curl %.3f s, start_upload %.3f s)\n", c, o.seconds);
      return 1;
    }
    curl_s.push_back(c);
    ours_s.push_back(o.seconds);
    rates.push_back(static_cast<double>(o.uploading_events) / o.seconds);
    events.push_back(static_cast<double>(o.uploading_events));
  }
  // stop_supervisor is spawned on rt, so it has to finish before rt.shutdown.
  vorla::runtime::spawn_future(rt, vorla::services::socket::stop_supervisor(app)).get();
  rt.shutdown();
  std::filesystem::remove_all(dir);

  // Throughput is the size over the median seconds; the ratio is curl's median over ours, so 1 or
  // more means start_upload was at least as fast. Example: curl 0.50 s and start_upload 0.55 s
  // give 0.91x.
  double curl_median = median(curl_s), ours_median = median(ours_s);
  double mb = static_cast<double>(mib);
  // Progress: every "UPLOADING" of the upload, the first (0) and the last (1) included, over the
  // whole upload from start_upload to "COMPLETED".
  std::printf(
      "upload %zu MiB x%d: start_upload %.0f MiB/s, curl %.0f MiB/s, ratio %.2fx (goal >= 0.90x); "
      "progress %.1f events/s, %.0f events in %.2f s (goal <= 25/s)\n",
      mib, rounds, mb / ours_median, mb / curl_median, curl_median / ours_median, median(rates), median(events),
      ours_median);
  return 0;
}
