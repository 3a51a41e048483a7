#pragma once
// The language services' events, all to the exam window only. A failed emit is logged and
// swallowed: the caller goes on.

#include "core/app.hpp"
#include "services/language/types.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vorla::services::language {

inline constexpr std::string_view EXAM_WINDOW = "exam";

void emit_language_lsp_in(const core::App& app, LanguageServerId id, json::Value message);
// The payload of "language_lsp_in" is this text, the message's own JSON text as the server sent
// it (already checked) and "}": a message reaches the window without being parsed or written anew.
std::string lsp_in_payload_prefix(LanguageServerId id);
void emit_language_lsp_in_text(const core::App& app, std::string payload_json);
void emit_language_status(const core::App& app, const LanguageStatusPayload& status);
void emit_language_error(const core::App& app, std::optional<LanguageServerId> id, std::string_view kind,
                         std::string message);

// What one reader may have handed to the exam window that the main loop has not reached yet.
inline constexpr std::size_t MAX_QUEUED_EVENTS = 64;
inline constexpr std::size_t MAX_QUEUED_EVENT_BYTES = 4 << 20;

// The events of one reader on their way to the window. The reader waits for room before each
// one, so a server that floods its output is held to the pace of the main loop (its pipe fills
// and it blocks) instead of growing the loop's queue; nothing is dropped and the order stays.
class EmitBudget {
 public:
  explicit EmitBudget(core::App app);
  // Returns once fewer than the maximum events and bytes are on their way.
  runtime::awaitable<void> room();
  // Counts an event of about `bytes` that was just emitted.
  void spent(std::size_t bytes);

 private:
  struct Inner;
  // Asks the port to report when the loop has reached the events counted so far.
  static void mark(core::App app, std::shared_ptr<Inner> inner, std::size_t events, std::size_t bytes);
  core::App app_;
  std::shared_ptr<Inner> inner_;
};

}  // namespace vorla::services::language
