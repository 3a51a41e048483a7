#include "services/monitor/monitor.hpp"

#include <utility>

namespace vorla::services::monitor {

std::shared_ptr<MonitorState> monitor_state(const core::App& app) { return app.state<MonitorState>(); }

namespace {

// Aborts what the slot held and puts the new task in its place.
void restart_slot(std::mutex& mutex, std::optional<runtime::JoinHandle<void>>& slot, runtime::JoinHandle<void> task) {
  std::lock_guard lock(mutex);
  if (slot) slot->abort();
  slot = std::move(task);
}

}  // namespace

Result<void> start_monitors(const core::App& app, MonitorSettings settings) {
  app.manage(std::make_shared<MonitorState>(std::move(settings)));
  auto state = monitor_state(app);
  restart_slot(state->display_mutex, state->display_monitor, app.spawn(display_monitor(app)));
  restart_slot(state->process_mutex, state->process_monitor, app.spawn(process_monitor(app)));
  return {};
}

Result<void> stop_display_monitor(const core::App& app) {
  auto state = monitor_state(app);
  if (!state) return {};
  std::optional<runtime::JoinHandle<void>> task;
  {
    std::lock_guard lock(state->display_mutex);
    task = std::move(state->display_monitor);
    state->display_monitor.reset();
  }
  if (task) task->abort();
  return {};
}

runtime::awaitable<Result<void>> stop_display_monitor_task(core::App app) { co_return stop_display_monitor(app); }

}  // namespace vorla::services::monitor
