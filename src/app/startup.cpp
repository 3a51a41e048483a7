#include "app/startup.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/commands.hpp"
#include "app/permissions.hpp"
#include "core/setup.hpp"
#include "app/shell_port.hpp"
#include "log/log.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/fonts.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/gtk/resume.hpp"
#include "platform/shell/gtk/single_instance.hpp"
#include "platform/system/system.hpp"

namespace vorla::shell {
// The interface's files, packed at build time.
const AssetBundle& ui_assets();
}  // namespace vorla::shell

namespace vorla::app {
namespace {

constexpr std::string_view LOG_NAME = "vorla-contest-engine";

struct Plugin {
  std::string_view name;
  std::function<bool()> apply;  // false: the process ends (code in `exit_code`)
};

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

std::vector<std::string_view> plugin_order() {
  return {"fs", "clipboard", "guard", "single-instance", "log", "dialog", "store", "opener", "os"};
}

int run(int argc, char** argv, StartupHooks hooks) {
  const auto started = std::chrono::steady_clock::now();
  // The steps on the way to the first window, at debug level: where start-up spends its time.
  auto reached = [started](std::string_view step) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::debug(LOG_TARGET, "start-up: {} at {} ms", step, ms.count());
  };
  runtime::main_thread_init();
  std::vector<std::string> args(argv, argv + argc);

  // Step 1: the builder's configuration; the plugins fill in the rest.
  shell::GtkShellConfig config;
  config.started = started;
  config.assets = shell::ui_assets();
  config.argv = args;
  config.automation = shell::automation_wanted(args, shell::AUTOMATION_BUILD);
  std::unique_ptr<shell::InstanceListener> instance;
  std::shared_ptr<shell::KeyValueStore> store;
  int exit_code = 0;

  const Plugin plugins[] = {
      // Pages reach local files only through grants made by the dialog or a drop.
      {"fs", [] { return true; }},
      {"clipboard", [] { return true; }},
      // The key and context-menu guard is injected into every page by the shell.
      {"guard", [] { return true; }},
      {"single-instance",
       [&] {
         auto claimed = shell::claim_instance(shell::default_instance_address(), args, current_dir());
         if (!claimed) {
           // Without the lock a second client could run beside this one. The log is not open yet.
           std::fprintf(stderr, "error while running the application: cannot claim the single-instance lock (%s)\n",
                        claimed.error().display().c_str());
           exit_code = 1;
           return false;
         }
         if (std::holds_alternative<bool>(*claimed)) {
           exit_code = 0;
           return false;
         }
         instance = std::move(std::get<std::unique_ptr<shell::InstanceListener>>(*claimed));
         return true;
       }},
      {"log",
       [] {
         log::LogConfig cfg;
         // Every level is recorded.
         cfg.level = log::Level::trace;
         cfg.dir = system::log_dir();
         cfg.name = std::string(LOG_NAME);
         log::init(cfg);
         return true;
       }},
      {"dialog", [] { return true; }},
      {"store",
       [&] {
         store = std::make_shared<shell::KeyValueStore>(system::store_file());
         return true;
       }},
      {"opener", [] { return true; }},
      {"os", [] { return true; }},
  };
  for (const auto& plugin : plugins) {
    if (!plugin.apply()) return exit_code;
    log::debug(LOG_TARGET, "plugin {} ready", plugin.name);
  }
  reached("plugins ready");

  // Build. The dialogs' font comes first: GTK reads the font set once.
  shell::register_bundled_fonts(config.assets);
  reached("fonts registered");
  if (!shell::init_gtk(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }
  reached("display opened");
  // Tasks on the shared runtime (monitors, timers, the live connection) reach the shell through
  // the application handle until the process ends. The runtime is never stopped, so the shell is
  // never destroyed either: it stays reachable from here to the end of the process.
  static shell::GtkShell* const shell_instance = new shell::GtkShell(std::move(config));
  shell::GtkShell& shell = *shell_instance;
  reached("web context ready");
  core::App app(runtime::Runtime::global(), make_shell_port(shell));
  reached("application handle built");
  shell.set_store(store);
  shell.set_operation_checker(
      [](std::string_view label, std::string_view operation) { return operation_permitted(label, operation); });
  shell.set_command_handler(
      [](std::string_view label, std::string_view command) { return permitted(label, command); },
      [app](const std::string& label, const std::string& command, shell::Value args, shell::Reply reply) {
        core::commands(app).dispatch(app, core::CallContext{label}, command, args, [reply = std::move(reply)](core::Reply r) {
          reply(shell::CommandReply::written(r.ok, std::move(r.json)));
        });
      });
  shell.set_window_event_handler([app, h = hooks.on_window_event](shell::WindowEvent& e) {
    if (h) h(app, e);
  });
  shell.set_run_event_handler([app, h = hooks.on_run_event](shell::RunEvent& e) {
    if (h) h(app, e);
  });
  shell.set_second_instance_handler([app, h = hooks.on_second_instance](const std::vector<std::string>& a,
                                                                        const std::string& cwd) {
    if (h) h(app, a, cwd);
  });
  reached("handlers set");
  if (instance)
    instance->start([&shell](std::vector<std::string> a, std::string cwd) { shell.notify_second_instance(a, cwd); });
  auto resume = shell::watch_resume([&shell] { shell.notify_resumed(); });
  reached("shell built");

  // Run.
  return shell.run([&] {
    reached("event loop ready");
    core::SetupPlan plan;
    if (hooks.install_modules) hooks.install_modules(app, shell, plan);
    auto result = core::setup_app(app, plan);
    if (!result) {
      std::string text = core::setup_failure_text(result.error());
      log::error(LOG_TARGET, "{}", text);
      std::fprintf(stderr, "%s\n", text.c_str());
      shell.exit_now(1);
    }
  });
}

}  // namespace vorla::app
