// The exit from the exam through the real shell: the exam page calls "exit_contest" over the
// bridge; the exam window closes under the call, the survey popup opens, and closing the survey
// ends the session on the server and lets the application exit with code 0.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/guard/guard.hpp"
#include "services/popup/popup.hpp"
#include "services/socket/init.hpp"
#include "services/time/time_state.hpp"
#include "services/user/user.hpp"
#include "services/window/window.hpp"
#include "support/fake_contest_server.hpp"
#include "support/gui_loop.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
}  // namespace vorla::shell

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace services = vorla::services;

json::DateTime date_time(Clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return json::DateTime{secs.count(), static_cast<uint32_t>(std::chrono::nanoseconds(since - secs).count())};
}

// The program's wiring of the modules that the exam and its end use, on a runtime of its own.
struct ExamClient {
  explicit ExamClient(FakeContestServer& server)
      : shell([] {
          shell::GtkShellConfig config;
          config.assets = shell::test_assets();
          return config;
        }()),
        app(runtime, app::make_shell_port(shell)) {
    shell.set_operation_checker(app::operation_permitted);
    shell.set_command_handler(
        [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
        [this](const std::string& label, const std::string& command, shell::Value args, shell::Reply reply) {
          app::commands(app).dispatch(app, app::CallContext{label}, command, args, [this, label, command, reply](app::Reply r) {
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
      if (e.kind == shell::RunEvent::Kind::Exit) {
        std::lock_guard lock(mutex);
        exit_code = e.code.value_or(-1);
      }
    });

    services::auth::HttpSettings http;
    http.base_url = server.base_url();
    http.store = store;
    http.release_checks = false;
    EXPECT_TRUE(services::auth::init_http(app, std::move(http)));
    token = server.issue_token();
    EXPECT_TRUE(store->write(services::auth::token_entry(), token));
    EXPECT_TRUE(services::popup::init_popup_state(app));
    app.manage(std::make_shared<services::time::TimeState>(
        services::time::TimeSync{services::time::monotonic_now(), date_time(server.now())}));
    app.manage(std::make_shared<services::user::UserState>());
    services::socket::SocketSettings settings;
    settings.ports.ask_give_up = [](const services::socket::GiveUpDialog&) { return true; };
    settings.ports.exit_process = [](int) {};
    EXPECT_TRUE(services::socket::init_socket_state(app, std::move(settings)));
    // Answers stay queued until something sends them.
    EXPECT_TRUE(services::contest::init_exam_state(app, 10min));
    services::window::install_session_hooks(app);
    services::contest::register_exam_commands(app);
    services::popup::register_popup_commands(app::commands(app));
  }

  ~ExamClient() {
    for (const auto& label : shell.window_labels()) (void)shell.destroy(label);
    pump_until([&] { return shell.window_labels().empty(); }, 30s);
    runtime.shutdown();
  }

  // Runs a task of the application while the main loop turns.
  template <class T>
  T run(runtime::awaitable<T> task) {
    auto handle = app.spawn(std::move(task));
    EXPECT_TRUE(pump_until([&] { return handle.is_finished(); }));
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
  runtime::Runtime runtime{runtime::RuntimeOptions{4}};
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  app::App app;
  std::string token;
  std::mutex mutex;
  std::vector<std::string> replies;
  std::optional<int> exit_code;
};

TEST(ExamExitGui, ExitClosesTheExamOpensTheSurveyAndClosingItEndsTheSessionAndTheApplication) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  FakeContestServer::Options options;
  options.push_lists_on_connect = false;
  FakeContestServer server(options);  // the contest started ten minutes ago
  ExamClient c(server);

  auto user = c.run(services::user::refresh_user(c.app));
  ASSERT_TRUE(user) << user.error().display();
  auto opened = c.run(services::window::create_initial_window(c.app));
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_TRUE(c.shell.window_exists("exam"));
  ASSERT_TRUE(pump_until([&] { return c.page_ready("exam"); })) << "the exam page never came up";

  // An answer from the page, still queued when the candidate leaves.
  c.invoke("exam", "submit_choice", "{problemId: 'p-choice', choice: 2}");
  ASSERT_TRUE(pump_until([&] { return c.reply_of("exam", "submit_choice").has_value(); }));
  EXPECT_EQ(*c.reply_of("exam", "submit_choice"), "ok null");

  // The call's own window goes while it runs; the reply still comes, to nobody.
  c.invoke("exam", "exit_contest");
  ASSERT_TRUE(pump_until([&] { return c.reply_of("exam", "exit_contest").has_value(); }));
  EXPECT_EQ(*c.reply_of("exam", "exit_contest"), "ok null");
  EXPECT_FALSE(c.shell.window_exists("exam"));
  auto survey = c.popup_label();
  ASSERT_TRUE(survey);
  std::vector<std::string> types;
  for (const auto& frame : server.frames()) types.push_back(frame.type());
  EXPECT_EQ(types, (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_TRUE(c.store->snapshot().empty());
  EXPECT_FALSE(c.exit_code.has_value());
  // The shell answered a page that is gone and goes on.
  ASSERT_TRUE(pump_until([&] { return c.page_ready(*survey); })) << "the survey page never came up";

  c.invoke(*survey, "close_popup", "{resolved: true}");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(c.mutex);
    return c.exit_code.has_value();
  })) << "the application never exited";
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_TRUE(c.shell.window_labels().empty());
  // The session was ended with the token that the exit took out of the store.
  std::size_t sign_outs = 0;
  for (const auto& r : server.requests())
    if (r.method == "DELETE" && r.path == "/api/session") {
      ++sign_outs;
      EXPECT_EQ(r.header("authorization"), "Bearer " + c.token);
    }
  EXPECT_EQ(sign_outs, 1u);
  // The server no longer accepts it.
  EXPECT_TRUE(c.store->write(services::auth::token_entry(), c.token));
  auto refetched = c.run(services::user::refresh_user(c.app));
  EXPECT_FALSE(refetched);
  EXPECT_TRUE(c.store->remove(services::auth::token_entry()));
}

}  // namespace
}  // namespace vorla::test
