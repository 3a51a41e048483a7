// Fuzz entry for the page's "language_lsp_out" event, the editor's messages to a language server,
// as the native side takes it from the bridge: the payload's text is read, and a message that
// reads goes to its server's queue. No server runs here, so a message that was taken ends in
// that server's send error; one that was not ends in the parse error. The first byte picks the
// sending window: only the exam window's messages are taken, the others leave no trace.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/app.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "services/language/mod.hpp"
#include "services/language/types.hpp"
#include "support/fuzz_port.hpp"

using vorla::fuzz::check;
namespace core = vorla::core;
namespace json = vorla::json;
namespace language = vorla::services::language;
namespace runtime = vorla::runtime;

namespace {

constexpr std::string_view WINDOWS[] = {"exam", "setup", "popup-1"};

struct World {
  runtime::Runtime rt{runtime::RuntimeOptions{2}};
  std::shared_ptr<vorla::fuzz::FuzzPort> port = std::make_shared<vorla::fuzz::FuzzPort>();
  core::App app{rt, port};
  World() {
    vorla::log::LogConfig quiet;
    quiet.to_stdout = false;
    quiet.level = vorla::log::Level::trace;
    vorla::log::init(quiet);
    port->keep_all("language_error");
    // A host without servers: nothing is ever started.
    language::LanguageHost host;
    host.data_base = []() -> vorla::Result<std::filesystem::path> { return std::filesystem::path("/nonexistent"); };
    host.resource_dir = []() -> vorla::Result<std::filesystem::path> { return std::filesystem::path("/nonexistent"); };
    host.executable_path = [] { return std::optional<std::filesystem::path>(); };
    host.env = [](std::string_view) { return std::optional<std::string>(); };
    check(language::init_language_state(app, std::move(host)).has_value());
    check(language::listen_language_lsp_out(app).has_value());
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& w = world();
  std::string label(WINDOWS[data[0] % std::size(WINDOWS)]);
  std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  w.port->clear();
  // As the window shell hands it over: the page's payload, written again as JSON text.
  auto parsed = json::parse(payload);
  if (!parsed) return 0;
  w.port->deliver("language_lsp_out", label, json::write_value(*parsed));

  if (label != "exam") {
    check(w.port->all("language_error").empty());
    return 0;
  }
  // Taken or not, exactly one error tells the page (the send runs on the runtime).
  while (w.port->all("language_error").empty()) std::this_thread::yield();
  auto errors = w.port->all("language_error");
  check(errors.size() == 1);
  auto error = json::read<language::LanguageErrorPayload>(errors.front());
  check(error.has_value());
  if (error->kind == "bridge_parse") {
    check(!error->server_id.has_value());
  } else {
    check(error->kind == "bridge_send" && error->server_id.has_value());
  }
  return 0;
}
