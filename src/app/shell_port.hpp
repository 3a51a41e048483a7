#pragma once
// The application's window port over the window shell.

#include <memory>

#include "app/app.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::app {

// The shell must outlive the port.
std::shared_ptr<WindowPort> make_shell_port(shell::Shell& shell);

shell::WindowOptions to_shell_options(const WindowOptions& options);

}  // namespace vorla::app
