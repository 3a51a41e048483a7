#pragma once
// Process start-up: the shell with its plugins in a fixed order, the hooks the rest of the
// application plugs in, and the hand-over of the main thread to the event loop.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::app {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib";

struct StartupHooks {
  // The setup hook runs once on the main thread when the loop is ready, before any window
  // exists; a failing step stops the process with "Failed to setup app: " and the error.
  // Here the program's modules install their steps and register their commands first; they
  // reach dialogs and immediate exit through the shell.
  std::function<void(const App&, shell::Shell&, SetupPlan&)> install_modules;
  std::function<void(const App&, shell::WindowEvent&)> on_window_event;
  std::function<void(const App&, shell::RunEvent&)> on_run_event;
  std::function<void(const App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
};

// The names of the plugin steps, in the order they are applied.
std::vector<std::string_view> plugin_order();

// Starts the application and runs it until it exits; returns the exit code. A second start
// while an instance runs hands its arguments over and returns 0 at once.
int run(int argc, char** argv, StartupHooks hooks);

}  // namespace vorla::app
