#pragma once
// The hooks the rest of the application plugs into start-up (src/app/startup.hpp runs them).

#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/setup.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::core {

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

}  // namespace vorla::core
