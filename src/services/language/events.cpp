/*
 * Sends the language services' events to the exam window as JSON text and keeps count of one
 * reader's events that the main loop has not reached yet. Every emit goes through emit_text, which
 * logs a failure instead of returning it. EmitBudget shares an Inner, guarded by its mutex,
 * between the reader and the window port's callbacks. The reader awaits room() before an emit and
 * calls spent() after it. spent starts a mark when none is under way. Each mark's callback
 * subtracts what it covered, wakes a waiter once there is room, and chains a mark for the events
 * counted in the meantime.
 */
#include "services/language/events.hpp"

#include "log/log.hpp"
#include "platform/runtime/sync.hpp"
#include "services/language/framing.hpp"

#include <mutex>
#include <utility>

namespace vorla::services::language {

namespace {
void emit_text(const core::App& app, std::string_view event, std::string payload_json) {
  auto r = app.windows().emit_json_to(EXAM_WINDOW, event, std::move(payload_json));
  if (!r) log::warn(EVENTS_TARGET, "Failed to emit {}: {}", event, r.error().display());
}
template <class T>
void emit(const core::App& app, std::string_view event, const T& payload) {
  emit_text(app, event, core::App::payload_json(payload));
}
}  // namespace

void emit_language_lsp_in(const core::App& app, LanguageServerId id, json::Value message) {
  // The same text as App::payload_json writes, into a buffer sized once for a large message.
  LanguageLspInboundPayload payload{id, std::move(message)};
  // The estimate covers the message itself; the extra 64 bytes are for the server id and the keys
  // that wrap it.
  std::string text;
  text.reserve(estimated_text_size(payload.message) + 64);
  json::Writer w(text);
  w.value(payload);
  emit_text(app, "language_lsp_in", std::move(text));
}

std::string lsp_in_payload_prefix(LanguageServerId id) {
  return std::string(R"({"server_id":")").append(json_text(id)).append(R"(","message":)");
}

void emit_language_lsp_in_text(const core::App& app, std::string payload_json) {
  emit_text(app, "language_lsp_in", std::move(payload_json));
}

void emit_language_status(const core::App& app, const LanguageStatusPayload& status) {
  emit(app, "language_status", status);
}

void emit_language_error(const core::App& app, std::optional<LanguageServerId> id, std::string_view kind,
                         std::string message) {
  emit(app, "language_error", LanguageErrorPayload{id, std::string(kind), std::move(message)});
}

struct EmitBudget::Inner {
  std::mutex m;
  std::size_t events = 0;  // emitted, not yet reached by the loop
  std::size_t bytes = 0;
  std::size_t unmarked_events = 0;  // of those, emitted after the pending mark was asked for
  std::size_t unmarked_bytes = 0;
  bool marking = false;
  runtime::Notify room;

  // Takes the lock itself, so a caller must not already hold `m`.
  bool has_room() {
    std::lock_guard lk(m);
    return events < MAX_QUEUED_EVENTS && bytes < MAX_QUEUED_EVENT_BYTES;
  }
};

EmitBudget::EmitBudget(core::App app) : app_(std::move(app)), inner_(std::make_shared<Inner>()) {}

// Each check takes the lock and each wait releases it. Room is judged before the next emit, so one
// event can push the totals past a cap.
runtime::awaitable<void> EmitBudget::room() {
  // A wake-up that finds no room (a stale one) only leads to another wait.
  while (!inner_->has_room()) co_await inner_->room.notified();
}

void EmitBudget::spent(std::size_t bytes) {
  bool first = false;
  {
    std::lock_guard lk(inner_->m);
    // Every event counts toward the totals at once. Only the split between the running mark and
    // the next one depends on `marking`.
    inner_->events += 1;
    inner_->bytes += bytes;
    if (inner_->marking) {
      inner_->unmarked_events += 1;
      inner_->unmarked_bytes += bytes;
    } else {
      // Only the spend that finds no mark under way starts one, so a single chain of marks runs
      // per budget.
      inner_->marking = first = true;
    }
  }
  // Called after the lock is released, because the port may run the callback at any time.
  if (first) mark(app_, inner_, 1, bytes);
}

void EmitBudget::mark(core::App app, std::shared_ptr<Inner> inner, std::size_t events, std::size_t bytes) {
  // One mark at a time: the events emitted while it travels are counted by the next.
  auto& port = app.windows();
  // The callback holds `inner` by shared pointer, so the counts outlive the EmitBudget while a
  // mark is pending.
  port.after_emitted([app = std::move(app), inner = std::move(inner), events, bytes]() mutable {
    std::size_t next_events = 0;
    std::size_t next_bytes = 0;
    {
      std::lock_guard lk(inner->m);
      inner->events -= events;
      inner->bytes -= bytes;
      next_events = std::exchange(inner->unmarked_events, 0);
      next_bytes = std::exchange(inner->unmarked_bytes, 0);
      // Example: spent(100) starts mark(1, 100), and two more spends leave 2 events and 300 bytes
      // unmarked. The callback then subtracts 1 and 100 and chains mark(2, 300), so marking stays
      // on. With nothing unmarked, marking is turned off and the next spent starts a mark again.
      inner->marking = next_events > 0;
    }
    // has_room takes the lock again, so this wake-up comes after the counts above are released.
    if (inner->has_room()) inner->room.notify_one();
    if (next_events > 0) mark(std::move(app), std::move(inner), next_events, next_bytes);
  });
}

}  // namespace vorla::services::language
