// The popup state and the resolution of popup results.

#include "log/log.hpp"
#include "services/popup/popup.hpp"

namespace vorla::services::popup {

Result<void> init_popup_state(const core::App& app) {
  app.manage(std::make_shared<PopupState>());
  return {};
}

runtime::awaitable<bool> wait_popup(PopupHandle handle) {
  auto join = handle.task.join();
  auto joined = co_await std::move(join);
  // An aborted or failed task has no result to give.
  co_return joined ? *joined : false;
}

Result<void> resolve_popup(const core::App& app, std::string_view label, bool value) {
  auto state = app.state<PopupState>();
  if (!state) return std::unexpected(error::message_error("Popup state is missing"));
  std::optional<runtime::OneshotSender<bool>> sender;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->senders.find(std::string(label));
    if (it != state->senders.end()) {
      sender.emplace(std::move(it->second));
      state->senders.erase(it);
    }
  }
  // Sent outside the lock; a waiter that is gone simply drops the value.
  if (sender) {
    (void)sender->send(value);
  } else {
    log::debug(TYPES_LOG_TARGET, "Popup {} was already resolved or missing.", label);
  }
  return {};
}

void resolve_destroyed_popup(const core::App& app, std::string_view label) { (void)resolve_popup(app, label, false); }

}  // namespace vorla::services::popup
