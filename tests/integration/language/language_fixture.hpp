#pragma once
// The language services on a fake window port, with their folders in a temporary directory and
// the server programs pointed at wrapper scripts around the stand-in language server.

#include "core/fake_window_port.hpp"
#include "services/language/mod.hpp"
#include "services/language/runtime.hpp"
#include "support/wait.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

namespace vorla::test {

namespace lang = services::language;

// The fake window port, except that a large "language_lsp_in" is kept only as its size and its
// ends: a test that measures what the relay holds must not count a parsed copy of its own.
class LanguagePort : public core::FakeWindowPort {
 public:
  static constexpr std::size_t LARGE_EVENT_BYTES = 1 << 20;
  struct Large {
    std::size_t size = 0;
    std::string head, tail;  // the first and last 64 bytes
  };
  Result<void> emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override {
    if (event != "language_lsp_in" || payload_json.size() < LARGE_EVENT_BYTES)
      return FakeWindowPort::emit_json_to(label, event, std::move(payload_json));
    std::lock_guard lk(m_);
    large_.push_back({payload_json.size(), payload_json.substr(0, 64), payload_json.substr(payload_json.size() - 64)});
    return {};
  }
  std::vector<Large> large() const {
    std::lock_guard lk(m_);
    return large_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Large> large_;
};

class LanguageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vorla-lang-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "res" / "resources");
    lang::LanguageHost host;
    host.data_base = [d = dir]() -> Result<std::filesystem::path> { return d / "data"; };
    host.resource_dir = [d = dir]() -> Result<std::filesystem::path> { return d / "res"; };
    host.executable_path = [d = dir]() -> std::optional<std::filesystem::path> { return d / "bin" / "client"; };
    host.env = [this](std::string_view n) -> std::optional<std::string> {
      std::lock_guard lk(env_m);
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    adjust_host(host);
    lang::LanguageLimits limits;
    adjust_limits(limits);
    ASSERT_TRUE(lang::init_language_state(app, std::move(host), limits));
    ASSERT_TRUE(lang::listen_language_lsp_out(app));
    port->open("exam");
  }
  void TearDown() override {
    for (auto id : lang::ALL_SERVER_IDS) run(lang::stop_language_server(app, id));
    EXPECT_TRUE(eventually([] { return live_children() == 0; })) << "a server process was left behind";
    port->clear_listeners();
    std::filesystem::remove_all(dir);
  }

  // Where a fixture points the services elsewhere.
  virtual void adjust_host(lang::LanguageHost&) {}
  virtual void adjust_limits(lang::LanguageLimits&) {}

  template <class T>
  T run(runtime::awaitable<T> task) {
    return runtime::spawn_future(rt, std::move(task)).get();
  }

  // A program that runs the stand-in server with these options before the command's own; without
  // `exec` the shell stays and waits for it, both holding the pipes.
  std::string server_script(const std::string& name, const std::string& options = "", bool exec = true) {
    auto path = dir / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n" << (exec ? "exec " : "") << FAKE_LSP_SERVER << " " << options << " \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  // A server that first leaves a helper behind in a session of its own, holding the server's
  // input and output: ending the server's process group does not end it. The helper's process id
  // goes to `pid_file`.
  std::string holder_script(const std::string& name, const std::filesystem::path& pid_file,
                            const std::string& options = "") {
    auto path = dir / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\nexec " << DETACHED_HOLDER << " " << pid_file.string() << " " << FAKE_LSP_SERVER
                        << " " << options << " \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  // The process id a program wrote to the file, once it is there.
  static pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    eventually([&] {
      std::ifstream f(file);
      return static_cast<bool>(f >> pid);
    });
    return pid;
  }
  void set_env(const std::string& name, const std::string& value) {
    std::lock_guard lk(env_m);
    env[name] = value;
  }
  void use_server(lang::LanguageServerId id, const std::string& options = "") {
    set_env(std::string(lang::override_variable(id)), server_script("server-" + std::string(lang::json_text(id)), options));
  }

  Result<lang::LanguageStartResponse> start(lang::LanguageServerId id, std::string toolchain = "python",
                                            std::string doc = "main.py") {
    return run(lang::language_start(app, lang::LanguageStartRequest{id, std::move(toolchain), std::move(doc)}));
  }

  void send(const std::string& payload, const std::string& label = "exam") {
    port->deliver("language_lsp_out", payload, label);
  }
  // An LSP "initialize" request for the workspace, with the client capabilities given.
  static json::Value initialize_request(int id, const std::string& workspace_root,
                                        json::Value capabilities = json::Value::object()) {
    return json::Value::object({{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "initialize"},
                                {"params", json::Value::object({{"processId", nullptr},
                                                                {"rootUri", "file://" + workspace_root},
                                                                {"capabilities", std::move(capabilities)}})}});
  }
  void send_message(lang::LanguageServerId id, const json::Value& message) {
    json::Value payload = json::Value::object();
    payload["server_id"] = std::string(lang::json_text(id));
    payload["message"] = message;
    send(json::write_value(payload));
  }

  std::vector<core::FakeWindowPort::Emitted> events(const std::string& name) const {
    std::vector<core::FakeWindowPort::Emitted> out;
    for (auto& e : port->emitted())
      if (e.event == name) out.push_back(e);
    return out;
  }
  std::vector<core::FakeWindowPort::Emitted> language_events() const {
    std::vector<core::FakeWindowPort::Emitted> out;
    for (auto& e : port->emitted())
      if (e.event.starts_with("language_")) out.push_back(e);
    return out;
  }
  std::size_t count(const std::string& name) const { return events(name).size(); }

  // The slot's process id and generation (none without a process).
  std::optional<std::pair<pid_t, uint64_t>> slot_process(lang::LanguageServerId id) {
    auto slot = lang::language_state(app)->server_slot(id);
    return run([](std::shared_ptr<lang::LanguageServerSlot> s) -> runtime::awaitable<std::optional<std::pair<pid_t, uint64_t>>> {
      std::shared_ptr<lang::ChildCell> child;
      uint64_t gen = 0;
      {
        auto g = co_await s->lock.lock();
        if (!s->process) co_return std::nullopt;
        child = s->process->child;
        gen = s->process->generation;
      }
      auto g = co_await child->lock.lock();
      co_return std::pair<pid_t, uint64_t>{child->child ? child->child->id() : -1, gen};
    }(slot));
  }
  // The input of the slot's process (none without a process).
  std::shared_ptr<lang::StdinCell> stdin_cell(lang::LanguageServerId id) {
    auto slot = lang::language_state(app)->server_slot(id);
    return run([](std::shared_ptr<lang::LanguageServerSlot> s) -> runtime::awaitable<std::shared_ptr<lang::StdinCell>> {
      auto g = co_await s->lock.lock();
      co_return s->process ? s->process->stdin_cell : nullptr;
    }(slot));
  }
  uint64_t slot_generation(lang::LanguageServerId id) {
    auto slot = lang::language_state(app)->server_slot(id);
    return run([](std::shared_ptr<lang::LanguageServerSlot> s) -> runtime::awaitable<uint64_t> {
      auto g = co_await s->lock.lock();
      co_return s->generation;
    }(slot));
  }

  // Kills the slot's server and at once starts it again, `rounds` times. Every start must hand
  // back a new process that runs (`answers` waits for its reply to a message), and no "error"
  // may follow for it once the killed one has been reaped: the killed one's end is not the new
  // one's. A killed server whose threads are still ending is what the start must not reuse.
  void kill_and_start_at_once(lang::LanguageServerId id, const std::string& toolchain, const std::string& doc,
                              int rounds, const std::function<bool(int round)>& answers) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      auto old = slot_process(id);
      ASSERT_TRUE(old);
      ::kill(old->first, SIGKILL);
      auto started = start(id, toolchain, doc);
      auto said = count("language_status");
      ASSERT_TRUE(started) << started.error().display();
      EXPECT_EQ(started->status.state, lang::LanguageServerState::Loading);
      auto now = slot_process(id);
      ASSERT_TRUE(now) << "the start handed back an empty slot";
      ASSERT_NE(now->first, old->first) << "the start handed back the killed process";
      EXPECT_GT(now->second, old->second);
      ASSERT_TRUE(answers(round)) << "the new server does not answer";
      ASSERT_TRUE(eventually([&] { return process_state(old->first) == 0; })) << "the killed one was not reaped";
      EXPECT_EQ(slot_process(id), now) << "the killed one's end cleared the new one";
      auto statuses = events("language_status");
      for (std::size_t i = said; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i].payload["state"], "loading") << statuses[i].json;
    }
  }

  // A process's stat line, or "" once it has gone: any process of the machine may end while it
  // is read (a stream would throw on that read's ESRCH).
  static std::string proc_stat(const std::string& pid) {
    std::string all;
    int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : all;
  }
  static char process_state(pid_t pid) {
    std::string all = proc_stat(std::to_string(pid));
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return 0;
    return all[close + 2];
  }
  // Children of this process that have not been reaped (zombies included).
  static int live_children() {
    int n = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    while (auto* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      std::string all = proc_stat(e->d_name);
      auto close = all.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(all.substr(close + 2));
      char state;
      long ppid;
      rest >> state >> ppid;
      if (ppid == ::getpid()) ++n;
    }
    ::closedir(d);
    return n;
  }

  runtime::Runtime rt{runtime::RuntimeOptions{4}};
  std::shared_ptr<LanguagePort> port = std::make_shared<LanguagePort>();
  core::App app{rt, port};
  std::filesystem::path dir;
  std::mutex env_m;
  std::map<std::string, std::string> env;
};

}  // namespace vorla::test
