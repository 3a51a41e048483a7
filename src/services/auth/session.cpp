#include "services/auth/session.hpp"

#include "models/data/user.hpp"
#include "services/auth/api.hpp"
#include "services/auth/init.hpp"
#include "services/time/time.hpp"
#include "services/user/user.hpp"

namespace vorla::services::auth {

std::shared_ptr<SessionHooksState> session_hooks(const app::App& app) {
  auto hooks = app.state<SessionHooksState>();
  if (!hooks) {
    app.manage(std::make_shared<SessionHooksState>());
    hooks = app.state<SessionHooksState>();
  }
  return hooks;
}

runtime::awaitable<Result<std::string>> request_sign_in(app::App app, std::string id, std::string password) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Sent as typed: no trimming, no emptiness check.
  json::Value body = json::Value::object();
  body["id"] = std::move(id);
  body["password"] = std::move(password);
  auto calling = call_api<models::SignInResponse>(*state, HttpMethod::PUT, std::string("/session"),
                                                  json::write_value(body));
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->token);
}

runtime::awaitable<Result<void>> request_sign_out(app::App app) {
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto sending = send_api(*state, HttpMethod::DELETE, std::string("/session"));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Whatever the server answered, the session is over for us.
  auto deleted = co_await delete_token(*state);
  co_return deleted;
}

runtime::awaitable<Result<void>> login(app::App app, std::string id, std::string password) {
  auto token = co_await request_sign_in(app, std::move(id), std::move(password));
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto state = http_state(app);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto saved = co_await save_token(*state, std::move(*token));
  if (!saved) co_return saved;
  // A failed fetch ends here and leaves the token stored.
  auto user = co_await user::refresh_user(app);
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto hooks = session_hooks(app)->get();
  if (hooks.create_initial_window) {
    auto opened = co_await hooks.create_initial_window(app);
    if (!opened) co_return opened;
    (void)app.windows().destroy("login");
  }
  co_return Result<void>{};
}

namespace {

// What the client forgets of a session that the server has ended.
runtime::awaitable<Result<void>> forget_session(app::App app, SessionHooks hooks) {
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

runtime::awaitable<Result<void>> logout(app::App app) {
  auto signed_out = co_await request_sign_out(app);
  if (!signed_out) co_return signed_out;
  auto hooks = session_hooks(app)->get();
  SessionHooks::Step forget = [hooks](app::App a) { return forget_session(std::move(a), hooks); };
  if (hooks.in_turn) {
    auto forgetting = hooks.in_turn(app, std::move(forget));
    co_return co_await std::move(forgetting);
  }
  auto forgetting = forget(app);
  co_return co_await std::move(forgetting);
}

}  // namespace vorla::services::auth
