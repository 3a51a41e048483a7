#pragma once
// The language services' events, all to the exam window only. A failed emit is logged and
// swallowed: the caller goes on.

#include "app/app.hpp"
#include "services/language/types.hpp"

#include <optional>
#include <string_view>

namespace vorla::services::language {

inline constexpr std::string_view EXAM_WINDOW = "exam";

void emit_language_lsp_in(const app::App& app, LanguageServerId id, json::Value message);
void emit_language_status(const app::App& app, const LanguageStatusPayload& status);
void emit_language_error(const app::App& app, std::optional<LanguageServerId> id, std::string_view kind,
                         std::string message);

}  // namespace vorla::services::language
