// Opening a popup: its label, route and window, the result entry, and the task that closes it.

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <exception>

#include "services/popup/popup.hpp"
#include "services/popup/window_base.hpp"

namespace vorla::services::popup {

std::string_view popup_segment(PopupKind kind) {
  switch (kind) {
    case PopupKind::kick:
      return "kick";
    case PopupKind::monitor:
      return "monitor";
    case PopupKind::survey:
      return "survey";
    case PopupKind::network:
      return "network";
  }
  return "survey";
}

namespace {

// Bytes kept as they are in form encoding; a space becomes "+", the rest %XX.
bool kept_in_form(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (kept_in_form(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
}

}  // namespace

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, key);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

Result<std::string> new_popup_label() {
  try {
    // Draws from the operating system's entropy source.
    thread_local boost::uuids::random_generator generator;
    return "popup-" + boost::uuids::to_string(generator());
  } catch (const std::exception& e) {
    return std::unexpected(error::message_error(std::string("Failed to make a popup label: ") + e.what()));
  }
}

std::string popup_route(PopupKind kind, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string route = "/popup/";
  route += popup_segment(kind);
  if (!query.empty()) {
    route.push_back('?');
    route += encode_query(query);
  }
  return route;
}

// The base every window shares, with the popup's own size and flags.
core::WindowOptions popup_window_options(std::string label, std::string route) {
  auto o = build_base_window(std::move(label), std::move(route));
  // No title: the shell's default applies.
  o.width = 320;
  o.height = 200;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.closable = true;
  o.centered = true;
  return o;
}

Result<PopupHandle> open_popup(PopupRequest request) {
  auto state = request.app.state<PopupState>();
  if (!state) return std::unexpected(error::message_error("Popup state is missing"));
  auto label = new_popup_label();
  if (!label) return std::unexpected(label.error());

  auto [sender, receiver] = runtime::oneshot<bool>();
  {
    // The entry exists before the window, so a window destroyed at once still resolves it.
    std::lock_guard lock(state->mutex);
    state->senders.insert_or_assign(*label, std::move(sender));
  }

  // The window port has no parent windows; no caller asks for one.
  auto built = request.app.windows().create(popup_window_options(*label, popup_route(request.kind, request.query)));
  if (!built) {
    std::optional<runtime::OneshotSender<bool>> dropped;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->senders.find(*label);
      if (it != state->senders.end()) {
        dropped.emplace(std::move(it->second));
        state->senders.erase(it);
      }
    }
    auto failure = built.error();
    if (failure.kind() != error::AppError::Kind::WindowShell)
      failure = error::AppError::wrap(error::AppError::Kind::WindowShell, failure.display());
    return std::unexpected(std::move(failure));
  }

  auto task = request.app.spawn(run_popup_window(request.app, *label, std::move(receiver)));
  return PopupHandle{std::move(*label), std::move(task)};
}

runtime::awaitable<bool> run_popup_window(core::App app, std::string label, runtime::OneshotReceiver<bool> receiver) {
  bool result = false;
  {
    auto wait = receiver.recv();
    auto received = co_await std::move(wait);
    if (received) result = *received;
    // Released here, before the window goes.
    auto done = std::move(receiver);
  }
  // The window may be gone already (closed by hand, or every window destroyed); best effort.
  if (app.windows().exists(label)) (void)app.windows().destroy(label);
  co_return result;
}

}  // namespace vorla::services::popup
