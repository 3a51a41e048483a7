#pragma once
// How the HTTPS client services join the application: their commands and their setup steps.

#include "core/commands.hpp"
#include "core/setup.hpp"
#include "services/time/time.hpp"

namespace vorla::services {

// "get_time", "get_user" (inline), "refetch_user", "login", "logout", "fetch_contest_list",
// "upload_certificate".
void register_http_commands(core::CommandRegistry& registry);

// init_http, sync_server_time (with the shell's dialog and immediate exit) and init_user_state.
void install_http_setup_steps(core::SetupPlan& plan, time::AskRetry ask, time::ExitNow exit_now);

}  // namespace vorla::services
