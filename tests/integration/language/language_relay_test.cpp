// The language services against the stand-in language server: start, reuse, stop and status,
// the relay in both directions, its failures and its order, and processes that end by themselves.
#include "core/commands.hpp"
#include "integration/language/language_fixture.hpp"
#include "services/language/events.hpp"

#include <atomic>
#include <future>
#include <thread>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
using namespace std::chrono_literals;

json::Value obj(std::string_view text) { return *json::parse(text); }

TEST_F(LanguageFixture, StartReusesStopClearsAndStatusReportsAllFour) {
  use_server(Id::Cpp);
  auto first = start(Id::Cpp, "python", "src/main.py");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->workspace_root, (dir / "data" / "language" / "workspaces" / "python3").string());
  EXPECT_EQ(first->document_uri, "file://" + first->workspace_root + "/src/main.py");
  EXPECT_EQ(json::write(first->status), R"({"id":"cpp","state":"loading","server_name":"clangd"})");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data/language/workspaces/python3/src/main.py"));
  // Stored, then the final status: two events, both to the exam window only.
  auto statuses = events("language_status");
  ASSERT_EQ(statuses.size(), 2u);
  for (auto& e : statuses) {
    EXPECT_EQ(e.target, "exam");
    EXPECT_EQ(e.json, R"({"id":"cpp","state":"loading","server_name":"clangd"})");
  }
  auto proc = slot_process(Id::Cpp);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->second, 1u);

  ASSERT_TRUE(start(Id::Cpp, "python", "src/main.py"));
  EXPECT_EQ(count("language_status"), 3u);
  EXPECT_EQ(slot_process(Id::Cpp), proc);

  auto all = run(lang::language_statuses(app));
  ASSERT_TRUE(all);
  EXPECT_EQ(json::write(*all),
            R"([{"id":"cpp","state":"loading","server_name":"clangd"},{"id":"python","state":"error","server_name":"pyright"},)"
            R"({"id":"pypy","state":"error","server_name":"pyright"},{"id":"java","state":"error","server_name":"jdtls"}])");
  EXPECT_EQ(count("language_status"), 3u);

  auto stopped = run(lang::stop_language_server(app, Id::Cpp));
  EXPECT_EQ(json::write(stopped), R"({"id":"cpp","state":"error","server_name":"clangd"})");
  EXPECT_EQ(count("language_status"), 4u);
  EXPECT_EQ(events("language_status").back().json, json::write(stopped));
  EXPECT_FALSE(slot_process(Id::Cpp));
  // A second stop finds nothing and says nothing.
  EXPECT_EQ(run(lang::stop_language_server(app, Id::Cpp)), stopped);
  EXPECT_EQ(count("language_status"), 4u);

  ASSERT_TRUE(start(Id::Cpp, "python", "src/main.py"));
  EXPECT_EQ(slot_process(Id::Cpp)->second, 2u);
}

TEST_F(LanguageFixture, FailedStartsLeaveTheSlotAlone) {
  struct Case {
    Id id;
    std::string toolchain, doc, text;
  };
  const Case cases[] = {
      {Id::Cpp, "Cpp", "a.py", "unsupported toolchain language: Cpp"},
      {Id::Cpp, "python", "a//b.py", "invalid language document path segment: ''"},
      {Id::Cpp, "python", std::string("a.py\0x", 6), std::string("invalid language document path segment: 'a.py\0x'", 48)},
      {Id::Python, "python", "a.py", "bundled Python language server not found: " + (dir / "bin" / "pyright-lsp").string()},
      {Id::Pypy, "pypy", "a.py", "bundled Pypy language server not found: " + (dir / "bin" / "pyright-lsp").string()},
  };
  for (const auto& c : cases) {
    auto r = start(c.id, c.toolchain, c.doc);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().args(), std::vector<std::string>{c.text});
    EXPECT_EQ(slot_generation(c.id), 0u);
  }
  // A spawn failure: the program named by the override cannot be executed.
  std::ofstream(dir / "bin" / "not-a-program") << "plain text";
  set_env("VORLA_CLANGD_PATH", (dir / "bin" / "not-a-program").string());
  auto r = start(Id::Cpp, "cpp", "a.cpp");
  ASSERT_FALSE(r);
  EXPECT_EQ(count("language_status"), 0u);
  EXPECT_EQ(slot_generation(Id::Cpp), 0u);
  // The sidecar beside the executable is the fallback of an unusable override.
  set_env("VORLA_PYRIGHT_LSP_PATH", (dir / "folder-that-is-missing").string());
  server_script("pyright-lsp");
  ASSERT_TRUE(start(Id::Pypy, "pypy", "a.py"));
  EXPECT_TRUE(slot_process(Id::Pypy));
}

TEST_F(LanguageFixture, RelaysBothWaysInOrder) {
  use_server(Id::Python);
  ASSERT_TRUE(start(Id::Python));
  send(R"({"server_id":"python","message":{"jsonrpc":"2.0","id":1,"method":"x"},"session_id":"s"})");
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
  auto in = events("language_lsp_in")[0];
  EXPECT_EQ(in.target, "exam");
  EXPECT_EQ(in.json, R"({"server_id":"python","message":{"id":1,"jsonrpc":"2.0","method":"x"}})");

  // What the server receives is written anew, whatever the page's spacing, key order and escapes.
  send(R"({ "message" : {"b": 1, "a": "\u00e9\t\/", "b": [1.50, 1e2, -0]}, "server_id": "python", "session_id": "s" })");
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 2; }));
  EXPECT_EQ(events("language_lsp_in")[1].json, "{\"server_id\":\"python\",\"message\":{\"a\":\"\xc3\xa9\\t/\",\"b\":[1.5,100.0,0]}}");

  // Another window's messages never reach a server.
  send(R"({"server_id":"python","message":{"id":2}})", "login");
  // Undecodable payloads.
  send(R"({"server_id":"python"})");
  send(R"({"server_id":"python","message":{},"message":{}})");
  send(R"({"server_id":"python","server_id":"python","message":{}})");
  ASSERT_TRUE(eventually([&] { return count("language_error") == 3; }));
  for (auto& e : events("language_error")) {
    EXPECT_TRUE(e.payload["server_id"].is_null());
    EXPECT_EQ(e.payload["kind"], "bridge_parse");
    EXPECT_TRUE(e.payload["message"].get<std::string>().starts_with("Invalid 'language_lsp_out' payload: "));
  }
  send(R"({"server_id":"python","message":null})");
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 3; }));
  EXPECT_TRUE(events("language_lsp_in")[2].payload["message"].is_null());

  // 1,000 numbered messages come back in the order they were sent.
  for (int i = 0; i < 1000; ++i) send_message(Id::Python, json::Value::object({{"n", i}}));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1003; }));
  auto all = events("language_lsp_in");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(all[3 + i].payload["message"]["n"], i);
}

TEST_F(LanguageFixture, StandardErrorLinesAndBrokenOutput) {
  use_server(Id::Java);
  ASSERT_TRUE(start(Id::Java, "java", "Main.java"));
  send_message(Id::Java, obj(R"({"raw_stderr":"\r\n  two blanks\r\n\nStarted\n"})"));
  ASSERT_TRUE(eventually([&] { return count("language_error") == 2; }));
  auto errors = events("language_error");
  EXPECT_EQ(errors[0].json, R"({"server_id":"java","kind":"stderr","message":"  two blanks"})");
  EXPECT_EQ(errors[1].json, R"({"server_id":"java","kind":"stderr","message":"Started"})");

  // A body that is not JSON is reported and the next frame is read.
  send_message(Id::Java, obj(R"({"raw_stdout":"Content-Length: 0\r\n\r\nContent-Length: 2\r\n\r\n{}"})"));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
  EXPECT_EQ(events("language_error")[2].payload["kind"], "stdout_parse");

  // A framing error ends the reader, which keeps draining: a server writing a megabyte more
  // is not blocked and still answers on standard error.
  send_message(Id::Java, obj(R"({"raw_stdout":"\r\n"})"));
  ASSERT_TRUE(eventually([&] { return count("language_error") == 4; }));
  EXPECT_EQ(events("language_error")[3].json,
            R"({"server_id":"java","kind":"stdout_read","message":"LSP frame missing Content-Length header"})");
  json::Value big = json::Value::object({{"raw_stdout", std::string(1 << 20, 'x')}});
  send_message(Id::Java, big);
  send_message(Id::Java, obj(R"({"raw_stderr":"still here\n"})"));
  ASSERT_TRUE(eventually([&] { return count("language_error") == 5; }));
  EXPECT_EQ(events("language_error")[4].payload["message"], "still here");
  EXPECT_EQ(count("language_lsp_in"), 1u);

}

TEST_F(LanguageFixture, SendingToNoServer) {
  send_message(Id::Java, obj(R"({"id":1})"));
  ASSERT_TRUE(eventually([&] { return count("language_error") == 1; }));
  EXPECT_EQ(events("language_error")[0].json,
            R"({"server_id":"java","kind":"bridge_send","message":"ModuleError: [\"Java language server is not running\"]"})");
}

TEST_F(LanguageFixture, AFailedWriteClearsTheServerInOrder) {
  use_server(Id::Pypy);
  ASSERT_TRUE(start(Id::Pypy, "pypy", "a.py"));
  auto proc = slot_process(Id::Pypy);
  // The server runs on with its input closed: the next write breaks the pipe.
  send_message(Id::Pypy, obj(R"({"close_stdin":true})"));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
  auto before = language_events().size();
  send_message(Id::Pypy, obj(R"({"id":1})"));
  ASSERT_TRUE(eventually([&] { return language_events().size() >= before + 3; }));
  auto evs = language_events();
  EXPECT_EQ(evs[before].json, R"({"id":"pypy","state":"error","server_name":"pyright"})");
  EXPECT_EQ(evs[before + 1].payload["kind"], "write");
  EXPECT_EQ(evs[before + 2].payload["kind"], "bridge_send");
  EXPECT_EQ(evs[before + 1].payload["message"], evs[before + 2].payload["message"]);
  EXPECT_FALSE(slot_process(Id::Pypy));
  EXPECT_EQ(process_state(proc->first), 0) << "the server was not stopped and reaped";
}

TEST_F(LanguageFixture, AServerThatExitsIsClearedAndStartReplacesIt) {
  use_server(Id::Python);
  ASSERT_TRUE(start(Id::Python));
  auto proc = slot_process(Id::Python);
  auto before = count("language_status");
  send_message(Id::Python, obj(R"({"exit":0})"));
  ASSERT_TRUE(eventually([&] { return count("language_status") == before + 1; }));
  EXPECT_EQ(events("language_status").back().json, R"({"id":"python","state":"error","server_name":"pyright"})");
  EXPECT_EQ(process_state(proc->first), 0);
  // Nothing left for the status command to clear, and nothing for it to say.
  auto all = run(lang::language_statuses(app));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[1].state, lang::LanguageServerState::Error);
  EXPECT_EQ(count("language_status"), before + 1);
  // Messages to it are refused as to no server.
  send_message(Id::Python, obj(R"({"id":1})"));
  ASSERT_TRUE(eventually([&] { return count("language_error") == 1; }));
  EXPECT_NE(events("language_error")[0].payload["message"].get<std::string>().find("Python language server is not running"),
            std::string::npos);

  ASSERT_TRUE(start(Id::Python));
  auto second = slot_process(Id::Python);
  EXPECT_EQ(second->second, 2u);
  EXPECT_NE(second->first, proc->first);
}

TEST_F(LanguageFixture, KilledFromOutsideFiftyTimes) {
  use_server(Id::Cpp);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
    auto proc = slot_process(Id::Cpp);
    ASSERT_TRUE(proc);
    ::kill(proc->first, SIGKILL);
    // Cleared by the exit itself, or by the status command if it comes first.
    auto all = run(lang::language_statuses(app));
    ASSERT_TRUE(all);
    ASSERT_TRUE(eventually([&] { return !slot_process(Id::Cpp); }));
  }
  EXPECT_TRUE(eventually([] { return live_children() == 0; }));
}

TEST_F(LanguageFixture, ConcurrentStartsKeepOneProcess) {
  use_server(Id::Python);
  std::vector<std::future<Result<lang::LanguageStartResponse>>> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(runtime::spawn_future(rt, lang::language_start(app, {Id::Python, "python", "a.py"})));
  for (auto& f : starts) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status.state, lang::LanguageServerState::Loading);
  }
  EXPECT_EQ(slot_generation(Id::Python), 1u);
  EXPECT_TRUE(eventually([] { return live_children() == 1; }));
}

TEST_F(LanguageFixture, StopsRaceSendsAndAServerThatReadsNothing) {
  use_server(Id::Cpp, "--ignore-stdin");
  ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
  // Each fills the pipe: the writer waits on the server, which never reads.
  json::Value big = json::Value::object({{"pad", std::string(lang::SERVER_PIPE_BYTES, 'x')}});
  for (int i = 0; i < 8; ++i) send_message(Id::Cpp, big);
  auto stopped = run(lang::stop_language_server(app, Id::Cpp));
  EXPECT_EQ(stopped.state, lang::LanguageServerState::Error);
  ASSERT_TRUE(eventually([&] { return count("language_error") >= 7; }));
  // Each message fails one way: refused by the stop, or cut off in the pipe ("write", repeated
  // by its "bridge_send").
  auto errors = events("language_error");
  for (std::size_t i = 0; i < errors.size(); ++i) {
    auto m = errors[i].payload["message"].get<std::string>();
    if (errors[i].payload["kind"] == "write") {
      ASSERT_LT(i + 1, errors.size());
      EXPECT_EQ(errors[i + 1].payload["kind"], "bridge_send");
      EXPECT_EQ(errors[i + 1].payload["message"], m);
      ++i;
      continue;
    }
    EXPECT_EQ(errors[i].payload["kind"], "bridge_send");
    EXPECT_TRUE(m.find("Cpp stdin is closed") != std::string::npos ||
                m.find("Cpp language server is not running") != std::string::npos)
        << m;
  }

  use_server(Id::Cpp);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
    for (int i = 0; i < 20; ++i) send_message(Id::Cpp, json::Value::object({{"n", i}}));
    run(lang::stop_language_server(app, Id::Cpp));
  }
  EXPECT_TRUE(eventually([] { return live_children() == 0; }));
}

TEST_F(LanguageFixture, AFloodWaitsForTheWindowAndLosesNothing) {
  use_server(Id::Python);
  ASSERT_TRUE(start(Id::Python));
  // The main loop does not reach the window meanwhile.
  port->hold_deliveries(true);
  constexpr int N = 2000;
  std::string frames, lines;
  for (int i = 0; i < N; ++i) {
    auto body = json::write_value(json::Value::object({{"n", i}}));
    frames += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    lines += "line " + std::to_string(i) + "\n";
  }
  send_message(Id::Python, json::Value::object({{"raw_stderr", lines}}));
  send_message(Id::Python, json::Value::object({{"raw_stdout", frames}}));
  // Each reader stops at its limit and waits.
  const auto limit = lang::MAX_QUEUED_EVENTS;
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == limit && count("language_error") == limit; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("language_lsp_in"), limit);
  EXPECT_EQ(count("language_error"), limit);

  port->hold_deliveries(false);
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == N && count("language_error") == N; }));
  auto in = events("language_lsp_in");
  auto err = events("language_error");
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(in[i].payload["message"]["n"], i);
    ASSERT_EQ(err[i].payload["message"], "line " + std::to_string(i));
  }
}

TEST_F(LanguageFixture, StopEndsAWrapperThatDoesNotExecAndFreesItsBlockedWriter) {
  auto pid_file = dir / "server.pid";
  set_env("VORLA_CLANGD_PATH", server_script("wrapper", "--ignore-stdin --pid-file " + pid_file.string(), false));
  ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
  pid_t server = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream f(pid_file);
    return static_cast<bool>(f >> server);
  }));
  EXPECT_NE(slot_process(Id::Cpp)->first, server);  // the shell stays and waits for it
  auto cell = stdin_cell(Id::Cpp);
  // Each fills the pipe.
  json::Value big = json::Value::object({{"pad", std::string(lang::SERVER_PIPE_BYTES, 'x')}});
  for (int i = 0; i < 4; ++i) send_message(Id::Cpp, big);
  // The first write fills the pipe and waits on a server that reads nothing.
  ASSERT_TRUE(eventually([&] { return cell->lock.is_locked(); }));
  auto stop = runtime::spawn_future(rt, lang::stop_language_server(app, Id::Cpp));
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready) << "the stop waits behind the blocked write";
  EXPECT_EQ(stop.get().state, lang::LanguageServerState::Error);
  EXPECT_TRUE(eventually([&] {
    char state = process_state(server);
    return state == 0 || state == 'Z';
  }));
  // The server's queue moves on: the next server answers.
  use_server(Id::Cpp);
  ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
  send_message(Id::Cpp, obj(R"({"id":1})"));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
}

TEST_F(LanguageFixture, AReplacementNeverReceivesWhatWasSentToTheServerItReplaced) {
  use_server(Id::Python);
  ASSERT_TRUE(start(Id::Python));
  auto cell = stdin_cell(Id::Python);
  // The first server's input is held: what is sent to it waits.
  auto held = run([](std::shared_ptr<lang::StdinCell> c) -> runtime::awaitable<runtime::AsyncMutex::Guard> {
    co_return co_await c->lock.lock();
  }(cell));
  send_message(Id::Python, obj(R"({"old":1})"));
  ASSERT_TRUE(eventually([&] { return cell->lock.waiting() == 1; }));
  send_message(Id::Python, obj(R"({"old":2})"));
  // Stopped and replaced meanwhile.
  auto stop = runtime::spawn_future(rt, lang::stop_language_server(app, Id::Python));
  ASSERT_TRUE(eventually([&] { return !slot_process(Id::Python); }));
  ASSERT_TRUE(start(Id::Python));
  held.unlock();
  stop.get();
  send_message(Id::Python, obj(R"({"new":1})"));
  ASSERT_TRUE(eventually([&] { return count("language_lsp_in") == 1; }));
  EXPECT_EQ(events("language_lsp_in")[0].json, R"({"server_id":"python","message":{"new":1}})");
  ASSERT_TRUE(eventually([&] {
    auto errors = events("language_error");
    return !errors.empty() && errors.back().payload["message"].get<std::string>().find(
                                  "Python language server is not running") != std::string::npos;
  }));
}

// Ends the process a test started through a server script, whatever the test's outcome.
struct KillOnExit {
  pid_t pid;
  ~KillOnExit() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

TEST_F(LanguageFixture, AStopReturnsWhileADetachedChildHoldsTheBlockedInput) {
  auto pid_file = dir / "helper.pid";
  set_env("VORLA_CLANGD_PATH", holder_script("holder", pid_file, "--ignore-stdin"));
  ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
  KillOnExit helper{read_pid(pid_file)};
  ASSERT_GT(helper.pid, 0);
  auto server = slot_process(Id::Cpp)->first;
  auto cell = stdin_cell(Id::Cpp);
  // Each fills the pipe.
  json::Value big = json::Value::object({{"pad", std::string(lang::SERVER_PIPE_BYTES, 'x')}});
  for (int i = 0; i < 4; ++i) send_message(Id::Cpp, big);
  // The first write fills the pipe; the server never reads and the helper keeps the pipe open.
  ASSERT_TRUE(eventually([&] { return cell->lock.is_locked(); }));
  auto stop = runtime::spawn_future(rt, lang::stop_language_server(app, Id::Cpp));
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready) << "the stop waits for a write that never ends";
  EXPECT_EQ(stop.get().state, lang::LanguageServerState::Error);
  EXPECT_EQ(process_state(server), 0) << "the server was not reaped";
  // Nothing accepted is lost: the cut-off write and those behind it are each reported once.
  ASSERT_TRUE(eventually([&] { return count("language_error") == 4; }));
  for (auto& e : events("language_error")) {
    EXPECT_EQ(e.payload["kind"], "bridge_send");
    auto m = e.payload["message"].get<std::string>();
    EXPECT_TRUE(m.find("Cpp stdin is closed") != std::string::npos ||
                m.find("Cpp language server is not running") != std::string::npos)
        << m;
  }
}

TEST_F(LanguageFixture, AServerThatDiesIsReportedAtOnceAndReaped) {
  struct Case {
    const char* name;
    bool detached_output;  // a helper it left behind keeps its output open
  };
  const Case cases[] = {{"plain", false}, {"holder", true}};
  for (const auto& c : cases) {
    auto pid_file = dir / (std::string(c.name) + ".pid");
    set_env("VORLA_PYRIGHT_LSP_PATH", c.detached_output ? holder_script(c.name, pid_file) : server_script(c.name));
    ASSERT_TRUE(start(Id::Python)) << c.name;
    KillOnExit helper{c.detached_output ? read_pid(pid_file) : 0};
    auto server = slot_process(Id::Python)->first;
    auto before = count("language_status");
    ::kill(server, SIGKILL);
    // No command, no write: the exit alone tells the window.
    ASSERT_TRUE(eventually([&] { return count("language_status") == before + 1; })) << c.name;
    EXPECT_EQ(events("language_status").back().json, R"({"id":"python","state":"error","server_name":"pyright"})");
    EXPECT_EQ(process_state(server), 0) << c.name << ": left as a zombie";
    EXPECT_FALSE(slot_process(Id::Python)) << c.name;
  }
  EXPECT_EQ(live_children(), 0);
}

TEST_F(LanguageFixture, StartsAtOnceAfterAnExitAllFindTheReplacement) {
  use_server(Id::Python);
  ASSERT_TRUE(start(Id::Python));
  for (int round = 0; round < 20; ++round) {
    auto proc = slot_process(Id::Python);
    ASSERT_TRUE(proc);
    ::kill(proc->first, SIGKILL);
    // At once after the exit: before or after it has been noticed.
    ASSERT_TRUE(eventually([&] {
      char state = process_state(proc->first);
      return state == 'Z' || state == 0;
    }));
    std::vector<std::future<Result<lang::LanguageStartResponse>>> starts;
    for (int i = 0; i < 4; ++i)
      starts.push_back(runtime::spawn_future(rt, lang::language_start(app, {Id::Python, "python", "a.py"})));
    for (auto& f : starts) {
      auto r = f.get();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status.state, lang::LanguageServerState::Loading) << "round " << round;
    }
  }
  EXPECT_TRUE(eventually([] { return live_children() == 1; }));
}

// A server killed a moment before a start, as a real one dies: its workers and its heap take a
// while to go, and until the last thread has gone the kernel does not report the exit.
TEST_F(LanguageFixture, AStartRightAfterAKillNeverHandsBackTheDyingServer) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {{"threads", "--threads 8"}, {"threads and heap", "--threads 8 --hold-mib 192"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_server(Id::Python, c.options);
    ASSERT_TRUE(start(Id::Python));
    kill_and_start_at_once(Id::Python, "python", "a.py", 16, [&](int round) {
      std::string mark = std::string(c.name) + " " + std::to_string(round);
      send_message(Id::Python, json::Value::object({{"mark", mark}}));
      return eventually([&] {
        for (auto& e : events("language_lsp_in"))
          if (e.payload["message"].value("mark", "") == mark) return true;
        return false;
      });
    });
    run(lang::stop_language_server(app, Id::Python));
  }
}

}  // namespace
}  // namespace vorla::test

namespace vorla::test {
namespace {

// The commands through the registry: arguments are decoded before a body runs.
TEST_F(LanguageFixture, CommandsThroughTheRegistry) {
  auto& registry = core::commands(app);
  lang::register_language_commands(registry);
  auto call = [&](const std::string& name, const std::string& args) {
    std::promise<core::Reply> done;
    auto f = done.get_future();
    registry.dispatch(app, core::CallContext{"exam"}, name, *json::parse(args),
                      [&done](core::Reply r) { done.set_value(std::move(r)); });
    return f.get();
  };
  auto refused = call("language_stop", R"({"request":{"id":"rust"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value().get<std::string>().starts_with("invalid args `request` for command `language_stop`"));
  EXPECT_FALSE(call("language_is_available", R"({"id":"Java"})").ok);
  EXPECT_FALSE(call("language_is_available", R"({})").ok);
  auto available = call("language_is_available", R"({"id":"cpp"})");
  EXPECT_TRUE(available.ok);
  EXPECT_EQ(available.json, "true");
  auto stopped = call("language_stop", R"({"request":{"id":"cpp"}})");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.json, R"({"id":"cpp","state":"error","server_name":"clangd"})");
  auto statuses = call("language_status", "{}");
  EXPECT_TRUE(statuses.ok);
  EXPECT_EQ(statuses.value().size(), 4u);
  auto failed = call("language_start", R"({"request":{"id":"cpp","toolchain_language":"rust","document_path":"a"}})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"({"args":["unsupported toolchain language: rust"],"message":"MODULE_ERROR"})");
  EXPECT_EQ(count("language_status"), 0u);
}

}  // namespace
}  // namespace vorla::test
