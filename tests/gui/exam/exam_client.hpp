/*
 * Builds a GtkShell and a core::App on a runtime of its own, and connects the shell's permission
 * check, command calls, window events and run events to the app. It then sets up HTTP, popup,
 * time, user, socket and exam state against a FakeContestServer, with the server's token already
 * in a memory store. Every page call goes through the app's command registry. Each reply is
 * forwarded to the page and also recorded under `mutex` as "<label> <command> ok|error <json>",
 * which reply_of reads back. Tests drive the app through run, which pumps the GTK loop until a
 * spawned task finishes. The destructor closes every window before it shuts the runtime down.
 */
#pragma once
// The program's wiring of the exam's modules in the real shell, for the exam window's desktop tests.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/guard/guard.hpp"
#include "services/live/init.hpp"
#include "services/popup/popup.hpp"
#include "services/session/wiring.hpp"
#include "services/time/time_state.hpp"
#include "services/user/user.hpp"
#include "services/window/window.hpp"
#include "support/fake_contest_server.hpp"
#include "support/gui_loop.hpp"

namespace vorla::test {

using namespace std::chrono_literals;

inline json::DateTime date_time(Clock::time_point t) {
  auto since = t.time_since_epoch();
  // Floors to whole seconds and keeps the rest as nanoseconds, so the remainder is never negative.
  // For example, 1.25s gives {1, 250000000} and -0.5s gives {-1, 500000000}.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return json::DateTime{secs.count(), static_cast<uint32_t>(std::chrono::nanoseconds(since - secs).count())};
}

// The modules that the exam and its end use, on a runtime of its own.
struct ExamClient {
  // `assets`: the pages the shell serves; `debounce`: how long answers wait before they are sent.
  ExamClient(FakeContestServer& server, const shell::AssetBundle& assets,
             std::chrono::steady_clock::duration debounce = std::chrono::minutes(10))
      : shell([&] {
          shell::GtkShellConfig config;
          config.assets = assets;
          return config;
        }()),
        app(runtime, app::make_shell_port(shell)) {
    shell.set_operation_checker(app::operation_permitted);
    shell.set_command_handler(
        [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
        [this](const std::string& label, const std::string& command, shell::Value args, shell::Reply reply) {
          // The reply callback captures copies of label, command and reply, because it may run
          // after this handler has returned.
          core::commands(app).dispatch(app, core::CallContext{label}, command, args, [this, label, command, reply](core::Reply r) {
            {
              std::lock_guard lock(mutex);
              replies.push_back(label + " " + command + " " + (r.ok ? "ok " : "error ") + r.json);
            }
            reply(shell::CommandReply::written(r.ok, std::move(r.json)));
          });
        });
    shell.set_window_event_handler([this](shell::WindowEvent& e) { services::guard::on_window_event(app, e); });
    shell.set_run_event_handler([this](shell::RunEvent& e) {
      services::guard::on_run_event(app, e);
      // An Exit run event stores its code, or -1 when it has none.
      if (e.kind == shell::RunEvent::Kind::Exit) {
        std::lock_guard lock(mutex);
        exit_code = e.code.value_or(-1);
      }
    });

    services::auth::HttpSettings http;
    http.base_url = server.base_url();
    http.store = store;
    http.release_checks = false;
    // HTTP goes to the fake server and reads its token from the shared memory store, with release
    // checks off.
    EXPECT_TRUE(services::auth::init_http(app, std::move(http)));
    token = server.issue_token();
    // The token is stored under the auth entry so that later requests find it. The exit test
    // expects the store to be empty afterwards.
    EXPECT_TRUE(store->write(services::auth::token_entry(), token));
    EXPECT_TRUE(services::popup::init_popup_state(app));
    app.manage(std::make_shared<services::time::TimeState>(
        services::time::TimeSync{services::time::monotonic_now(), date_time(server.now())}));
    app.manage(std::make_shared<services::user::UserState>());
    services::socket::SocketSettings settings;
    settings.ports.ask_give_up = [](const services::socket::GiveUpDialog&) { return true; };
    // The give-up dialog always answers yes and exit_process does nothing, so no dialog is shown
    // and the test process never ends.
    settings.ports.exit_process = [](int) {};
    EXPECT_TRUE(services::live::init_socket_state(app, std::move(settings)));
    // With the default debounce of ten minutes, answers stay queued until something else sends
    // them.
    EXPECT_TRUE(services::contest::init_exam_state(app, debounce));
    services::window::install_session_hooks(app);
    services::contest::register_exam_commands(app);
    // The screens ask for the candidate and the server time.
    services::register_http_commands(core::commands(app));
    services::popup::register_popup_commands(core::commands(app));
  }

  ~ExamClient() {
    for (const auto& label : shell.window_labels()) (void)shell.destroy(label);
    pump_until([&] { return shell.window_labels().empty(); }, 30s);
    // The runtime is shut down only after every window is gone.
    runtime.shutdown();
  }

  // Runs a task of the application while the main loop turns.
  template <class T>
  T run(runtime::awaitable<T> task) {
    auto handle = app.spawn(std::move(task));
    EXPECT_TRUE(pump_until([&] { return handle.is_finished(); }));
    // The task is expected to have produced a result. For void tasks nothing is returned.
    auto r = handle.blocking_join();
    EXPECT_TRUE(r.has_value());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  bool page_ready(const std::string& label) {
    auto r = shell.evaluate(label, "!!(window.__test && window.__test.ready)");
    return r && *r == true;
  }
  // Starts a call from the page; its reply is recorded when it comes.
  void invoke(const std::string& label, const std::string& command, const std::string& args = "{}") {
    // `command` and `args` are spliced into the script as they are. `args` is a JavaScript
    // expression such as an object literal, not necessarily JSON.
    ASSERT_TRUE(shell.evaluate(label, "window.__VORLA__.invoke('" + command + "', " + args + "); true"));
  }
  std::optional<std::string> reply_of(const std::string& label, const std::string& command) {
    std::lock_guard lock(mutex);
    for (const auto& r : replies)
      if (r.starts_with(label + " " + command + " ")) return r.substr(label.size() + command.size() + 2);
    return std::nullopt;
  }
  std::optional<std::string> popup_label() {
    for (const auto& label : shell.window_labels())
      if (label.starts_with("popup-")) return label;
    return std::nullopt;
  }

  shell::GtkShell shell;
  // Declared before `app`, so the runtime is already built when app's initializer is given it.
  runtime::Runtime runtime{runtime::RuntimeOptions{4}};
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  core::App app;
  std::string token;
  // Guards `replies` and `exit_code`, which are written from the reply and run-event handlers.
  std::mutex mutex;
  std::vector<std::string> replies;
  std::optional<int> exit_code;
};

}  // namespace vorla::test
