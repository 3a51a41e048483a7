/*
 * Builds the shared state behind every copy of an App, and sends the runtime's reports of failed
 * detached tasks to the error log.
 */
#include "core/app.hpp"
#include "core/log_target.hpp"

#include "log/log.hpp"

namespace vorla::core {

App::App(runtime::Runtime& runtime, std::shared_ptr<WindowPort> windows) : inner_(std::make_shared<Inner>()) {
  inner_->runtime = &runtime;
  inner_->windows = std::move(windows);
}

void route_task_failures_to_log() {
  runtime::set_task_failure_reporter(
      [](std::string_view text) { log::write(log::Level::error, LOG_TARGET, text); });
}

}  // namespace vorla::core
