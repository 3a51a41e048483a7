#include "services/guard/guard.hpp"

#include "log/log.hpp"
#include "services/popup/popup.hpp"
#include "services/time/time.hpp"
#include "services/user/user.hpp"
#include "services/window/window.hpp"

namespace vorla::services::guard {

bool is_popup_label(std::string_view label) { return label.starts_with("popup"); }

bool is_exam_locked(const core::App& app, std::string_view label) {
  if (label != "exam") return false;
  auto user = user::current_user(app);
  return user && user->contest.fullscreen;
}

// Window requests here are best effort: their failures are dropped.
void on_window_event(const core::App& app, shell::WindowEvent& event) {
  const std::string& label = event.label;
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      if (is_popup_label(label)) {
        // The popup's page answers the request itself.
        log::debug(LOG_TARGET, "Popup window close requested: {}.", label);
      } else if (is_exam_locked(app, label)) {
        event.prevent_close();
        (void)app.windows().set_focus(label);
      }
      break;
    case shell::WindowEvent::Kind::Destroyed:
      // Never suspends: the main thread is held only for the popup lock.
      if (is_popup_label(label)) popup::resolve_destroyed_popup(app, label);
      break;
    case shell::WindowEvent::Kind::FocusChanged:
      if (!event.focused && is_exam_locked(app, label)) {
        (void)app.windows().show(label);
        (void)app.windows().set_focus(label);
      }
      break;
  }
}

void on_run_event(const core::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      // Nor while a survey's sign-out runs: closing the survey closes the last window.
      if (app.windows().exists("exam") || window::survey_sign_out_pending(app)) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::Resumed:
      // After a sleep the local clock may have drifted from the server's.
      app.spawn(time::refetch_time_on_resume(app)).detach();
      break;
    case shell::RunEvent::Kind::Ready:
    case shell::RunEvent::Kind::Exit:
      break;
  }
}

void on_second_instance(const core::App& app) {
  auto labels = app.windows().labels();
  if (!labels.empty()) (void)app.windows().set_focus(labels.front());
}

void install_guard_hooks(core::StartupHooks& hooks) {
  hooks.on_window_event = [](const core::App& app, shell::WindowEvent& event) { on_window_event(app, event); };
  hooks.on_run_event = [](const core::App& app, shell::RunEvent& event) { on_run_event(app, event); };
  hooks.on_second_instance = [](const core::App& app, const std::vector<std::string>&, const std::string&) {
    on_second_instance(app);
  };
}

}  // namespace vorla::services::guard
