// The language relay beside a direct pipe to the same stand-in server, in one run, the two paths
// taking turns so that the machine's noise falls on both: round-trip latency of small messages
// one at a time (p50, p99) and throughput of 1 MiB messages with a few in flight. Prints one line
// per goal with its ratio; each figure is the median of a few comparisons, each with fresh servers.
#include "platform/process/process.hpp"
#include "services/language/framing.hpp"
#include "services/language/mod.hpp"
#include "services/language/runtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace vorla;
namespace lang = services::language;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int REPEATS = 3;
constexpr int WARM = 200;
constexpr int SMALL = 3000;
constexpr int BIG_ROUNDS = 8;
constexpr int BIG_PER_ROUND = 8;
constexpr int IN_FLIGHT = 4;
constexpr double BIG_MIB = 1.0;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double micros_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// The window shell's part, kept to what the relay needs: interface events go to the listeners on
// the calling thread; events for the page are counted, as the shell would hand them on.
class BenchPort : public core::WindowPort {
 public:
  Result<void> emit_json_to(std::string_view, std::string_view event, std::string payload_json) override {
    std::lock_guard lk(m_);
    if (event == "language_lsp_in") {
      ++received_;
      cv_.notify_all();
    } else if (event == "language_error") {
      errors_.push_back(std::move(payload_json));
    }
    return {};
  }
  Result<void> emit_json_all(std::string_view event, std::string payload_json) override {
    return emit_json_to("*", event, std::move(payload_json));
  }
  void listen(std::string event, InterfaceListener handler) override {
    std::lock_guard lk(m_);
    listeners_.emplace(std::move(event), std::move(handler));
  }
  bool exists(std::string_view label) override { return label == "exam"; }
  std::vector<std::string> labels() override { return {"exam"}; }
  Result<void> create(const core::WindowOptions&) override { return {}; }
  Result<void> destroy(std::string_view) override { return {}; }
  Result<void> show(std::string_view) override { return {}; }
  Result<void> set_focus(std::string_view) override { return {}; }
  Result<void> clear_clipboard() override { return {}; }
  Result<std::size_t> display_count() override { return std::size_t{1}; }
  void request_exit(int) override {}
  void restart() override {}

  void deliver(const std::string& event, const std::string& payload) {
    std::vector<InterfaceListener> hs;
    {
      std::lock_guard lk(m_);
      auto [b, e] = listeners_.equal_range(event);
      for (auto it = b; it != e; ++it) hs.push_back(it->second);
    }
    for (auto& h : hs) h("exam", payload);
  }
  uint64_t received() {
    std::lock_guard lk(m_);
    return received_;
  }
  // Waits until at most `n` sent messages are still unanswered.
  void wait_received(uint64_t sent, uint64_t n) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return received_ + n >= sent; });
  }
  void clear() {
    std::lock_guard lk(m_);
    listeners_.clear();
  }
  std::vector<std::string> errors() {
    std::lock_guard lk(m_);
    return errors_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t received_ = 0;
  std::vector<std::string> errors_;
  std::multimap<std::string, InterfaceListener> listeners_;
};

// Frames written to and read from the server's pipes by plain blocking calls.
class DirectPipe {
 public:
  DirectPipe() {
    process::SpawnOptions o;
    o.program = FAKE_LSP_SERVER;
    auto s = process::Child::spawn(o);
    if (!s) std::abort();
    spawned_ = std::move(*s);
  }
  ~DirectPipe() {
    spawned_.child.kill();
    spawned_.child.wait_blocking();
  }
  void write_all(const std::string& frame) {
    int fd = spawned_.stdin_fd.get();
    for (std::size_t off = 0; off < frame.size();) {
      auto n = ::write(fd, frame.data() + off, frame.size() - off);
      if (n <= 0) std::abort();
      off += static_cast<std::size_t>(n);
    }
  }
  // One frame's body into `body_` (its storage is kept from frame to frame, as a client would).
  void read_frame() {
    std::size_t length = 0;
    for (;;) {
      auto nl = find_newline();
      std::string_view line(buf_ + pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      if (line == "\r\n") break;
      if (line.starts_with("Content-Length: ")) length = std::strtoull(line.data() + 16, nullptr, 10);
    }
    body_.clear();
    while (body_.size() < length) {
      if (pos_ == end_) fill();
      std::size_t take = std::min(length - body_.size(), end_ - pos_);
      body_.append(buf_ + pos_, take);
      pos_ += take;
    }
  }

 private:
  std::size_t find_newline() {
    for (;;) {
      if (auto* p = static_cast<char*>(std::memchr(buf_ + pos_, '\n', end_ - pos_))) return static_cast<std::size_t>(p - buf_);
      // Keep the partial line at the front.
      std::memmove(buf_, buf_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      auto n = ::read(spawned_.stdout_fd.get(), buf_ + end_, sizeof buf_ - end_);
      if (n <= 0) std::abort();
      end_ += static_cast<std::size_t>(n);
    }
  }
  void fill() {
    auto n = ::read(spawned_.stdout_fd.get(), buf_, sizeof buf_);
    if (n <= 0) std::abort();
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  process::Spawned spawned_;
  char buf_[1 << 16];
  std::size_t pos_ = 0, end_ = 0;
  std::string body_;
};

// The relay as the exam window uses it: "language_lsp_out" in, "language_lsp_in" out. The server
// is the stand-in, with `options` before its own arguments.
class Relay {
 public:
  explicit Relay(const std::string& options = "")
      : rt_(runtime::RuntimeOptions{4}), port_(std::make_shared<BenchPort>()), app_(rt_, port_) {
    dir_ = std::filesystem::temp_directory_path() / ("vorla-lang-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto server = dir_ / "server";
    std::ofstream(server) << "#!/bin/sh\nexec " << FAKE_LSP_SERVER << " " << options << " \"$@\"\n";
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    lang::LanguageHost host;
    auto dir = dir_;
    host.data_base = [dir]() -> Result<std::filesystem::path> { return dir; };
    host.resource_dir = [dir]() -> Result<std::filesystem::path> { return dir; };
    host.executable_path = [dir]() -> std::optional<std::filesystem::path> { return dir / "client"; };
    host.env = [server](std::string_view n) -> std::optional<std::string> {
      if (n == "VORLA_PYRIGHT_LSP_PATH") return server.string();
      return std::nullopt;
    };
    lang::init_language_state(app_, host);
    lang::listen_language_lsp_out(app_);
    auto started =
        runtime::spawn_future(rt_, lang::language_start(app_, {lang::LanguageServerId::Python, "python", "a.py"})).get();
    if (!started) std::abort();
  }
  ~Relay() {
    runtime::spawn_future(rt_, lang::stop_language_server(app_, lang::LanguageServerId::Python)).get();
    port_->clear();
    rt_.shutdown();
    std::filesystem::remove_all(dir_);
  }
  void send(const std::string& payload) {
    ++sent_;
    port_->deliver("language_lsp_out", payload);
  }
  void wait(uint64_t unanswered) { port_->wait_received(sent_, unanswered); }
  std::vector<std::string> errors() { return port_->errors(); }

 private:
  runtime::Runtime rt_;
  std::shared_ptr<BenchPort> port_;
  core::App app_;
  std::filesystem::path dir_;
  uint64_t sent_ = 0;
};

// What the page emits for a message, and the frame a direct client writes for it.
std::string payload_text(const json::Value& message) {
  return json::write_value(json::Value::object({{"server_id", "python"}, {"message", message}}));
}

struct Figures {
  double d50, d99, r50, r99, direct_rate, relay_rate;
};

// One comparison, with a fresh server behind each path.
Figures compare(bool run_direct, bool run_relay) {
  DirectPipe direct;
  Relay relay;

  auto small = [](int i) { return json::Value::object({{"jsonrpc", "2.0"}, {"id", i}, {"method", "textDocument/hover"}}); };
  std::vector<double> direct_us, relay_us;
  for (int i = 0; i < WARM + SMALL; ++i) {
    std::string frame = lang::encode_lsp_frame(small(i));
    std::string payload = payload_text(small(i));
    auto t0 = Clock::now();
    if (run_direct) {
      direct.write_all(frame);
      direct.read_frame();
    }
    double d = micros_since(t0);
    t0 = Clock::now();
    if (run_relay) {
      relay.send(payload);
      relay.wait(0);
    }
    double r = micros_since(t0);
    if (i >= WARM) {
      direct_us.push_back(d);
      relay_us.push_back(r);
    }
  }

  // 1 MiB of text in a string member, as a large document would travel.
  json::Value big = json::Value::object({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                         {"params", {{"text", std::string(1 << 20, 'x')}}}});
  std::string big_frame = lang::encode_lsp_frame(big);
  std::string big_payload = payload_text(big);
  double direct_s = 0, relay_s = 0;
  for (int round = 0; round <= BIG_ROUNDS; ++round) {  // round 0 warms up
    std::counting_semaphore<IN_FLIGHT> slots(IN_FLIGHT);
    auto t0 = Clock::now();
    if (run_direct) {
      std::thread writer([&] {
        for (int i = 0; i < BIG_PER_ROUND; ++i) {
          slots.acquire();
          direct.write_all(big_frame);
        }
      });
      for (int i = 0; i < BIG_PER_ROUND; ++i) {
        direct.read_frame();
        slots.release();
      }
      writer.join();
    }
    if (round > 0) direct_s += micros_since(t0) / 1e6;

    t0 = Clock::now();
    if (run_relay) {
      for (int i = 0; i < BIG_PER_ROUND; ++i) {
        relay.wait(IN_FLIGHT - 1);
        relay.send(big_payload);
      }
      relay.wait(0);
    }
    if (round > 0) relay_s += micros_since(t0) / 1e6;
  }
  for (const auto& e : relay.errors()) std::fprintf(stderr, "language_bench: relay error event %s\n", e.c_str());
  double mib = BIG_ROUNDS * BIG_PER_ROUND * BIG_MIB;
  return {percentile(direct_us, 0.5), percentile(direct_us, 0.99), percentile(relay_us, 0.5),
          percentile(relay_us, 0.99), mib / direct_s,          mib / relay_s};
}

// Resident memory of this process in KiB: now, and the most since the last reset.
long status_kib(std::string_view field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr double FRAME_MIB = 64;
constexpr int QUEUED_EDITS = 400;  // of 256 KiB: 100 MiB to a server that reads nothing

struct Memory {
  double frame_peak_mib;   // peak growth while one large frame is relayed
  double queue_peak_mib;   // peak growth while the edits are handed over
  int refused;             // edits refused at the queue's bound
};

Memory measure_memory() {
  Memory m{};
  auto file = std::filesystem::temp_directory_path() / ("vorla-lang-bench-frame-" + std::to_string(::getpid()));
  {
    // One frame of "[0,0,…,0 ]", the worst case for a parsed tree.
    const auto body = static_cast<std::size_t>(FRAME_MIB * 1024 * 1024);
    std::ofstream out(file, std::ios::binary);
    out << "Content-Length: " << body << "\r\n\r\n[";
    std::string zeros;
    for (int i = 0; i < 32768; ++i) zeros += "0,";
    std::size_t left = body - 3;
    while (left > zeros.size()) {
      out << zeros;
      left -= zeros.size();
    }
    out << zeros.substr(0, left - 1) << "0 ]";
  }
  {
    Relay relay;
    relay.send(payload_text(json::Value::object({{"warm", 1}})));
    relay.wait(0);
    reset_peak_rss();
    long base = status_kib("VmRSS:");
    relay.send(payload_text(json::Value::object({{"raw_stdout_file", file.string()}})));
    relay.wait(0);
    m.frame_peak_mib = static_cast<double>(status_kib("VmHWM:") - base) / 1024;
  }
  std::filesystem::remove(file);
  {
    Relay relay("--ignore-stdin");
    const std::string edit =
        payload_text(json::Value::object({{"method", "textDocument/didChange"}, {"text", std::string(256 << 10, 'x')}}));
    reset_peak_rss();
    long base = status_kib("VmRSS:");
    for (int i = 0; i < QUEUED_EDITS; ++i) relay.send(edit);
    m.queue_peak_mib = static_cast<double>(status_kib("VmHWM:") - base) / 1024;
    for (const auto& e : relay.errors())
      if (e.find("queue is full") != std::string::npos) ++m.refused;
  }
  return m;
}

}  // namespace

// Each figure is the median of a few comparisons. `--only direct` or `--only relay` runs one
// path (for a profiler); the figures then mean little.
int main(int argc, char** argv) {
  std::string only = argc > 2 && std::string_view(argv[1]) == "--only" ? argv[2] : "";
  std::vector<Figures> runs;
  for (int i = 0; i < REPEATS; ++i) runs.push_back(compare(only != "relay", only != "direct"));
  auto med = [&](double Figures::*f) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*f);
    return percentile(v, 0.5);
  };
  double d50 = med(&Figures::d50), d99 = med(&Figures::d99), r50 = med(&Figures::r50), r99 = med(&Figures::r99);
  double direct_rate = med(&Figures::direct_rate), relay_rate = med(&Figures::relay_rate);
  std::printf(
      "language relay, added latency per small message: p50 %+.1f us (relay %.1f us vs direct pipe %.1f us, ratio %.2f; "
      "goal <= +50 us); p99 %+.1f us (%.1f us vs %.1f us, ratio %.2f)\n",
      r50 - d50, r50, d50, r50 / d50, r99 - d99, r99, d99, r99 / d99);
  std::printf(
      "language relay, throughput on 1 MiB messages (%d in flight): relay %.0f MiB/s vs direct pipe %.0f MiB/s, "
      "ratio %.2f (goal >= 0.80)\n",
      IN_FLIGHT, relay_rate, direct_rate, relay_rate / direct_rate);
  if (only.empty()) {
    auto m = measure_memory();
    std::printf("language relay, memory for one %.0f MiB frame from a server: peak %+.0f MiB, ratio %.2f (goal <= 2)\n",
                FRAME_MIB, m.frame_peak_mib, m.frame_peak_mib / FRAME_MIB);
    std::printf(
        "language relay, %d MiB of edits to a server that reads nothing: peak %+.0f MiB, %d of %d edits refused "
        "(queue bound %zu MiB)\n",
        QUEUED_EDITS / 4, m.queue_peak_mib, m.refused, QUEUED_EDITS, lang::MAX_OUTGOING_QUEUE_BYTES >> 20);
  }
  return 0;
}
