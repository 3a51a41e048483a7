#pragma once
// Popups: small interface windows that tell the candidate something and hand one boolean back
// to whoever opened them. The result travels through a one-shot channel kept under the popup
// window's label; the first resolution wins, and a window that goes away resolves as false.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "platform/runtime/sync.hpp"

namespace vorla::services::popup {

inline constexpr std::string_view TYPES_LOG_TARGET = "vorla_contest_engine_lib::services::popup::types";

enum class PopupKind { kick, monitor, survey, network };
// The route segment: "kick", "monitor", "survey", "network".
std::string_view popup_segment(PopupKind kind);

// Label -> the sending end of that popup's result channel.
struct PopupState {
  std::mutex mutex;
  std::map<std::string, runtime::OneshotSender<bool>> senders;
};
// Creates and registers PopupState (the first registered one stays).
Result<void> init_popup_state(const core::App& app);

struct PopupRequest {
  core::App app;
  std::optional<std::string> parent;  // no caller gives one
  std::vector<std::pair<std::string, std::string>> query;
  PopupKind kind = PopupKind::survey;
};

struct PopupHandle {
  std::string label;
  runtime::JoinHandle<bool> task;  // yields the popup's result
};

// application/x-www-form-urlencoded, pairs in their order.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query);

// "popup-" and a fresh random v4 UUID (lower-case, hyphenated).
Result<std::string> new_popup_label();
// "/popup/<segment>", then "?" and the encoded query when it has pairs.
std::string popup_route(PopupKind kind, const std::vector<std::pair<std::string, std::string>>& query);
// The popup window: the common window base, 320x200, fixed size, closable, centred.
core::WindowOptions popup_window_options(std::string label, std::string route);

// Opens the popup window ("popup-<uuid>", hidden until the page shows it) at
// "/popup/<segment>[?query]" and starts the task that waits for its result and then closes it.
// Does not suspend.
Result<PopupHandle> open_popup(PopupRequest request);
// The task open_popup starts: waits for the result (false when the channel closes without one),
// destroys the window if it is still there and yields the result.
runtime::awaitable<bool> run_popup_window(core::App app, std::string label, runtime::OneshotReceiver<bool> receiver);
// The popup's result; false when its channel closed without one or its task failed.
runtime::awaitable<bool> wait_popup(PopupHandle handle);
// Delivers the value to the popup with this label, once; later calls only log at debug level.
Result<void> resolve_popup(const core::App& app, std::string_view label, bool value);
// A popup window went away: resolves it as false (result dropped).
void resolve_destroyed_popup(const core::App& app, std::string_view label);

// "close_popup" {resolved}: resolves the calling window's popup.
runtime::awaitable<Result<void>> close_popup(core::App app, core::CallContext context, bool resolved);
void register_popup_commands(core::CommandRegistry& registry);

}  // namespace vorla::services::popup
