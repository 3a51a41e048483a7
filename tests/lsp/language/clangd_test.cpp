// The real clangd, found beside the client as the client finds it, on the real header pack.
#include "integration/language/language_fixture.hpp"

#include <signal.h>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
using namespace std::chrono_literals;

class RealServers : public LanguageFixture {
 protected:
  // The client's own folder: the shipped resources and the servers beside the executable.
  void adjust_host(lang::LanguageHost& host) override {
    host.resource_dir = []() -> Result<std::filesystem::path> { return std::filesystem::path(VORLA_CLIENT_DIR); };
    host.executable_path = []() -> std::optional<std::filesystem::path> {
      return std::filesystem::path(VORLA_CLIENT_DIR) / "vorla-contest-engine";
    };
  }

  // The first message from the server that satisfies `pred`.
  std::optional<json::Value> wait_message(const std::function<bool(const json::Value&)>& pred) {
    std::optional<json::Value> found;
    eventually([&] {
      for (auto& e : events("language_lsp_in"))
        if (pred(e.payload["message"])) {
          found = e.payload["message"];
          return true;
        }
      return false;
    }, 120s);
    return found;
  }
};

TEST_F(RealServers, ClangdReportsAPlantedErrorWithTheHeaderPack) {
  auto started = start(Id::Cpp, "cpp", "main.cpp");
  ASSERT_TRUE(started) << started.error().display();
  send_message(Id::Cpp, initialize_request(1, started->workspace_root));
  ASSERT_TRUE(wait_message([](const json::Value& m) { return m.contains("id") && m["id"] == 1 && m.contains("result"); }));
  send_message(Id::Cpp, json::Value::object({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Value::object()}}));
  std::string text = "#include <vector>\n#include <stdio.h>\nint main() { std::vector<int> v; return planted_error; }\n";
  send_message(Id::Cpp, json::Value::object(
                            {{"jsonrpc", "2.0"},
                             {"method", "textDocument/didOpen"},
                             {"params", json::Value::object({{"textDocument", json::Value::object({{"uri", started->document_uri},
                                                                                                      {"languageId", "cpp"},
                                                                                                      {"version", 1},
                                                                                                      {"text", text}})}})}}));
  auto diagnostics = wait_message([&](const json::Value& m) {
    return m.value("method", "") == "textDocument/publishDiagnostics" && !m["params"]["diagnostics"].empty();
  });
  ASSERT_TRUE(diagnostics);
  auto all = json::write_value((*diagnostics)["params"]["diagnostics"]);
  EXPECT_NE(all.find("planted_error"), std::string::npos) << all;
  // The headers came from the pack: nothing about a missing include.
  EXPECT_EQ(all.find("not found"), std::string::npos) << all;
  EXPECT_EQ((*diagnostics)["params"]["uri"], started->document_uri);
}

TEST_F(RealServers, KilledFromOutsideAndStartedAgainFiftyTimes) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(start(Id::Cpp, "cpp", "main.cpp"));
    auto proc = slot_process(Id::Cpp);
    ASSERT_TRUE(proc);
    auto before = count("language_status");
    ::kill(proc->first, SIGKILL);
    // The exit alone clears the server, reaps it and tells the window.
    ASSERT_TRUE(eventually([&] { return count("language_status") == before + 1; }));
    EXPECT_EQ(events("language_status").back().json, R"({"id":"cpp","state":"error","server_name":"clangd"})");
    EXPECT_EQ(process_state(proc->first), 0) << "left as a zombie";
    auto all = run(lang::language_statuses(app));
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[0].state, lang::LanguageServerState::Error);
  }
  EXPECT_EQ(live_children(), 0);
}

// Killed and started again at once: each start gets a new clangd that answers, while the killed
// one's threads may still be ending.
TEST_F(RealServers, KilledAndStartedAgainAtOnceSixteenTimes) {
  auto started = start(Id::Cpp, "cpp", "main.cpp");
  ASSERT_TRUE(started) << started.error().display();
  auto initialized = [&](int id) {
    send_message(Id::Cpp, initialize_request(id, started->workspace_root));
    return wait_message([id](const json::Value& m) { return m.contains("id") && m["id"] == id && m.contains("result"); })
        .has_value();
  };
  ASSERT_TRUE(initialized(1000));
  kill_and_start_at_once(Id::Cpp, "cpp", "main.cpp", 16, initialized);
  EXPECT_TRUE(eventually([] { return live_children() == 1; }));
}

}  // namespace
}  // namespace vorla::test
