#pragma once
// The application's window port over the window shell.

#include <memory>

#include "core/app.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::app {

// The shell must outlive the port.
std::shared_ptr<core::WindowPort> make_shell_port(shell::Shell& shell);

shell::WindowOptions to_shell_options(const core::WindowOptions& options);

}  // namespace vorla::app
