#include <optional>
#include <string>

#include "log/log.hpp"
#include "services/contest/exam_state.hpp"
#include "services/monitor/monitor.hpp"
#include "services/popup/popup.hpp"
#include "services/window/window.hpp"

namespace vorla::services::monitor {

namespace {

runtime::Duration display_interval(const core::App& app) {
  auto state = monitor_state(app);
  return state ? state->settings.display_interval : runtime::Duration(DISPLAY_CHECK_INTERVAL);
}

bool second_display(const core::App& app) {
  auto count = app.windows().display_count();
  return count && *count >= 2;  // a failed query is no violation
}

}  // namespace

runtime::awaitable<void> display_monitor(core::App app) {
  const auto interval = display_interval(app);
  while (!second_display(app)) {
    co_await runtime::sleep(interval);
  }
  // From now on no transition may open the exam window: the candidate gets only the warning.
  window::halt_transitions(app);

  // The answers the candidate has given still reach the server before the exam window goes.
  if (contest::exam_state(app)) {
    auto flush = contest::flush_pending_answers(app);
    auto flushed = co_await std::move(flush);
    if (!flushed)
      log::error(DISPLAY_LOG_TARGET, "failed to send pending answers before closing the windows: {}",
                 flushed.error().display());
  }

  // From here on nothing waits, so an abort cannot fall between the popup and the closing.
  // The popup comes first: with it open, closing the last other window does not end the
  // application before the candidate has seen the warning.
  std::optional<std::string> popup_label;
  auto opened = popup::open_popup(popup::PopupRequest{app, std::nullopt, {}, popup::PopupKind::monitor});
  if (opened) {
    popup_label = opened->label;
    opened->task.detach();  // neither awaited nor tracked
  }
  for (const auto& label : app.windows().labels()) {
    if (label == popup_label) continue;
    (void)app.windows().destroy(label);
  }
}

}  // namespace vorla::services::monitor
