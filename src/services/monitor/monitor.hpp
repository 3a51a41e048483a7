#pragma once
// Supervision of the candidate's machine for the life of the process: a second display ends
// every window with a warning popup, and the program in focus during the exam is reported to
// the contest server whenever it changes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "error/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::monitor {

inline constexpr std::string_view PROCESS_LOG_TARGET = "vorla_contest_engine_lib::services::monitor::process";
inline constexpr std::string_view DISPLAY_LOG_TARGET = "vorla_contest_engine_lib::services::monitor::display";

// The pause after each check.
inline constexpr std::chrono::seconds DISPLAY_CHECK_INTERVAL{1};
inline constexpr std::chrono::seconds PROCESS_CHECK_INTERVAL{1};

struct MonitorSettings {
  runtime::Duration display_interval = DISPLAY_CHECK_INTERVAL;
  runtime::Duration process_interval = PROCESS_CHECK_INTERVAL;
  // Full path of the program that owns the focused window, or none. Called on the blocking
  // pool; unset reports nothing.
  std::function<std::optional<std::string>()> foreground_process_path;
};

// The two monitor tasks' handles, each slot behind its own lock.
struct MonitorState {
  explicit MonitorState(MonitorSettings s) : settings(std::move(s)) {}

  std::mutex display_mutex;
  std::optional<runtime::JoinHandle<void>> display_monitor;

  std::mutex process_mutex;
  std::optional<runtime::JoinHandle<void>> process_monitor;

  const MonitorSettings settings;  // fixed at creation
};

std::shared_ptr<MonitorState> monitor_state(const core::App& app);

// The last setup step: registers MonitorState (the first registered one stays) and starts both
// monitors, aborting any task found in a slot. Always succeeds.
Result<void> start_monitors(const core::App& app, MonitorSettings settings = {});

// Aborts the display monitor for good (a removal by the server). Nothing to stop is success.
Result<void> stop_display_monitor(const core::App& app);
// The same, in the shape the removal handling calls (KickPorts::stop_display_monitor).
runtime::awaitable<Result<void>> stop_display_monitor_task(core::App app);

// The task bodies; they read their settings from MonitorState (defaults without one).
runtime::awaitable<void> display_monitor(core::App app);
runtime::awaitable<void> process_monitor(core::App app);

}  // namespace vorla::services::monitor
