#include "services/language/events.hpp"

#include "log/log.hpp"

namespace vorla::services::language {

namespace {
template <class T>
void emit(const app::App& app, std::string_view event, const T& payload) {
  auto r = app.emit_to(EXAM_WINDOW, event, payload);
  if (!r) log::warn(EVENTS_TARGET, "Failed to emit {}: {}", event, r.error().display());
}
}  // namespace

void emit_language_lsp_in(const app::App& app, LanguageServerId id, json::Value message) {
  emit(app, "language_lsp_in", LanguageLspInboundPayload{id, std::move(message)});
}

void emit_language_status(const app::App& app, const LanguageStatusPayload& status) {
  emit(app, "language_status", status);
}

void emit_language_error(const app::App& app, std::optional<LanguageServerId> id, std::string_view kind,
                         std::string message) {
  emit(app, "language_error", LanguageErrorPayload{id, std::string(kind), std::move(message)});
}

}  // namespace vorla::services::language
