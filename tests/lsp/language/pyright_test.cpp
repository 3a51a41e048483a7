// The real pyright, found beside the client as the client finds it, in the prepared workspace.
#include "integration/language/language_fixture.hpp"

#include <set>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
using namespace std::chrono_literals;

// Only the executable path is pointed into the client folder; the other host hooks stay as the
// fixture sets them.
class Pyright : public LanguageFixture {
 protected:
  void adjust_host(lang::LanguageHost& host) override {
    host.executable_path = []() -> std::optional<std::filesystem::path> {
      return std::filesystem::path(VORLA_CLIENT_DIR) / "vorla-contest-engine";
    };
  }
};

TEST_F(Pyright, ReportsAPlantedErrorAndAnswersConfigurationRequests) {
  auto started = start(Id::Python, "python", "main.py");
  ASSERT_TRUE(started) << started.error().display();
  // Declaring configuration support lets pyright send workspace/configuration requests, which the
  // wait below has to answer.
  auto caps = json::parse(R"({"workspace":{"configuration":true},"textDocument":{"publishDiagnostics":{}}})");
  send_message(Id::Python, initialize_request(1, started->workspace_root, *caps));
  send_message(Id::Python, json::Value::object({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Value::object()}}));
  send_message(Id::Python, json::Value::object(
                               {{"jsonrpc", "2.0"},
                                {"method", "textDocument/didOpen"},
                                {"params", json::Value::object({{"textDocument", json::Value::object({{"uri", started->document_uri},
                                                                                                         {"languageId", "python"},
                                                                                                         {"version", 1},
                                                                                                         {"text", "x: int = 1\nprint(planted_error)\n"}})}})}}));
  // Each poll rescans every event received so far, so answered ids are remembered to keep any
  // request from being answered twice.
  std::set<std::string> answered;
  std::optional<json::Value> diagnostics;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : events("language_lsp_in")) {
      const auto& m = e.payload["message"];
      // Requests from the server (configuration, registrations) get an empty answer.
      if (m.contains("method") && m.contains("id")) {
        // The id is keyed by its JSON text, so a numeric 1 and a string "1" stay distinct.
        auto key = json::write_value(m["id"]);
        if (answered.insert(key).second) {
          json::Value result = nullptr;
          // A configuration answer needs one entry per requested item (two items give [null,
          // null]); every other server request is answered with a null result.
          if (m["method"] == "workspace/configuration")
            result = json::Value::array_t(m["params"]["items"].size(), nullptr);
          send_message(Id::Python, json::Value::object({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}));
        }
      }
      // An empty diagnostics list does not end the wait; only a publish carrying at least one
      // diagnostic does.
      if (m.value("method", "") == "textDocument/publishDiagnostics" && !m["params"]["diagnostics"].empty()) {
        diagnostics = m;
        return true;
      }
    }
    return false;
  }, 120s));
  // Reached only when the wait above returned true, and it returns true only after diagnostics was
  // set.
  auto all = json::write_value((*diagnostics)["params"]["diagnostics"]);
  EXPECT_NE(all.find("planted_error"), std::string::npos) << all;
}

// Killed and started again at once: each start gets a new pyright that answers, while the killed
// one's threads and heap may still be going.
TEST_F(Pyright, KilledAndStartedAgainAtOnceSixteenTimes) {
  auto started = start(Id::Python, "python", "main.py");
  ASSERT_TRUE(started) << started.error().display();
  // Sends initialize with the given id (default capabilities) and waits up to 120s for a result
  // with that id; used for the first start and for every restart below.
  auto initialized = [&](int id) {
    send_message(Id::Python, initialize_request(id, started->workspace_root));
    return eventually([&] {
      for (auto& e : events("language_lsp_in")) {
        const auto& m = e.payload["message"];
        if (m.contains("id") && m["id"] == id && m.contains("result")) return true;
      }
      return false;
    }, 120s);
  };
  ASSERT_TRUE(initialized(1000));
  kill_and_start_at_once(Id::Python, "python", "main.py", 16, initialized);
  // After sixteen kills only the last started pyright should remain a live child.
  EXPECT_TRUE(eventually([] { return live_children() == 1; }));
}

}  // namespace
}  // namespace vorla::test
