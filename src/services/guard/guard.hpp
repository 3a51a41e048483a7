#pragma once
// The window and run-event guards: a locked exam window stays open and in front, the
// application does not exit while the exam window exists, a popup whose window goes away is
// resolved, the server time is synchronised again after a resume, and a second start of the
// program focuses the running instance. The shell calls these on the main thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/startup_hooks.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::services::guard {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib";

// The window is "exam", a candidate is signed in and that candidate's contest is fullscreen.
bool is_exam_locked(const core::App& app, std::string_view label);
// Popup windows are labelled "popup-<uuid>".
bool is_popup_label(std::string_view label);

void on_window_event(const core::App& app, shell::WindowEvent& event);
void on_run_event(const core::App& app, shell::RunEvent& event);
// Focuses the first window the shell lists; the second start's arguments are not used.
void on_second_instance(const core::App& app);

// Sets the three start-up hooks to the guards above.
void install_guard_hooks(core::StartupHooks& hooks);

}  // namespace vorla::services::guard
