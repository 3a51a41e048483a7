// "close_popup": the popup's page hands back its result.

#include "services/popup/popup.hpp"

namespace vorla::services::popup {

runtime::awaitable<Result<void>> close_popup(core::App app, core::CallContext context, bool resolved) {
  // The label is the calling window's own, never one the page names.
  co_return resolve_popup(app, context.window_label, resolved);
}

void register_popup_commands(core::CommandRegistry& registry) {
  registry.register_task<bool>("close_popup", {"resolved"}, &close_popup);
}

}  // namespace vorla::services::popup
