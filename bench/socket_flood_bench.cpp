// A server that pushes 3,000 notices a second for 90 s at the exam window: the program's wiring
// of the live connection and the exam in the real shell, with the built interface, against the
// fake contest server. While the flood lasts the page calls the native side every 100 ms and
// times each round trip, and the memory of the client's process and of its web process is
// sampled, and read again once the flood has been over for a while. Runs inside
// scripts/with-session.sh; prints one line with the figures and their ratios to the goals (a round
// trip under 250 ms, the client's memory under +100 MiB, the web process's under +300 MiB: the
// page keeps a bounded chat history, so a long flood must level off).
// VORLA_FLOOD_SECONDS shortens (or lengthens) the flood for a quick look.

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "gui/exam/exam_client.hpp"

namespace vorla::shell {
const AssetBundle& ui_assets();
}  // namespace vorla::shell

using namespace vorla;
using namespace vorla::test;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int EVENTS_PER_SECOND = 3000;
constexpr auto FLOOD = 90s;
constexpr auto TICK = 10ms;
constexpr auto AFTER = 10s;  // the flood's tail drains and the page's garbage is collected meanwhile
constexpr double GOAL_ROUND_TRIP_MS = 250;
constexpr double GOAL_GROWTH_MIB = 100;
constexpr double GOAL_WEB_GROWTH_MIB = 300;

std::chrono::seconds flood_length() {
  const char* env = std::getenv("VORLA_FLOOD_SECONDS");
  int seconds = env ? std::atoi(env) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : FLOOD;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream tasks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; tasks >> child;) out.push_back(child);
  return out;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The web processes among this process's descendants.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out, todo{::getpid()};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children_of(p)) {
      if (comm_of(c).rfind("WebKitWebProces", 0) == 0) out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// Resident memory in MiB ("VmRSS" or "VmHWM"), 0 when the process is gone.
double status_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream fields(line.substr(field.size() + 1));
      double kib = 0;
      fields >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

// The kernel's high-water mark of this process starts again from the present. (The web
// process's is sampled instead: it may not let us reset it.)
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

double web_rss() {
  double total = 0;
  for (pid_t p : web_processes()) total += status_mib(p, "VmRSS");
  return total;
}

bool page_says(ExamClient& c, const std::string& script) {
  auto r = c.shell.evaluate("exam", script);
  return r && *r == true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

int fail(const char* what) {
  std::fprintf(stderr, "socket_flood_bench: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  if (!gtk_ready()) return fail("no display: run inside scripts/with-session.sh");
  if (shell::find_asset(shell::ui_assets(), "/app.js")) return fail("the interface was not built before configuring");

  FakeContestServer server(FakeContestServer::Options{});
  ExamClient c(server, shell::ui_assets());
  if (!c.run(services::user::refresh_user(c.app)) || !c.run(services::window::create_initial_window(c.app)))
    return fail("no exam window");
  if (!pump_until([&] { return page_says(c, "!!document.querySelector('[data-testid=choice]')"); }))
    return fail("no exam page");
  // Let the page settle before the figures start.
  auto settle = Steady::now() + 3s;
  pump_until([&] { return Steady::now() > settle; });

  // The page's probe: a command every 100 ms, each round trip timed. A page too busy to run its
  // timer answers nothing either: the time since the last answer, less the pause, counts as a
  // round trip still waiting.
  if (!page_says(c, "(() => { const f = window.__flood = { trips: [], notices: 0, last: performance.now(), stop: false }; "
                    "window.__VORLA__.listen('notice', () => { f.notices++; }); "
                    "(async () => { while (!f.stop) { const t = performance.now(); "
                    "await window.__VORLA__.invoke('get_time'); f.last = performance.now(); f.trips.push(f.last - t); "
                    "await new Promise((r) => setTimeout(r, 100)); } })(); return true; })()"))
    return fail("no probe in the page");

  pid_t self = ::getpid();
  auto webs = web_processes();
  if (webs.empty()) return fail("no web process");
  double client_before = status_mib(self, "VmRSS");
  double web_before = web_rss();
  reset_peak(self);

  const auto flood_for = flood_length();
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    const int per_tick = static_cast<int>(EVENTS_PER_SECOND * std::chrono::duration<double>(TICK).count());
    auto next = Steady::now();
    auto end = next + flood_for;
    while (Steady::now() < end) {
      std::vector<SocketAction> batch;
      for (int i = 0; i < per_tick; ++i)
        batch.push_back(SocketAction::json_frame({{"type", "NOTICE"}, {"message", "flood " + std::to_string(sent++)}}));
      server.send(std::move(batch));
      next += TICK;
      std::this_thread::sleep_until(next);
    }
    flooding = false;
  });

  double web_peak = web_before, client_end = 0;
  auto sample = [&] { web_peak = std::max(web_peak, web_rss()); };
  auto next_sample = Steady::now();
  auto stop_at = Steady::now() + flood_for + AFTER;
  pump_until(
      [&] {
        if (Steady::now() >= next_sample) {
          sample();
          next_sample += 100ms;
        }
        return Steady::now() >= stop_at;
      },
      flood_for + AFTER + 60s);
  flood.join();
  double client_peak = status_mib(self, "VmHWM");
  client_end = status_mib(self, "VmRSS");
  double web_end = web_rss();

  // The probe's figures; a page that stopped answering has one trip still waiting.
  std::vector<double> trips;
  double notices = 0, waiting = 0;
  auto read = c.shell.evaluate("exam", "(() => { const f = window.__flood; f.stop = true; return JSON.stringify({ trips: f.trips, "
                                       "notices: f.notices, waiting: Math.max(0, performance.now() - f.last - 100) }); })()");
  if (read && read->is_string()) {
    auto figures = json::parse(read->get<std::string>());
    if (figures) {
      for (const auto& t : (*figures)["trips"]) trips.push_back(t.get<double>());
      notices = (*figures)["notices"].get<double>();
      waiting = (*figures)["waiting"].get<double>();
    }
  }
  double worst = std::max(trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()), waiting);
  double growth = client_peak - client_before;
  double web_growth = web_peak - web_before;
  std::printf("live connection flood, %d notices/s for %lld s: bridge round trip p50 %.0f ms, max %.0f ms "
              "(%zu trips), ratio to the %.0f ms goal %.2f; client memory %.0f MiB idle, +%.0f MiB at peak, "
              "+%.0f MiB %lld s after, ratio to the +%.0f MiB goal %.2f; web process %.0f MiB idle, +%.0f MiB at peak, "
              "+%.0f MiB %lld s after, ratio to the +%.0f MiB goal %.2f; %.0f of %d notices reached the page, "
              "%zu connections\n",
              EVENTS_PER_SECOND, static_cast<long long>(flood_for.count()), percentile(trips, 0.5), worst, trips.size(),
              GOAL_ROUND_TRIP_MS, worst / GOAL_ROUND_TRIP_MS, client_before, growth, client_end - client_before,
              static_cast<long long>(AFTER.count()), GOAL_GROWTH_MIB, growth / GOAL_GROWTH_MIB, web_before, web_growth,
              web_end - web_before, static_cast<long long>(AFTER.count()), GOAL_WEB_GROWTH_MIB,
              web_growth / GOAL_WEB_GROWTH_MIB, notices, sent.load(), server.websocket_connections());
  // Out before the teardown: a swamped web process can hold it up past the caller's timeout,
  // and a killed process loses what its buffered pipe still holds.
  std::fflush(stdout);
  return 0;
}
