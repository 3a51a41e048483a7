/*
 * Carries out sign-in and sign-out against the contest server. login chains the sign-in request,
 * token storage, the user refresh and the hook that opens the next window, and stops at the first
 * failure. logout asks the server to end the session first, and only on success forgets the local
 * state. That forgetting runs through the in_turn hook when one is set, or directly otherwise.
 * Both read the session hooks at call time, so a hook left unset just skips its step.
 */
#include "services/session/session.hpp"

#include "services/auth/api.hpp"
#include "services/auth/init.hpp"
#include "services/auth/session.hpp"
#include "services/time/time.hpp"
#include "services/user/user.hpp"

namespace vorla::services::session {

runtime::awaitable<Result<void>> login(core::App app, std::string id, std::string password) {
  auto token = co_await auth::request_sign_in(app, std::move(id), std::move(password));
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto state = auth::http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // The token is stored only after the server accepted the credentials; a refused sign-in returns
  // before anything is saved.
  auto saved = co_await auth::save_token(*state, std::move(*token));
  if (!saved) co_return saved;
  // A failed fetch ends here and leaves the token stored.
  auto user = co_await user::refresh_user(app);
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto hooks = auth::session_hooks(app)->get();
  if (hooks.create_initial_window) {
    auto opened = co_await hooks.create_initial_window(app);
    if (!opened) co_return opened;
    (void)app.windows().destroy("login");
  }
  co_return Result<void>{};
}

namespace {

// What the client forgets of a session that the server has ended.
runtime::awaitable<Result<void>> forget_session(core::App app, auth::SessionHooks hooks) {
  // The record is cleared first; if that fails, the timer and the live connection are left
  // untouched.
  auto cleared = user::clear_current_user(app);
  if (!cleared) co_return cleared;
  time::disarm_scheduled_run(app);
  if (hooks.stop_live_connection) co_await hooks.stop_live_connection(app);
  if (hooks.after_logout) {
    auto shown = co_await hooks.after_logout(app);
    co_return shown;
  }
  co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> logout(core::App app) {
  auto signed_out = co_await auth::request_sign_out(app);
  if (!signed_out) co_return signed_out;
  auto hooks = auth::session_hooks(app)->get();
  // The forgetting is packed into a Step so that in_turn decides when it runs; the hooks are
  // captured by value for that later call.
  auth::SessionHooks::Step forget = [hooks](core::App a) { return forget_session(std::move(a), hooks); };
  if (hooks.in_turn) {
    auto forgetting = hooks.in_turn(app, std::move(forget));
    co_return co_await std::move(forgetting);
  }
  auto forgetting = forget(app);
  co_return co_await std::move(forgetting);
}

}  // namespace vorla::services::session
