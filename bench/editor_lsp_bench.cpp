// From a keystroke in the editor to clangd's diagnostics on the editor's markers, through the
// whole chain (editor → bridge → relay → clangd → relay → bridge → markers), beside clangd driven
// directly over a pipe with the same texts, in one run. Runs inside scripts/with-session.sh with
// the interface built; prints one line with p50 and p99 of both and their ratios.
//
// The page side: a keystroke is one input of the editor's text area; the page's own listener of
// "language_lsp_in", registered after the language client's, notes when a publishDiagnostics of a
// newer version has been handled (the client sets the markers within that same dispatch).

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "lsp/editor/editor_page.hpp"
#include "services/language/framing.hpp"

namespace vorla::shell {
const AssetBundle& ui_assets();
}  // namespace vorla::shell

using namespace vorla;
using namespace vorla::test;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int KEYSTROKES = 40;
const std::string TEMPLATE = "#include <iostream>\n\nint main() {\n  std::cout << \"Hello, World!\";\n  return 0;\n}";
// Typed after the template, one character a keystroke, on one line: no brackets or quotes (the
// editor would close them) and no Enter (it would accept an open suggestion instead), so that the
// pipe's texts stay the editor's.
const std::string TYPED = "int value = undefined_name + 1; ";

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// clangd on its own pipes, framed by hand: a request or notification out, messages in.
class DirectClangd {
 public:
  explicit DirectClangd(process::Spawned s) : s_(std::move(s)) {
    errors_ = std::thread([fd = s_.stderr_fd.get()] {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~DirectClangd() {
    s_.child.kill();
    s_.child.wait_blocking();
    errors_.join();
  }
  void send(const json::Value& message) {
    auto frame = services::language::encode_lsp_frame(message);
    for (std::size_t off = 0; off < frame.size();) {
      auto n = ::write(s_.stdin_fd.get(), frame.data() + off, frame.size() - off);
      if (n <= 0) throw std::runtime_error("write to clangd failed");
      off += static_cast<std::size_t>(n);
    }
  }
  // The next message that satisfies `pred` within the limit.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& pred, std::chrono::seconds limit = 90s) {
    auto deadline = Steady::now() + limit;
    for (;;) {
      while (auto body = frame()) {
        auto v = json::parse(*body);
        if (v && pred(*v)) return *v;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{s_.stdout_fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      auto n = ::read(s_.stdout_fd.get(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<std::string> frame() {
    auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    auto at = pending_.find("Content-Length:");
    if (at == std::string::npos || at > end) throw std::runtime_error("frame without length");
    auto length = std::stoul(pending_.substr(at + 15, end - at - 15));
    if (pending_.size() < end + 4 + length) return std::nullopt;
    std::string body = pending_.substr(end + 4, length);
    pending_.erase(0, end + 4 + length);
    return body;
  }
  process::Spawned s_;
  std::thread errors_;
  std::string pending_;
};

int fail(const char* what) {
  std::fprintf(stderr, "editor_lsp_bench: %s\n", what);
  return 1;
}

bool is_diagnostics(const json::Value& m, int64_t version) {
  return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"].contains("version") &&
         m["params"]["version"].get<int64_t>() >= version;
}

}  // namespace

int main() {
  if (!gtk_ready()) {
    std::fprintf(stderr, "no display: run inside scripts/with-session.sh\n");
    return 1;
  }
  if (shell::find_asset(shell::ui_assets(), "/app.js")) {
    std::fprintf(stderr, "the interface was not built before configuring\n");
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() / ("vorla-editor-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::vector<double> chain, direct, in_page;
  std::string requests;
  {
    FakeContestServer server(FakeContestServer::Options{});
    ExamClient c(server, shell::ui_assets());
    install_language_services(c, dir, VORLA_CLIENT_DIR);
    if (!c.run(services::user::refresh_user(c.app)) || !c.run(services::window::create_initial_window(c.app)))
      return fail("no exam window");
    if (!pump_until([&] { return page_says(c, "!!document.querySelector('[data-testid=choice]')"); })) return fail("no exam page");
    c.shell.evaluate("exam", "location.assign('/exam/algorithm/3'); true");
    if (!pump_until([&] {
          return page_says(c, "(() => { const s = document.querySelector('[data-testid=lsp-status]'); "
                              "return !!s && s.dataset.state === 'running' && s.textContent.includes('clangd'); })()");
        })) {
      std::fprintf(stderr, "clangd never ran in the editor\n");
      return 1;
    }
    // The page hears its own "language_lsp_out" too: when the change left the page, and which
    // requests the editor's features sent meanwhile.
    c.shell.evaluate("exam",
                     "window.__bench = { published: [], changed: 0, t0: 0, sent: 0, requests: {} }; "
                     "window.__VORLA__.listen('language_lsp_in', (p) => { const m = p.message; "
                     "if (m && m.method === 'textDocument/publishDiagnostics') window.__bench.published.push([m.params.version, performance.now()]); }); "
                     "window.__VORLA__.listen('language_lsp_out', (p) => { const m = p.message, b = window.__bench; "
                     "if (m.method === 'textDocument/didChange') { b.changed = m.params.textDocument.version; if (!b.sent) b.sent = performance.now(); } "
                     "if (m.id !== undefined && m.method) b.requests[m.method] = (b.requests[m.method] || 0) + 1; }); true");
    // One keystroke, then the diagnostics of its version (or a later one) on the markers: the
    // latency in milliseconds, or < 0.
    auto keystroke = [&](const std::string& key) -> double {
      if (!page_says(c, "(() => { const b = window.__bench; b.t0 = performance.now(); b.sent = 0; b.changed = 0; "
                        "const t = document.querySelector('.monaco-editor textarea'); t.focus(); "
                        "return document.execCommand('insertText', false, " + js_string(key) + "); })()")) {
        std::fprintf(stderr, "editor_lsp_bench: %s not typed\n", js_string(key).c_str());
        return -1;
      }
      std::string done = "window.__bench.published.find(([v, t]) => window.__bench.changed > 0 && v >= window.__bench.changed && "
                         "t >= window.__bench.t0)";
      if (!pump_until([&] { return page_says(c, "!!" + done); }, 90s)) {
        auto state = c.shell.evaluate("exam", "JSON.stringify({changed: window.__bench.changed, last: window.__bench.published.slice(-3)})");
        std::fprintf(stderr, "editor_lsp_bench: no diagnostics after %s: %s\n", js_string(key).c_str(), state ? state->dump().c_str() : "?");
        return -1;
      }
      auto ms = c.shell.evaluate("exam", "[" + done + "[1] - window.__bench.t0, window.__bench.sent - window.__bench.t0]");
      if (!ms || !ms->is_array()) return -1;
      in_page.push_back((*ms)[1].get<double>());
      return (*ms)[0].get<double>();
    };
    press_in_editor(c, KEY_END, true);
    if (keystroke("\n") < 0) return fail("no diagnostics after the first keystroke");

    // The same workspace and document for clangd on its own pipe.
    lang::LanguageServerCommand command = lang::default_server_command(lang::LanguageServerId::Cpp);
    if (!lang::resolve_server_program(c.app, command)) return fail("no clangd");
    auto spawned = lang::spawn_server_process(command);
    if (!spawned) return fail("clangd did not start");
    DirectClangd clangd(std::move(*spawned));
    std::string workspace;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.path().filename() == "main.cpp") workspace = e.path().string();
    if (workspace.empty()) return fail("no document in the workspace");
    std::string uri = "file://" + workspace;
    auto root_dir = workspace.substr(0, workspace.find("/contest/problem/"));
    clangd.send(json::Value::object(
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"method", "initialize"},
         {"params", json::Value::object({{"processId", nullptr},
                                         {"rootUri", "file://" + root_dir},
                                         {"capabilities", json::Value::object({{"textDocument", json::Value::object({{"publishDiagnostics", json::Value::object({{"versionSupport", true}})}})}})}})}}));
    if (!clangd.wait([](const json::Value& m) { return m.contains("id") && m["id"] == 1; })) return fail("clangd not initialised");
    clangd.send(json::Value::object({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Value::object()}}));
    std::string text = TEMPLATE + "\n";
    int64_t version = 1;
    clangd.send(json::Value::object(
        {{"jsonrpc", "2.0"},
         {"method", "textDocument/didOpen"},
         {"params", json::Value::object({{"textDocument", json::Value::object({{"uri", uri}, {"languageId", "cpp"}, {"version", version}, {"text", text}})}})}}));
    if (!clangd.wait([&](const json::Value& m) { return is_diagnostics(m, version); })) return fail("no diagnostics over the pipe");

    // Alternating, one keystroke each, so that both see the same machine load.
    for (int i = 0; i < KEYSTROKES; ++i) {
      std::string key(1, TYPED[static_cast<std::size_t>(i) % TYPED.size()]);
      double ms = keystroke(key);
      if (ms < 0) return fail("no diagnostics on the markers");
      chain.push_back(ms);
      text += key;
      ++version;
      auto t0 = Steady::now();
      clangd.send(json::Value::object(
          {{"jsonrpc", "2.0"},
           {"method", "textDocument/didChange"},
           {"params", json::Value::object({{"textDocument", json::Value::object({{"uri", uri}, {"version", version}})},
                                           {"contentChanges", json::Value::array({json::Value::object({{"text", text}})})}})}}));
      if (!clangd.wait([&](const json::Value& m) { return is_diagnostics(m, version); }))
        return fail("no diagnostics over the pipe");
      direct.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    if (auto r = c.shell.evaluate("exam", "JSON.stringify(window.__bench.requests)")) requests = r->get<std::string>();
    stop_language_servers(c);
  }
  std::filesystem::remove_all(dir);
  double cp50 = percentile(chain, 0.5), cp99 = percentile(chain, 0.99);
  double dp50 = percentile(direct, 0.5), dp99 = percentile(direct, 0.99);
  std::printf("keystroke to clangd diagnostics on the markers (%d keystrokes): p50 %.0f ms vs clangd over a pipe %.0f ms, ratio %.2f; "
              "p99 %.0f ms vs %.0f ms, ratio %.2f\n",
              KEYSTROKES, cp50, dp50, cp50 / dp50, cp99, dp99, cp99 / dp99);
  std::printf("  within it: keystroke to the change leaving the page p50 %.1f ms; the editor's own requests meanwhile: %s\n",
              percentile(in_page, 0.5), requests.c_str());
  return 0;
}
