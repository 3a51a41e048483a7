/*
 * Names the setup steps, fills a SetupPlan slot by slot and runs it: setup_app walks the steps in
 * enum order, skips empty slots with a debug line, times each body and returns the first failure.
 */
#include "core/setup.hpp"
#include "core/log_target.hpp"

#include <chrono>

#include "log/log.hpp"

namespace vorla::core {

namespace {

// Indexed by the step's enum value, so a new step needs its name here at the same position.
constexpr std::array<std::string_view, SETUP_STEP_COUNT> STEP_NAMES{
    "init_http",         "popup_state",   "sync_server_time", "init_user_state",
    "language_state",    "language_listener", "init_socket_state", "upload_state",
    "exam_state",        "init_window_service", "start_monitors"};
}  // namespace

std::string_view setup_step_name(SetupStep step) { return STEP_NAMES[static_cast<std::size_t>(step)]; }

bool SetupPlan::install(SetupStep step, SetupFn fn) {
  auto& slot = steps_[static_cast<std::size_t>(step)];
  // A second body for the same step, or an empty function, leaves the slot as it was and gives
  // false.
  if (slot || !fn) return false;
  slot = std::move(fn);
  return true;
}

bool SetupPlan::installed(SetupStep step) const { return static_cast<bool>(steps_[static_cast<std::size_t>(step)]); }

Result<void> setup_app(const App& app, const SetupPlan& plan) {
  route_task_failures_to_log();
  for (std::size_t i = 0; i < SETUP_STEP_COUNT; ++i) {
    auto step = static_cast<SetupStep>(i);
    const auto& fn = plan.body(step);
    if (!fn) {
      log::debug(LOG_TARGET, "setup step {} is not part of this build", setup_step_name(step));
      continue;
    }
    auto began = std::chrono::steady_clock::now();
    auto r = fn(app);
    log::debug(LOG_TARGET, "setup step {} took {} ms", setup_step_name(step),
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    // The duration is logged before the check, so a failing step's time shows too.
    if (!r) return r;
  }
  return {};
}

std::string setup_failure_text(const error::AppError& error) { return "Failed to setup app: " + error.display(); }

}  // namespace vorla::core
