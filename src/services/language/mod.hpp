#pragma once
// The language services' entry points: the setup steps, the commands' bodies and the listener
// for the interface's outgoing protocol messages.

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/setup.hpp"
#include "services/language/types.hpp"

#include <vector>

namespace vorla::services::language {

// Makes and registers LanguageState (one empty slot per server, in order).
Result<void> init_language_state(const core::App& app, LanguageHost host, LanguageLimits limits = {});
// Subscribes the "language_lsp_out" listener for the life of the application.
Result<void> listen_language_lsp_out(const core::App& app);
void install_language_setup_steps(core::SetupPlan& plan, LanguageHost host);
void register_language_commands(core::CommandRegistry& registry);

// Only the exam window's messages are relayed.
void on_language_lsp_out(const core::App& app, const std::string& label, const std::string& payload);

runtime::awaitable<Result<LanguageStartResponse>> language_start(core::App app, LanguageStartRequest request);
runtime::awaitable<LanguageStatusPayload> stop_language_server(core::App app, LanguageServerId id);
runtime::awaitable<Result<std::vector<LanguageStatusPayload>>> language_statuses(core::App app);
bool is_language_server_available(const core::App& app, LanguageServerId id);

}  // namespace vorla::services::language
