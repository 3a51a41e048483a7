/*
 * Turns the shared base window into the fixed-size login, setup and exam windows, each under its
 * own label, and creates them through app.windows().create, whose result is passed back as is.
 * close_window_by_label is the matching teardown by label.
 */
#include "services/window/config.hpp"

#include "log/log.hpp"

namespace vorla::services::window {

core::WindowOptions login_window_options() {
  auto o = popup::build_base_window(std::string(LOGIN_LABEL), "/login");
  o.title = "Login Window";
  o.width = 360;
  o.height = 440;
  o.resizable = false;
  o.maximizable = false;
  o.centered = true;
  return o;
}

core::WindowOptions setup_window_options() {
  auto o = popup::build_base_window(std::string(SETUP_LABEL), "/setup");
  o.title = "Setup Window";
  o.width = 600;
  o.height = 540;
  o.resizable = false;
  o.maximizable = false;
  // The candidate cannot close the setup window; it goes when a transition or the sign-out
  // destroys it by label.
  o.closable = false;
  o.centered = true;
  return o;
}

core::WindowOptions exam_window_options(bool code, bool fullscreen) {
  auto o = popup::build_base_window(std::string(EXAM_LABEL), code ? "/exam/algorithm/0" : "/exam");
  o.title = "Exam Window";
  o.width = 1280;
  o.height = 800;
  // The minimum equals the opening size, so even the resizable, non-fullscreen exam window cannot
  // shrink below 1280 by 800.
  o.min_size = std::pair{1280.0, 800.0};
  o.closable = false;
  // Maximized and content protection apply to both variants; fullscreen only adds the locks below.
  o.maximized = true;
  o.content_protected = true;
  if (fullscreen) {
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.always_on_top = true;
    o.fullscreen = true;
  }
  return o;
}

Result<void> create_login_window(const core::App& app) {
  auto options = login_window_options();
  log::debug(CONFIG_LOG_TARGET, "Creating login window...");
  return app.windows().create(options);
}

Result<void> create_setup_window(const core::App& app) {
  auto options = setup_window_options();
  log::debug(CONFIG_LOG_TARGET, "Creating setup window...");
  return app.windows().create(options);
}

Result<void> create_exam_window(const core::App& app, bool code, bool fullscreen) {
  auto options = exam_window_options(code, fullscreen);
  log::debug(CONFIG_LOG_TARGET, "Creating exam window...");
  return app.windows().create(options);
}

void close_window_by_label(const core::App& app, std::string_view label) {
  // A missing label is a quiet no-op rather than a failed destroy.
  if (!app.windows().exists(label)) return;
  (void)app.windows().destroy(label);
}

}  // namespace vorla::services::window
