/*
 * Builds the program's start-up hooks and hands them to app::run. install_modules fills each setup
 * step of the plan with its module's body, some through the module's own install functions, and
 * then registers the modules's commands. The guard module adds its hooks to the same object.
 * Dialogs and exit reach the modules only as lambdas that hold the shell by reference.
 */
#include "core/commands.hpp"
#include "app/startup.hpp"
#include "platform/shell/shell.hpp"
#include "platform/system/system.hpp"
#include "services/contest/exam_state.hpp"
#include "services/guard/guard.hpp"
#include "services/language/mod.hpp"
#include "services/live/init.hpp"
#include "services/monitor/monitor.hpp"
#include "services/popup/popup.hpp"
#include "services/session/wiring.hpp"
#include "services/socket/socket.hpp"
#include "services/time/time.hpp"
#include "services/upload/upload_state.hpp"
#include "services/window/window.hpp"

namespace {

using namespace vorla;

// A two-button question, answered synchronously: true for the confirming button.
template <class Texts>
bool ask(shell::Shell& shell, const Texts& d, std::optional<std::string> parent, shell::MessageDialog::Kind kind) {
  // The texts' retry label goes on the confirming button and the quit label on the cancelling one,
  // so true means retry. Any texts type with title, message, retry_label and quit_label fits.
  shell::MessageDialog dialog;
  dialog.parent = std::move(parent);
  dialog.title = d.title;
  dialog.message = d.message;
  dialog.kind = kind;
  dialog.ok_label = d.retry_label;
  dialog.cancel_label = d.quit_label;
  return shell.message_dialog(dialog);
}

// The modules of this program: their setup steps in order and their commands.
void install_modules(const core::App& app, shell::Shell& shell, core::SetupPlan& plan) {
  // The time-sync failure dialog has no parent window and shows as an error. Both lambdas capture
  // the shell by reference, so the shell must outlive every step that calls them.
  auto ask_retry = [&shell](const services::time::ConnectFailureDialog& d) {
    return ask(shell, d, std::nullopt, shell::MessageDialog::Kind::Error);
  };
  auto exit_now = [&shell](int code) { shell.exit_now(code); };
  services::install_http_setup_steps(plan, ask_retry, exit_now);
  services::language::install_language_setup_steps(plan, services::language::default_language_host(system::data_dir));
  plan.install(core::SetupStep::popup_state, [](const core::App& a) { return services::popup::init_popup_state(a); });

  // The socket state is created first, and the kick ports are set only after it succeeds. A failed
  // init returns its error before any port is wired.
  plan.install(core::SetupStep::init_socket_state, [&shell](const core::App& a) {
    services::socket::SocketSettings settings;
    settings.ports.ask_give_up = [&shell](const services::socket::GiveUpDialog& d) {
      return ask(shell, d, d.parent, shell::MessageDialog::Kind::Info);
    };
    // Requests an orderly exit and then exits at once with the same code.
    settings.ports.exit_process = [&shell](int code) {
      shell.request_exit(code);
      shell.exit_now(code);
    };
    auto initialised = services::live::init_socket_state(a, std::move(settings));
    if (!initialised) return initialised;
    // What a removal by the server does to the windows, the monitor and the clipboard.
    services::socket::KickPorts kick;
    kick.halt_transitions = [](core::App app) { services::window::halt_transitions(app); };
    kick.stop_display_monitor = services::monitor::stop_display_monitor_task;
    kick.clear_clipboard = [](const core::App& app) { return app.windows().clear_clipboard(); };
    kick.open_kick_popup = services::window::kick_popup_port();
    services::socket::set_kick_ports(a, std::move(kick));
    return initialised;
  });
  plan.install(core::SetupStep::upload_state, [](const core::App& a) { return services::upload::init_upload_state(a); });
  plan.install(core::SetupStep::exam_state, [](const core::App& a) { return services::contest::init_exam_state(a); });
  services::window::install_window_setup_step(plan);
  plan.install(core::SetupStep::start_monitors, [](const core::App& a) {
    services::monitor::MonitorSettings settings;
    settings.foreground_process_path = [] { return system::foreground_process_path(); };
    return services::monitor::start_monitors(a, std::move(settings));
  });

  // Commands are registered after every step is installed. Exam commands take the app itself,
  // while the others take its command table.
  services::window::install_session_hooks(app);
  services::register_http_commands(core::commands(app));
  services::contest::register_exam_commands(app);
  services::popup::register_popup_commands(core::commands(app));
  services::window::register_window_commands(core::commands(app));
  services::language::register_language_commands(core::commands(app));
}

}  // namespace

int main(int argc, char** argv) {
  core::StartupHooks hooks;
  hooks.install_modules = install_modules;
  // Runs after install_modules is set, on the same hooks object that app::run then takes over.
  services::guard::install_guard_hooks(hooks);
  return app::run(argc, argv, std::move(hooks));
}
