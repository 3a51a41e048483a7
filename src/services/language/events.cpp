#include "services/language/events.hpp"

#include "log/log.hpp"
#include "services/language/framing.hpp"

namespace vorla::services::language {

namespace {
void emit_text(const app::App& app, std::string_view event, std::string payload_json) {
  auto r = app.windows().emit_json_to(EXAM_WINDOW, event, std::move(payload_json));
  if (!r) log::warn(EVENTS_TARGET, "Failed to emit {}: {}", event, r.error().display());
}
template <class T>
void emit(const app::App& app, std::string_view event, const T& payload) {
  emit_text(app, event, app::App::payload_json(payload));
}
}  // namespace

void emit_language_lsp_in(const app::App& app, LanguageServerId id, json::Value message) {
  // The same text as App::payload_json writes, into a buffer sized once for a large message.
  LanguageLspInboundPayload payload{id, std::move(message)};
  std::string text;
  text.reserve(estimated_text_size(payload.message) + 64);
  json::Writer w(text);
  w.value(payload);
  emit_text(app, "language_lsp_in", std::move(text));
}

void emit_language_status(const app::App& app, const LanguageStatusPayload& status) {
  emit(app, "language_status", status);
}

void emit_language_error(const app::App& app, std::optional<LanguageServerId> id, std::string_view kind,
                         std::string message) {
  emit(app, "language_error", LanguageErrorPayload{id, std::string(kind), std::move(message)});
}

}  // namespace vorla::services::language
