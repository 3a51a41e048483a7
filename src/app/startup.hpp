#pragma once
// Process start-up: the shell with its plugins in a fixed order, the hooks the rest of the
// application plugs in (core/startup_hooks.hpp), and the hand-over of the main thread to the event loop.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/startup_hooks.hpp"

namespace vorla::app {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib";

using core::StartupHooks;

// The names of the plugin steps, in the order they are applied.
std::vector<std::string_view> plugin_order();

// Starts the application and runs it until it exits; returns the exit code. A second start
// while an instance runs hands its arguments over and returns 0 at once.
int run(int argc, char** argv, StartupHooks hooks);

}  // namespace vorla::app
