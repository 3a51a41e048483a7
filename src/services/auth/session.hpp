#pragma once
// Sign-in and sign-out at the contest server and what they hand over (the commands "login" and
// "logout" are services/session/session.hpp).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app.hpp"

namespace vorla::services::auth {

// What sign-in and sign-out hand over to the window service and the live connection. The
// window service and the live connection fill these at start-up; an empty hook is skipped.
struct SessionHooks {
  using Step = std::function<runtime::awaitable<Result<void>>(core::App)>;
  // Opens the window that follows sign-in as at start-up (which starts the live connection and
  // waits for its first connection). "login" then closes the login window.
  Step create_initial_window;
  // Opens the login window and closes the setup window.
  Step after_logout;
  // Stops the live connection, so no later candidate inherits the session.
  std::function<runtime::awaitable<void>(core::App)> stop_live_connection;
  // Runs the sign-out's own steps (forgetting the record, disarming the timer, stopping the live
  // connection, the hand-over) in turn with the window service's transitions, so that none of
  // them opens a window for the candidate who is signing out.
  std::function<runtime::awaitable<Result<void>>(core::App, Step)> in_turn;
};

// The registered hooks (registered empty on first use).
class SessionHooksState {
 public:
  SessionHooks get() const {
    std::lock_guard lock(mutex_);
    return hooks_;
  }
  void set(SessionHooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
  }
  void update(const std::function<void(SessionHooks&)>& change) {
    std::lock_guard lock(mutex_);
    change(hooks_);
  }

 private:
  mutable std::mutex mutex_;
  SessionHooks hooks_;
};
std::shared_ptr<SessionHooksState> session_hooks(const core::App& app);

// PUT /session with {"id","password"}: the token.
runtime::awaitable<Result<std::string>> request_sign_in(core::App app, std::string id, std::string password);
// DELETE /session, answer unread whatever its status; then the stored token is deleted. A
// transport failure leaves the token in place. After retire_token the request carries the
// retired token, so the server still ends the session, and the store has nothing left to delete.
runtime::awaitable<Result<void>> request_sign_out(core::App app);

// The exit from the exam: the stored token is deleted (one already gone counts as deleted) and
// kept in memory only for the sign-out that follows the survey.
runtime::awaitable<Result<void>> retire_token(core::App app);

}  // namespace vorla::services::auth
