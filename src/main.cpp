#include "app/commands.hpp"
#include "app/startup.hpp"
#include "platform/shell/shell.hpp"
#include "services/auth/wiring.hpp"
#include "services/contest/exam_state.hpp"
#include "services/socket/socket.hpp"
#include "services/time/time.hpp"
#include "services/upload/upload_state.hpp"

namespace {

using namespace vorla;

// A two-button question, answered synchronously: true for the confirming button.
template <class Texts>
bool ask(shell::Shell& shell, const Texts& d, std::optional<std::string> parent, shell::MessageDialog::Kind kind) {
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
void install_modules(const app::App& app, shell::Shell& shell, app::SetupPlan& plan) {
  auto ask_retry = [&shell](const services::time::ConnectFailureDialog& d) {
    return ask(shell, d, std::nullopt, shell::MessageDialog::Kind::Error);
  };
  auto exit_now = [&shell](int code) { shell.exit_now(code); };
  services::install_http_setup_steps(plan, ask_retry, exit_now);

  plan.install(app::SetupStep::init_socket_state, [&shell](const app::App& a) {
    services::socket::SocketSettings settings;
    settings.ports.ask_give_up = [&shell](const services::socket::GiveUpDialog& d) {
      return ask(shell, d, d.parent, shell::MessageDialog::Kind::Info);
    };
    settings.ports.exit_process = [&shell](int code) {
      shell.request_exit(code);
      shell.exit_now(code);
    };
    return services::socket::init_socket_state(a, std::move(settings));
  });
  plan.install(app::SetupStep::upload_state, [](const app::App& a) { return services::upload::init_upload_state(a); });
  plan.install(app::SetupStep::exam_state, [](const app::App& a) { return services::contest::init_exam_state(a); });

  services::register_http_commands(app::commands(app));
  services::contest::register_exam_commands(app);
}

}  // namespace

int main(int argc, char** argv) {
  auto hooks = app::default_hooks();
  hooks.install_modules = install_modules;
  auto guard = hooks.on_run_event;
  hooks.on_run_event = [guard](const app::App& a, shell::RunEvent& event) {
    if (guard) guard(a, event);
    // After a sleep the local clock may have drifted from the server's.
    if (event.kind == shell::RunEvent::Kind::Resumed) a.spawn(services::time::refetch_time_on_resume(a)).detach();
  };
  return app::run(argc, argv, std::move(hooks));
}
// Sanitizer builds: memory the desktop libraries keep for the life of the process is theirs,
// not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libgobject-2.0.so\n";
}
