// The guards in the real shell under a window manager: a locked exam window refuses the
// window manager's close and takes the focus back; a popup page answers a close request with
// "close_popup" false, its waiter gets false and the window goes.

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "log/log.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "services/guard/guard.hpp"
#include "services/popup/popup.hpp"
#include "services/user/user.hpp"
#include "support/gui_loop.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
const AssetBundle& ui_assets();
}  // namespace vorla::shell

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace guard = services::guard;
namespace popup = services::popup;

// The program's wiring of a shell: permission check, command registry and the guards.
struct GuardedShell {
  explicit GuardedShell(const shell::AssetBundle& assets)
      : shell([&] {
          shell::GtkShellConfig config;
          config.assets = assets;
          return config;
        }()),
        app(runtime::Runtime::global(), app::make_shell_port(shell)) {
    shell.set_command_handler(
        [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
        [this, a = app](const std::string& label, const std::string& command, shell::Value args, shell::Reply reply) {
          {
            std::lock_guard lock(calls_mutex);
            calls.push_back(label + " " + command + " " + args.dump());
          }
          core::commands(a).dispatch(a, core::CallContext{label}, command, args, [reply](core::Reply r) {
            reply(shell::CommandReply::written(r.ok, std::move(r.json)));
          });
        });
    shell.set_window_event_handler([a = app](shell::WindowEvent& e) { guard::on_window_event(a, e); });
  }
  ~GuardedShell() {
    for (const auto& label : shell.window_labels()) (void)shell.destroy(label);
    pump_until([&] { return shell.window_labels().empty(); }, 30s);
  }

  bool focused(const std::string& label) {
    auto state = shell.window_state(label);
    return state && state->focused;
  }

  std::vector<std::string> called() {
    std::lock_guard lock(calls_mutex);
    return calls;
  }

  std::mutex calls_mutex;
  std::vector<std::string> calls;  // "<window> <command> <arguments>"
  shell::GtkShell shell;
  core::App app;
};

shell::WindowOptions test_window(std::string label, std::string route) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.route = std::move(route);
  o.title = "Guard " + o.label;
  o.inner_size = shell::Size{480, 360};
  o.visible = false;  // the test page shows and focuses itself
  return o;
}

TEST(GuardGui, LockedExamRefusesCloseAndTakesTheFocusBack) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  GuardedShell g(shell::test_assets());
  auto users = std::make_shared<services::user::UserState>();
  models::User candidate;
  candidate.id = "u1";
  candidate.verified = true;
  candidate.contest.fullscreen = true;
  users->user = candidate;
  g.app.manage(users);

  ASSERT_TRUE(g.shell.create_window(test_window("other", "/setup")));
  ASSERT_TRUE(pump_until([&] { return g.focused("other"); }));
  ASSERT_TRUE(g.shell.create_window(test_window("exam", "/exam")));
  ASSERT_TRUE(pump_until([&] { return g.focused("exam"); }));
  auto exam = g.shell.x11_window("exam");
  auto other = g.shell.x11_window("other");
  ASSERT_TRUE(exam && other);

  // The window manager's close (Alt+F4 in openbox): refused, and the exam keeps the focus.
  shell_output("xdotool windowactivate --sync " + std::to_string(*exam) + " key --clearmodifiers alt+F4");
  pump_until([&] { return false; }, 2s);  // let the request and any queued destroy run
  EXPECT_TRUE(g.shell.window_exists("exam"));
  EXPECT_TRUE(pump_until([&] { return g.focused("exam"); }));

  // Another window is activated: the exam window comes back to the front with the focus.
  shell_output("timeout 20 xdotool windowactivate " + std::to_string(*other));
  EXPECT_TRUE(pump_until([&] {
    return g.focused("exam") && shell_output("xdotool getactivewindow") == std::to_string(*exam);
  }));

  // The candidate record goes: nothing is guarded any more.
  {
    std::lock_guard lock(users->mutex);
    users->user.reset();
  }
  shell_output("timeout 20 xdotool windowactivate --sync " + std::to_string(*exam) + " key --clearmodifiers alt+F4");
  EXPECT_TRUE(pump_until([&] { return !g.shell.window_exists("exam"); }));
}

TEST(GuardGui, PopupPageAnswersACloseRequestWithFalse) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  // Without ui/dist at configure time the build packs the shell's own test pages instead.
  if (shell::find_asset(shell::ui_assets(), "/app.js")) GTEST_SKIP() << "the interface was not built before configuring";
  log::Capture capture(log::Level::debug);
  GuardedShell g(shell::ui_assets());
  ASSERT_TRUE(popup::init_popup_state(g.app));
  popup::register_popup_commands(core::commands(g.app));

  auto opened = popup::open_popup(popup::PopupRequest{g.app, std::nullopt, {}, popup::PopupKind::monitor});
  ASSERT_TRUE(opened) << opened.error().display();
  auto label = opened->label;
  ASSERT_TRUE(pump_until([&] {
    auto r = g.shell.evaluate(label, "!!document.querySelector('[data-testid=popup-title]')");
    return r && *r == true;
  })) << "the popup page never rendered";
  // Shown from here: this test is about the close path, not about how the page shows itself.
  ASSERT_TRUE(g.shell.show(label));
  ASSERT_TRUE(pump_until([&] {
    auto state = g.shell.window_state(label);
    return state && state->visible;
  }));
  auto xid = g.shell.x11_window(label);
  ASSERT_TRUE(xid);

  // The page sets its title after it has taken over close requests: wait for the title.
  auto title = g.shell.evaluate(label, "document.querySelector('[data-testid=popup-title]').textContent");
  ASSERT_TRUE(title && title->is_string() && !title->get<std::string>().empty());
  const std::string wanted = title->get<std::string>();
  auto next_look = std::chrono::steady_clock::now();
  std::string seen;
  ASSERT_TRUE(pump_until([&] {
    if (std::chrono::steady_clock::now() < next_look) return false;
    next_look = std::chrono::steady_clock::now() + 200ms;
    seen = shell_output("xdotool getwindowname " + std::to_string(*xid));
    return seen == wanted;
  })) << seen;

  auto waiter = g.app.spawn(popup::wait_popup(std::move(*opened)));
  shell_output("timeout 20 xdotool windowactivate --sync " + std::to_string(*xid) + " key --clearmodifiers alt+F4");
  ASSERT_TRUE(pump_until([&] { return waiter.is_finished() && !g.shell.window_exists(label); }));
  EXPECT_EQ(waiter.blocking_join().value_or(true), false);
  EXPECT_TRUE(capture.contains("Popup window close requested: " + label + "."));
  EXPECT_EQ(g.called(), std::vector<std::string>{label + R"( close_popup {"resolved":false})"});
  // The page's answer resolved it; the window's destruction found nothing left.
  EXPECT_TRUE(pump_until([&] { return capture.count("Popup " + label + " was already resolved or missing.") == 1; }, 10s))
      << [&] {
           std::string all;
           for (const auto& r : capture.records()) all += r.target + ": " + r.text + "\n";
           return all;
         }();
}

}  // namespace
}  // namespace vorla::test
