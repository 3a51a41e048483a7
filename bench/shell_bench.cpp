// Window shell figures, side by side in one run (needs a display: run inside
// scripts/with-session.sh):
//  - process start to the first window shown and its page loaded: the client (which needs the
//    development contest server of its build: it syncs its clock before any window) against a
//    bare GTK + WebKit window showing the same page of the same bundle after its first render;
//  - a command round trip through the bridge (page invoke -> permission check -> dispatcher ->
//    reply) against a page-side promise round trip with no native step.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
}

namespace {

using Clock = std::chrono::steady_clock;

// Starts `argv`, reads its output until a line containing `shown` and then `loaded`; returns
// the two delays in seconds, or negative values on failure.
std::pair<double, double> start_once(std::vector<std::string> argv, const std::string& shown,
                                     const std::string& loaded) {
  auto dir = std::filesystem::temp_directory_path() / ("vorla-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (dir / "run").c_str(), TRUE);
  env = g_environ_setenv(env, "VORLA_LOG", "debug", TRUE);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  gint out = -1;
  auto start = Clock::now();
  std::pair<double, double> result{-1, -1};
  if (g_spawn_async_with_pipes(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                               &out, nullptr, nullptr)) {
    FILE* in = fdopen(out, "r");
    char line[4096];
    while (in && fgets(line, sizeof line, in)) {
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      std::string text(line);
      if (result.first < 0 && text.find(shown) != std::string::npos) result.first = t;
      if (result.second < 0 && text.find(loaded) != std::string::npos) result.second = t;
      if (result.first >= 0 && result.second >= 0) break;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (in) fclose(in);
    g_spawn_close_pid(pid);
  }
  g_strfreev(env);
  // A web process of the program may still be writing there as it ends: best effort.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

void start_bench(benchmark::State& state, std::vector<std::string> argv, std::string shown, std::string loaded) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  double shown_sum = 0, loaded_sum = 0;
  for (auto _ : state) {
    auto [s, l] = start_once(argv, shown, loaded);
    if (s < 0 || l < 0) return state.SkipWithError("the program showed no window");
    state.SetIterationTime(l);
    shown_sum += s;
    loaded_sum += l;
  }
  state.counters["shown_ms"] = benchmark::Counter(shown_sum * 1000 / state.iterations());
  state.counters["loaded_ms"] = benchmark::Counter(loaded_sum * 1000 / state.iterations());
}

void BM_StartClient(benchmark::State& state) {
  start_bench(state, {VORLA_CLIENT}, "window login shown", "page of window login loaded");
}
// The same interface bundle and route in a bare window, shown when the page asks for it after
// its first render, as the client's is; VORLA_BENCH_LOGIN_ANSWERS names the answers of its
// stand-in bridge (the development server's contest list), else the page shows no contest.
void BM_StartBareWebView(benchmark::State& state) {
  std::vector<std::string> argv{VORLA_BARE_WINDOW, VORLA_UI_DIST, "/login"};
  if (const char* answers = std::getenv("VORLA_BENCH_LOGIN_ANSWERS")) argv.emplace_back(answers);
  start_bench(state, argv, "shown", "loaded");
}

// One shell for the round-trip benchmarks.
vorla::shell::GtkShell* bridge_shell() {
  static vorla::shell::GtkShell* shell = [] {
    vorla::runtime::main_thread_init();
    int argc = 0;
    char** argv = nullptr;
    if (!vorla::shell::init_gtk(&argc, &argv)) return static_cast<vorla::shell::GtkShell*>(nullptr);
    vorla::shell::GtkShellConfig config;
    config.assets = vorla::shell::test_assets();
    auto* s = new vorla::shell::GtkShell(config);
    s->set_command_handler([](auto, auto) { return true; },
                           [](const std::string&, const std::string&, vorla::shell::Value, vorla::shell::Reply reply) {
                             reply(vorla::shell::CommandReply::success(nullptr));
                           });
    vorla::shell::WindowOptions o;
    o.label = "bench";
    o.route = "/login";
    o.visible = false;
    if (!s->create_window(o)) return static_cast<vorla::shell::GtkShell*>(nullptr);
    vorla::runtime::block_until([&] { return s->page_loaded("bench"); });
    return s;
  }();
  return shell;
}

// Runs `count` calls of `call` one after another in the page; returns the mean in seconds.
double page_loop(vorla::shell::GtkShell* shell, const std::string& call, int count) {
  shell->evaluate("bench", "window.__mean = null; (async function () { var t = performance.now(); for (var i = 0; i < " +
                               std::to_string(count) + "; i++) await " + call +
                               "; window.__mean = (performance.now() - t) / " + std::to_string(count) + "; })(); 0");
  vorla::shell::Value mean;
  vorla::runtime::block_until([&] {
    auto r = shell->evaluate("bench", "window.__mean");
    if (r && r->is_number()) mean = *r;
    return mean.is_number();
  });
  return mean.get<double>() / 1000.0;
}

void round_trip_bench(benchmark::State& state, const std::string& call, int count) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  auto* shell = bridge_shell();
  if (!shell) return state.SkipWithError("no shell");
  for (auto _ : state) state.SetIterationTime(page_loop(shell, call, count));
}

void BM_CommandRoundTrip(benchmark::State& state) { round_trip_bench(state, "window.__VORLA__.invoke('ping', { n: i })", 200); }
// The page's clock is coarse (0.1 ms here): 200 resolved promises often read as no time at all,
// so the baseline runs a hundred times as many.
void BM_PagePromiseOnly(benchmark::State& state) { round_trip_bench(state, "Promise.resolve(i)", 20000); }

}  // namespace

BENCHMARK(BM_StartClient)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartBareWebView)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagePromiseOnly)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
