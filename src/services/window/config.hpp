#pragma once
// The client's windows: the base every window shares (hidden until its page shows it, no system
// frame, a shadow) and the login, setup and exam windows built on it.

#include <string>
#include <string_view>

#include "core/app.hpp"
#include "error/result.hpp"
#include "services/popup/window_base.hpp"

namespace vorla::services::window {

inline constexpr std::string_view CONFIG_LOG_TARGET = "vorla_contest_engine_lib::services::window::config";

inline constexpr std::string_view LOGIN_LABEL = "login";
inline constexpr std::string_view SETUP_LABEL = "setup";
inline constexpr std::string_view EXAM_LABEL = "exam";

core::WindowOptions login_window_options();
core::WindowOptions setup_window_options();
// "/exam/algorithm/0" for a code contest, else "/exam"; the fullscreen variant locks the window
// in front of everything on its monitor.
core::WindowOptions exam_window_options(bool code, bool fullscreen);

// The shell's failure (WindowShell) is returned unchanged; a label in use fails.
Result<void> create_login_window(const core::App& app);
Result<void> create_setup_window(const core::App& app);
Result<void> create_exam_window(const core::App& app, bool code, bool fullscreen);

// Destroys the window without a close request, if it exists; a failed request is dropped.
void close_window_by_label(const core::App& app, std::string_view label);

}  // namespace vorla::services::window
