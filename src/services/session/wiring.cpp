/*
 * Joins the HTTP-side services to the application. The command lambdas adapt the registry's App
 * and CallContext signature to plain service calls. Inline commands return a value directly, and
 * task commands return an awaitable. The setup steps run auth initialisation, server-time sync and
 * user-state creation at their fixed slots in the plan.
 */
#include "services/session/wiring.hpp"

#include "services/auth/init.hpp"
#include "services/session/session.hpp"
#include "services/time/contests.hpp"
#include "services/user/certificate.hpp"
#include "services/user/user.hpp"

namespace vorla::services {

using core::App;
using core::CallContext;

void register_http_commands(core::CommandRegistry& registry) {
  registry.register_inline<>("get_time", {}, [](const App& a, const CallContext&) -> Result<std::string> {
    return time::get_time(a);
  });
  registry.register_inline<>("get_user", {}, [](const App& a, const CallContext&) { return user::get_user(a); });
  registry.register_task<>("refetch_user", {}, [](App a, CallContext) { return user::refresh_user(std::move(a)); });
  registry.register_task<std::string, std::string>(
      "login", {"id", "password"}, [](App a, CallContext, std::string id, std::string password) {
        return session::login(std::move(a), std::move(id), std::move(password));
      });
  registry.register_task<>("logout", {}, [](App a, CallContext) { return session::logout(std::move(a)); });
  registry.register_task<>("fetch_contest_list", {},
                           [](App a, CallContext) { return time::request_contests(std::move(a)); });
  user::register_certificate_command(registry);
}

void install_http_setup_steps(core::SetupPlan& plan, time::AskRetry ask, time::ExitNow exit_now) {
  plan.install(core::SetupStep::init_http, [](const App& a) { return auth::init_http(a); });
  plan.install(core::SetupStep::sync_server_time, [ask, exit_now](const App& a) -> Result<void> {
    (void)time::sync_server_time(a, ask, exit_now);
    return {};
  });
  plan.install(core::SetupStep::init_user_state, [](const App& a) -> Result<void> {
    // init_user_state yields nothing here, so this step always succeeds.
    user::init_user_state(a);
    return {};
  });
}

}  // namespace vorla::services
