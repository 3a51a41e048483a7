// Fuzz entry for the arguments of the page's command calls as the program's own registry decodes
// them: every service registers its real commands, and the call goes through the registry's
// checks and the decoding of each argument by its key (the real argument types, read by the
// strict reader from the parsed message). The first byte picks the command, the second the
// calling window; the rest is the argument object's text.
//
// The bodies of the task commands never run: the call's task waits behind a busy runtime that
// is then dropped, which answers the call as cancelled. So each input costs the same however
// the services would act on it, and what is fuzzed is what happens before a body runs.
//
// Every call is answered exactly once: a result (inline commands only), a ClientError, or one of
// the shell's plain-text refusals: "not found" for a name that is none, an invalid-arguments text
// naming one of the command's own keys, or the refusal of a path that the window was not handed.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "check.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "services/contest/exam_state.hpp"
#include "services/language/mod.hpp"
#include "services/popup/popup.hpp"
#include "services/session/wiring.hpp"
#include "services/window/window.hpp"
#include "support/fuzz_port.hpp"

using vorla::fuzz::check;
namespace core = vorla::core;
namespace json = vorla::json;
namespace runtime = vorla::runtime;
namespace services = vorla::services;

namespace {

constexpr std::string_view WINDOWS[] = {"exam", "setup", "login", "popup-1"};
// Granted as the file dialog would, to one window each.
constexpr std::string_view ANSWER_PATH = "/tmp/answer/solution.zip";
constexpr std::string_view DOCUMENT_PATH = "/tmp/answer/id.png";

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& c : core::command_table()) out.emplace_back(c.name);
  // Allowed to the exam window, answered by no command; and a name that is none at all.
  out.emplace_back("fetch_problem_list");
  out.emplace_back("submit_files");
  return out;
}

// Holds the runtime's only worker until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
};

bool is_refusal_text(const std::string& text, const core::CommandSpec* spec, std::string_view name) {
  if (text == core::not_found_text(name)) return true;
  if (!spec) return false;
  if (text == core::PATH_NOT_ALLOWED_TEXT) return true;
  for (auto key : spec->keys) {
    std::string prefix = core::invalid_args_text(key, name, "");
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> NAMES = names();
  static const bool quiet = [] {
    vorla::log::LogConfig config;
    config.to_stdout = false;
    config.level = vorla::log::Level::trace;
    return vorla::log::init(config);
  }();
  (void)quiet;
  if (size < 2) return 0;
  const std::string& name = NAMES[data[0] % NAMES.size()];
  std::string window(WINDOWS[data[1] % std::size(WINDOWS)]);
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The shell takes the arguments from the parsed message; a message that does not parse is
  // refused before any command.
  auto parsed = json::parse(text);
  if (!parsed) return 0;
  json::Value args = parsed->is_null() ? json::Value::object() : std::move(*parsed);

  std::vector<core::Reply> replies;
  std::mutex replies_mutex;
  {
    auto port = std::make_shared<vorla::fuzz::FuzzPort>();
    port->grant_file("exam", std::string(ANSWER_PATH));
    port->grant_file("setup", std::string(DOCUMENT_PATH));
    runtime::Runtime rt(runtime::RuntimeOptions{1});
    Gate gate;
    boost::asio::post(rt.io(), [&gate] { gate.wait(); });
    {
      core::App application(rt, port);
      auto& registry = core::commands(application);
      services::register_http_commands(registry);
      services::contest::register_exam_commands(application);
      services::popup::register_popup_commands(registry);
      services::window::register_window_commands(registry);
      services::language::register_language_commands(registry);
      registry.dispatch(application, core::CallContext{window}, name, args, [&](core::Reply r) {
        std::lock_guard lk(replies_mutex);
        replies.push_back(std::move(r));
      });
    }
    // The task of a call that passed waits behind the gate; stopping first means it never runs,
    // and the runtime's end drops it.
    rt.io().stop();
    gate.release();
    rt.shutdown();
  }

  std::lock_guard lk(replies_mutex);
  check(replies.size() == 1);
  const core::Reply& reply = replies.front();
  const core::CommandSpec* spec = core::find_command(name);
  auto value = json::parse(reply.json);
  check(value.has_value());
  if (reply.ok) {
    // Only an inline command answers within the call.
    check(spec && spec->mode == core::CommandMode::inline_call);
    return 0;
  }
  if (value->is_string()) {
    const auto& refusal = value->get_ref<const std::string&>();
    check(is_refusal_text(refusal, spec, name));
    bool path_command = name == "upload_certificate" || name == "submit_file";
    if (refusal == core::PATH_NOT_ALLOWED_TEXT) {
      check(path_command && args.is_object() && args.contains("path") && args["path"].is_string());
      const auto& path = args["path"].get_ref<const std::string&>();
      check(!((window == "exam" && path == ANSWER_PATH) || (window == "setup" && path == DOCUMENT_PATH)));
    }
    // A key is missing only when the object does not hold it (or holds null).
    for (auto key : spec ? spec->keys : std::span<const std::string_view>{}) {
      if (refusal == core::invalid_args_text(key, name, "missing required key " + std::string(key)))
        check(!args.is_object() || !args.contains(std::string(key)) || args[std::string(key)].is_null());
    }
    return 0;
  }
  // A body's failure, or a call cancelled with the runtime: the ClientError value.
  check(spec != nullptr);
  auto error = json::from_value<vorla::error::ClientError>(*value);
  check(error.has_value());
  return 0;
}
