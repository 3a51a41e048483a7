/*
 * Wires the language services into the application: setup steps create the shared LanguageState
 * and subscribe the outgoing-message listener, and four registered commands start, stop, list and
 * probe servers. Messages from the exam window go first through a fast text scan that builds the
 * frame body straight from the payload, and fall back to a strict typed read that can say what is
 * wrong. A start prepares the workspace and document on the blocking pool, then ensures the server
 * process and announces the slot's status. A stop takes the process out under the slot lock and
 * ends it after the lock is released.
 */
#include "services/language/mod.hpp"

#include "json/scan.hpp"
#include "log/log.hpp"
#include "services/language/events.hpp"
#include "services/language/runtime.hpp"
#include "services/language/toolchains/java.hpp"
#include "services/language/toolchains/toolchain.hpp"

#include <fmt/format.h>

namespace vorla::services::language {

Result<void> init_language_state(const core::App& app, LanguageHost host, LanguageLimits limits) {
  app.manage(std::make_shared<LanguageState>(std::move(host), limits));
  return {};
}

Result<void> listen_language_lsp_out(const core::App& app) {
  // The lambda holds its own copy of app, because it runs long after this call returns.
  app.windows().listen("language_lsp_out", [app](const std::string& label, std::string payload) {
    on_language_lsp_out(app, label, payload);
  });
  return {};
}

void install_language_setup_steps(core::SetupPlan& plan, LanguageHost host) {
  plan.install(core::SetupStep::language_state,
               [host = std::move(host)](const core::App& a) { return init_language_state(a, host); });
  plan.install(core::SetupStep::language_listener, [](const core::App& a) { return listen_language_lsp_out(a); });
}

namespace {

// The payload as the exam window writes it ({"server_id": ..., "message": ..., other keys}), read
// without building the message: the server and the message's frame body, written straight from
// the text. None for anything else; the strict reader then decides, and says what is wrong.
std::optional<std::pair<LanguageServerId, std::string>> read_outbound_text(std::string_view payload) {
  // The message is written as its body while the payload is checked: one pass over it.
  std::string body;
  // Given the key "message", the scan writes that member's text into body as a frame body in the
  // same pass that splits the payload; a null result means the payload is not an object it can
  // read.
  auto members = json::object_members(payload, "message", body);
  if (!members) return std::nullopt;
  const json::MemberText* id = nullptr;
  const json::MemberText* message = nullptr;
  for (const auto& m : *members) {
    // Only these two keys are looked at; any other key is skipped, but either of them appearing
    // twice rejects the fast path.
    const json::MemberText** slot = m.key == "server_id" ? &id : m.key == "message" ? &message : nullptr;
    if (!slot) continue;
    if (*slot) return std::nullopt;  // a listed key twice
    *slot = &m;
  }
  if (!id || !message) return std::nullopt;
  // A server_id that does not read as a LanguageServerId also falls back, so the strict reader
  // reports it.
  auto server = json::read<LanguageServerId>(id->value);
  if (!server) return std::nullopt;
  return std::pair{*server, std::move(body)};
}

}  // namespace

void on_language_lsp_out(const core::App& app, const std::string& label, const std::string& payload) {
  if (label != EXAM_WINDOW) {
    log::warn(EVENTS_TARGET, "language_lsp_out from window {} ignored", label);
    return;
  }
  // Decoded here, in arrival order, so that the server's queue keeps the interface's order.
  if (auto text = read_outbound_text(payload)) {
    enqueue_lsp_body(app, text->first, std::move(text->second));
    return;
  }
  // The strict reader builds the whole message; its failure is reported with no server, since none
  // was read.
  auto decoded = json::read<LanguageLspOutboundPayload>(payload);
  if (!decoded) {
    emit_language_error(app, std::nullopt, "bridge_parse",
                        fmt::format("Invalid '{}' payload: {}", "language_lsp_out", decoded.error().message));
    return;
  }
  enqueue_lsp_message(app, std::move(*decoded));
}

runtime::awaitable<Result<LanguageStartResponse>> language_start(core::App app, LanguageStartRequest request) {
  // File work and archives run on the blocking pool.
  auto prepare = runtime::spawn_blocking([app, request]() -> Result<std::pair<std::string, std::string>> {
    auto root = prepare_toolchain_workspace(app, request.toolchain_language);
    if (!root) return std::unexpected(root.error());
    auto doc = ensure_language_document(app, request.toolchain_language, request.document_path);
    if (!doc) return std::unexpected(doc.error());
    std::string uri = document_file_uri(*root, request.document_path);
    return std::pair{*root, uri};
  });
  auto prepared = co_await std::move(prepare);
  // A preparation failure returns before any server process is touched.
  if (!prepared) co_return std::unexpected(prepared.error());

  // ensure_server_process returns at once for a running process, and replaces one that has exited
  // or is being ended.
  auto ensure = ensure_server_process(app, default_server_command(request.id));
  auto ensured = co_await std::move(ensure);
  if (!ensured) co_return std::unexpected(ensured.error());

  auto slot = language_state(app)->server_slot(request.id);
  // The status is announced whether the process was reused or newly spawned.
  auto status = co_await announce_slot_status(app, slot);
  co_return LanguageStartResponse{prepared->first, prepared->second, status};
}

runtime::awaitable<LanguageStatusPayload> stop_language_server(core::App app, LanguageServerId id) {
  auto slot = language_state(app)->server_slot(id);
  std::optional<LanguageServerProcess> taken;
  {
    auto g = co_await slot->lock.lock();
    taken = std::move(slot->process);
    // A moved-from optional still holds a value, so the slot is reset explicitly to leave it
    // empty.
    slot->process.reset();
  }
  if (taken) {
    // The process is ended outside the slot lock, so the bounded wait for its exit never blocks
    // other users of the slot.
    auto stop = stop_server_process(std::move(*taken), language_state(app)->limits().stop_exit_wait);
    co_await std::move(stop);
    co_await announce_slot_status(app, slot);
  }
  // The status is read again under the lock, so it may already show a process started meanwhile.
  auto g = co_await slot->lock.lock();
  co_return slot_status(*slot);
}

runtime::awaitable<Result<std::vector<LanguageStatusPayload>>> language_statuses(core::App app) {
  auto state = language_state(app);
  std::vector<LanguageStatusPayload> out;
  out.reserve(4);
  for (auto id : ALL_SERVER_IDS) {
    auto slot = state->server_slot(id);
    // A process that has exited is cleared before its status is read, so the listing never reports
    // a dead server as running; an error ends the whole listing.
    auto reap = reap_exited_server(app, slot);
    auto cleared = co_await std::move(reap);
    if (!cleared) co_return std::unexpected(cleared.error());
    LanguageStatusPayload status;
    {
      auto g = co_await slot->lock.lock();
      status = slot_status(*slot);
    }
    // Only a slot that was just cleared is announced, so the window hears that the server is gone.
    if (*cleared) emit_language_status(app, status);
    out.push_back(std::move(status));
  }
  co_return out;
}

bool is_language_server_available(const core::App& app, LanguageServerId id) {
  // Only Java has prerequisites to check; every other server counts as available.
  if (id != LanguageServerId::Java) return true;
  const auto& host = language_state(app)->host();
  // Java needs either the bundled archive or an override for "jdtls", and in both cases a JDK 21
  // java.
  if (!bundled_jdtls_archive(app) && !resolve_server_override(host, LanguageServerId::Java, "jdtls")) return false;
  return find_jdk21_java(host).has_value();
}

namespace {
using core::CallContext;

runtime::awaitable<Result<LanguageStartResponse>> start_command(core::App app, CallContext, LanguageStartRequest request) {
  auto op = language_start(std::move(app), std::move(request));
  co_return co_await std::move(op);
}
runtime::awaitable<Result<LanguageStatusPayload>> stop_command(core::App app, CallContext, LanguageStopRequest request) {
  auto op = stop_language_server(std::move(app), request.id);
  co_return co_await std::move(op);
}
runtime::awaitable<Result<std::vector<LanguageStatusPayload>>> status_command(core::App app, CallContext) {
  auto op = language_statuses(std::move(app));
  co_return co_await std::move(op);
}
// The Java search runs probes (each bounded, but several in a row): on the blocking pool, so the
// thread that dispatches the interface's calls never waits for it.
runtime::awaitable<Result<bool>> available_command(core::App app, CallContext, LanguageServerId id) {
  auto op = runtime::spawn_blocking([app, id]() -> Result<bool> { return is_language_server_available(app, id); });
  co_return co_await std::move(op);
}
}  // namespace

void register_language_commands(core::CommandRegistry& registry) {
  registry.register_task<LanguageStartRequest>("language_start", {"request"}, &start_command);
  registry.register_task<LanguageStopRequest>("language_stop", {"request"}, &stop_command);
  // This command takes no parameters, so its list of parameter names is empty.
  registry.register_task<>("language_status", std::array<std::string_view, 0>{}, &status_command);
  registry.register_task<LanguageServerId>("language_is_available", {"id"}, &available_command);
}

}  // namespace vorla::services::language
