// The language relay beside a direct pipe to the same stand-in server, in one run: round-trip
// latency per small message (p50, p99) and throughput on 1 MiB messages. Prints the figures.
#include "app/fake_window_port.hpp"
#include "platform/process/process.hpp"
#include "services/language/framing.hpp"
#include "services/language/mod.hpp"
#include "services/language/runtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vorla;
namespace lang = services::language;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SMALL = 2000;
constexpr int BIG = 40;
const std::string BIG_TEXT(1 << 20, 'x');

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

struct Figures {
  double p50_us, p99_us, mib_per_s;
};

// Direct: frames written to and read from the server's pipes by this thread.
Figures direct_pipe() {
  process::SpawnOptions o;
  o.program = FAKE_LSP_SERVER;
  auto s = process::Child::spawn(o);
  int in = s->stdin_fd.get(), out = s->stdout_fd.get();
  auto write_all = [&](const std::string& f) {
    for (std::size_t off = 0; off < f.size();) off += static_cast<std::size_t>(::write(in, f.data() + off, f.size() - off));
  };
  std::string pending;
  char buf[65536];
  auto read_frame = [&] {
    for (;;) {
      auto hdr = pending.find("\r\n\r\n");
      if (hdr != std::string::npos) {
        std::size_t len = std::stoul(pending.substr(16, hdr - 16));
        if (pending.size() >= hdr + 4 + len) {
          pending.erase(0, hdr + 4 + len);
          return;
        }
      }
      auto n = ::read(out, buf, sizeof buf);
      if (n <= 0) std::abort();
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  std::vector<double> lat;
  for (int i = 0; i < SMALL; ++i) {
    auto t0 = Clock::now();
    write_all(lang::encode_lsp_frame(json::Value::object({{"n", i}})));
    read_frame();
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  auto t0 = Clock::now();
  for (int i = 0; i < BIG; ++i) {
    write_all(lang::encode_lsp_frame(json::Value::object({{"pad", BIG_TEXT}})));
    read_frame();
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  s->child.kill();
  s->child.wait_blocking();
  return {percentile(lat, 0.5), percentile(lat, 0.99), BIG / secs};
}

Figures relay() {
  runtime::Runtime rt(runtime::RuntimeOptions{4});
  auto port = std::make_shared<app::FakeWindowPort>();
  app::App app(rt, port);
  auto dir = std::filesystem::temp_directory_path() / ("vorla-lang-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  lang::LanguageHost host;
  host.data_base = [dir]() -> Result<std::filesystem::path> { return dir; };
  host.resource_dir = [dir]() -> Result<std::filesystem::path> { return dir; };
  host.executable_path = [dir]() -> std::optional<std::filesystem::path> { return dir / "client"; };
  host.env = [](std::string_view n) -> std::optional<std::string> {
    if (n == "VORLA_PYRIGHT_LSP_PATH") return std::string(FAKE_LSP_SERVER);
    return std::nullopt;
  };
  lang::init_language_state(app, host);
  lang::listen_language_lsp_out(app);
  port->open("exam");
  std::mutex m;
  std::condition_variable cv;
  int received = 0;
  port->on_emit([&](const std::string& event, const std::string&) {
    if (event != "language_lsp_in") return;
    std::lock_guard lk(m);
    ++received;
    cv.notify_all();
  });
  auto started = runtime::spawn_future(rt, lang::language_start(app, {lang::LanguageServerId::Python, "python", "a.py"})).get();
  if (!started) std::abort();
  auto round_trip = [&](const json::Value& message) {
    int want;
    {
      std::lock_guard lk(m);
      want = received + 1;
    }
    json::Value payload = json::Value::object({{"server_id", "python"}, {"message", message}});
    port->deliver("language_lsp_out", json::write_value(payload));
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return received >= want; });
  };
  std::vector<double> lat;
  for (int i = 0; i < SMALL; ++i) {
    auto t0 = Clock::now();
    round_trip(json::Value::object({{"n", i}}));
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  auto t0 = Clock::now();
  for (int i = 0; i < BIG; ++i) round_trip(json::Value::object({{"pad", BIG_TEXT}}));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  runtime::spawn_future(rt, lang::stop_language_server(app, lang::LanguageServerId::Python)).get();
  port->clear_listeners();
  std::filesystem::remove_all(dir);
  return {percentile(lat, 0.5), percentile(lat, 0.99), BIG / secs};
}

}  // namespace

int main() {
  auto d = direct_pipe();
  auto r = relay();
  std::printf("direct pipe: p50 %.1f us, p99 %.1f us, %.1f MiB/s\n", d.p50_us, d.p99_us, d.mib_per_s);
  std::printf("relay:       p50 %.1f us, p99 %.1f us, %.1f MiB/s\n", r.p50_us, r.p99_us, r.mib_per_s);
  std::printf("added at p50: %.1f us (goal <= 50), at p99: %.1f us; throughput ratio %.2f (goal >= 0.8)\n",
              r.p50_us - d.p50_us, r.p99_us - d.p99_us, r.mib_per_s / d.mib_per_s);
}
