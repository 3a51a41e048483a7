#include "services/window/window.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "platform/runtime/main_thread.hpp"
#include "services/auth/session.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/exit.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/time/time.hpp"
#include "services/upload/upload.hpp"
#include "services/user/user.hpp"
#include "services/window/config.hpp"

namespace vorla::services::window {
namespace {

// Contest times against the server's time: started strictly after startTime, ended from
// endTime on.
bool has_started(const models::User& user, json::DateTime now) { return now > user.contest.start_time; }
bool has_ended(const models::User& user, json::DateTime now) { return now >= user.contest.end_time; }

runtime::awaitable<void> run_setup_transition(core::App app) {
  auto transition = transition_after_setup(app);
  auto moved = co_await std::move(transition);
  if (!moved) log::error(LOG_TARGET, "transition after setup failed: {}", moved.error().display());
}

runtime::awaitable<void> run_exam_end(core::App app) {
  auto transition = transition_after_exam(app);
  auto ended = co_await std::move(transition);
  if (!ended) log::error(LOG_TARGET, "transition after exam failed: {}", ended.error().display());
}

runtime::awaitable<void> await_kick_popup(popup::PopupHandle handle) {
  auto waiting = popup::wait_popup(std::move(handle));
  (void)co_await std::move(waiting);
}

}  // namespace

std::shared_ptr<WindowServiceState> window_service_state(const core::App& app) {
  auto state = app.state<WindowServiceState>();
  if (!state) {
    app.manage(std::make_shared<WindowServiceState>());
    state = app.state<WindowServiceState>();
  }
  return state;
}

void init_window_service(const core::App& app) {
  log::debug(LOG_TARGET, "Initializing window service...");
  Result<void> created;
  try {
    auto future = runtime::spawn_future(app.runtime(), create_initial_window(app));
    created = runtime::block_on(std::move(future));
  } catch (const std::exception& e) {
    created = std::unexpected(error::message_error(e.what()));
  }
  if (!created) {
    log::error(LOG_TARGET, "failed to create initial window: {}", created.error().display());
    app.windows().request_exit(0);
    return;
  }
  log::debug(LOG_TARGET, "Window service initialized successfully.");
}

namespace {

bool is_halted(WindowServiceState& state) {
  std::lock_guard gate(state.gate);
  return state.halted;
}

// Under the transitions lock: the setup or exam window for the record read before the first
// connection, with its timer armed.
Result<void> open_candidate_window(const core::App& app, WindowServiceState& state, const models::User& user,
                                   json::DateTime now) {
  std::lock_guard gate(state.gate);
  // A removal or a display alarm during the wait leaves the candidate with its popup; a sign-out
  // during the wait has already handed over to the login window.
  if (state.halted || !user::current_user(app)) return {};
  if (user.verified && has_started(user, now)) {
    auto created = create_exam_window(app, user.contest.code, user.contest.fullscreen);
    if (!created) return created;
    state.left_setup = true;
    return schedule_exam_end(app, user);
  }
  auto created = create_setup_window(app);
  if (!created) return created;
  state.left_setup = false;
  return schedule_setup_transition(app, user);
}

// Under the transitions lock: true when the candidate moved on (exam window with its end
// armed, or the survey popup) and the setup window is to close.
Result<bool> leave_setup(const core::App& app, WindowServiceState& state) {
  std::lock_guard gate(state.gate);
  if (state.halted) return false;
  auto user = user::current_user(app);
  auto now = time::server_now(app);
  if (!user || !user->verified || !has_started(*user, now)) return false;

  if (user->exited && has_ended(*user, now)) {
    auto opened = open_survey_popup(app);
    if (!opened) return std::unexpected(std::move(opened.error()));
  } else {
    auto created = create_exam_window(app, user->contest.code, user->contest.fullscreen);
    if (!created) return std::unexpected(std::move(created.error()));
    state.left_setup = true;
    auto armed = schedule_exam_end(app, *user);
    if (!armed) return std::unexpected(std::move(armed.error()));
  }
  state.left_setup = true;
  return true;
}

}  // namespace

runtime::awaitable<Result<void>> create_initial_window(core::App app) {
  // One reading of each decides, however long the first connection takes.
  auto user = user::current_user(app);
  auto now = time::server_now(app);
  if (!user) co_return create_login_window(app);
  if (user->exited && has_ended(*user, now)) co_return open_survey_popup(app);

  auto state = window_service_state(app);
  if (is_halted(*state)) co_return Result<void>{};
  auto starting = socket::start_supervisor(app);
  co_await std::move(starting);

  auto locking = state->transitions.lock();
  auto turn = co_await std::move(locking);
  co_return open_candidate_window(app, *state, *user, now);
}

time::ScheduledWork setup_transition_task(core::App app) {
  return [app]() { return run_setup_transition(app); };
}

time::ScheduledWork exam_end_task(core::App app) {
  return [app]() { return end_exam(app); };
}

runtime::awaitable<void> end_exam(core::App app) {
  // The end runs as a task of its own: whoever started it (the timer, the exit command) may be
  // stopped meanwhile, but an end once begun goes on to its last step.
  auto state = window_service_state(app);
  std::shared_ptr<runtime::JoinHandle<void>> end;
  {
    std::lock_guard lock(state->exam_end_mutex);
    if (!state->exam_end) state->exam_end = std::make_shared<runtime::JoinHandle<void>>(app.spawn(run_exam_end(app)));
    end = state->exam_end;
  }
  auto joining = end->join();
  (void)co_await std::move(joining);
}

Result<void> schedule_setup_transition(const core::App& app, const models::User& user) {
  auto armed = time::schedule_at_server_time(app, user.contest.start_time, setup_transition_task(app));
  if (armed) window_service_state(app)->setup_armed = true;
  return armed;
}

Result<void> schedule_exam_end(const core::App& app, const models::User& user) {
  {
    // A newly opened exam window: its end has not run yet, also when arming it fails.
    auto state = window_service_state(app);
    std::lock_guard lock(state->exam_end_mutex);
    state->exam_end.reset();
  }
  upload::reopen_exam_uploads(app);
  auto armed = time::schedule_at_server_time(app, user.contest.end_time, exam_end_task(app));
  if (armed) window_service_state(app)->setup_armed = false;
  return armed;
}

void halt_transitions(const core::App& app) {
  auto state = window_service_state(app);
  std::lock_guard gate(state->gate);
  state->halted = true;
  // The exam end stays: at the end time the answers still go out and the session ends.
  if (state->setup_armed.exchange(false)) time::disarm_scheduled_run(app);
}

runtime::awaitable<Result<void>> transition_after_setup(core::App app) {
  auto state = window_service_state(app);
  auto locking = state->transitions.lock();
  auto turn = co_await std::move(locking);
  // A run that waited for its turn behind one that already moved the candidate on.
  if (state->left_setup) co_return Result<void>{};

  auto moved = leave_setup(app, *state);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  if (*moved) close_window_by_label(app, SETUP_LABEL);
  co_return Result<void>{};
}

runtime::awaitable<Result<void>> transition_after_exam(core::App app) {
  // Each step's end, at debug level, in milliseconds since the end began.
  auto began = std::chrono::steady_clock::now();
  auto step_done = [&began](std::string_view step) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    log::debug(LOG_TARGET, "exam end: {} at {} ms", step, ms.count());
  };
  auto state = window_service_state(app);
  auto locking = state->transitions.lock();
  auto turn = co_await std::move(locking);
  step_done("transitions' turn taken");

  // Answers go out while the connection is still up, after the batch under way, retried
  // briefly while the connection comes back. A failure leaves them queued; it is recorded,
  // since they will not be sent any more.
  auto flushing = contest::flush_answers_at_exam_end(app);
  auto flushed = co_await std::move(flushing);
  if (!flushed) log::error(LOG_TARGET, "failed to send pending answers at exam end: {}", flushed.error().display());
  step_done("pending answers sent or kept");

  // Files under way need the connection for their UPLOAD_FINISHED: it stays up until they are
  // through, or the bound has passed (what is left is logged). No new one starts from here on.
  upload::close_exam_uploads(app);
  auto draining = upload::drain_uploads(app);
  (void)co_await std::move(draining);
  step_done("uploads drained");

  auto stopping = socket::stop_supervisor(app);
  (void)co_await std::move(stopping);
  step_done("live connection stopped");
  (void)app.windows().clear_clipboard();

  // The exam window goes whether or not the popup opened: the exam is over either way.
  auto opened = open_survey_popup(app);
  step_done("survey popup created");
  close_window_by_label(app, EXAM_LABEL);
  step_done("exam window closing");
  co_return opened;
}

bool survey_sign_out_pending(const core::App& app) { return window_service_state(app)->survey_sign_outs.load() > 0; }

namespace {

// Counts a survey's sign-out as pending for as long as its task lives.
struct PendingSignOut {
  explicit PendingSignOut(std::shared_ptr<WindowServiceState> s) : state(std::move(s)) { ++state->survey_sign_outs; }
  PendingSignOut(const PendingSignOut&) = delete;
  PendingSignOut& operator=(const PendingSignOut&) = delete;
  ~PendingSignOut() { --state->survey_sign_outs; }
  std::shared_ptr<WindowServiceState> state;
};

runtime::awaitable<void> survey_then_exit(core::App app, popup::PopupHandle handle,
                                          std::shared_ptr<PendingSignOut> pending) {
  auto ending = await_survey_popup(app, std::move(handle));
  co_await std::move(ending);
  pending.reset();
  // The exit that the survey's closing asked for was held off until now.
  if (app.windows().labels().empty()) app.windows().request_exit(0);
}

}  // namespace

Result<void> open_survey_popup(const core::App& app) {
  auto handle = popup::open_popup(popup::PopupRequest{app, std::nullopt, {}, popup::PopupKind::survey});
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto pending = std::make_shared<PendingSignOut>(window_service_state(app));
  app.spawn(survey_then_exit(app, std::move(*handle), std::move(pending))).detach();
  return {};
}

runtime::awaitable<void> await_survey_popup(core::App app, popup::PopupHandle handle) {
  // Answered or closed, the session ends.
  auto waiting = popup::wait_popup(std::move(handle));
  (void)co_await std::move(waiting);
  auto signing_out = auth::request_sign_out(app);
  auto signed_out = co_await std::move(signing_out);
  if (!signed_out) log::error(LOG_TARGET, "failed to end session after survey popup: {}", signed_out.error().display());
}

Result<std::string> open_kick_popup(const core::App& app, std::string reason) {
  popup::PopupRequest request{app, std::nullopt, {{"reason", std::move(reason)}}, popup::PopupKind::kick};
  auto handle = popup::open_popup(std::move(request));
  if (!handle) return std::unexpected(std::move(handle.error()));
  std::string label = handle->label;
  app.spawn(await_kick_popup(std::move(*handle))).detach();
  return label;
}

runtime::awaitable<Result<void>> after_logout(core::App app) {
  auto created = create_login_window(app);
  if (!created) co_return created;
  close_window_by_label(app, SETUP_LABEL);
  // A transition that got its turn before the sign-out opened the exam window for a session that
  // is now gone.
  close_window_by_label(app, EXAM_LABEL);
  co_return Result<void>{};
}

void install_window_setup_step(core::SetupPlan& plan) {
  plan.install(core::SetupStep::init_window_service, [](const core::App& app) -> Result<void> {
    init_window_service(app);
    return {};
  });
}

namespace {

// A new sign-in lifts the halt of an earlier removal or display alarm, and the end of an
// earlier exam no longer refuses answers.
runtime::awaitable<Result<void>> after_sign_in(core::App app) {
  {
    auto state = window_service_state(app);
    std::lock_guard gate(state->gate);
    state->halted = false;
  }
  auto reopening = contest::reopen_answers(app);
  co_await std::move(reopening);
  auto opening = create_initial_window(app);
  co_return co_await std::move(opening);
}

// The sign-out's own steps take their turn with the transitions, so none of these opens a
// window for a candidate who is signing out.
runtime::awaitable<Result<void>> in_turn_with_transitions(core::App app, auth::SessionHooks::Step step) {
  auto state = window_service_state(app);
  auto locking = state->transitions.lock();
  auto turn = co_await std::move(locking);
  auto running = step(app);
  co_return co_await std::move(running);
}

}  // namespace

void install_session_hooks(const core::App& app) {
  auth::session_hooks(app)->update([](auth::SessionHooks& hooks) {
    hooks.create_initial_window = [](core::App a) { return after_sign_in(std::move(a)); };
    hooks.after_logout = [](core::App a) { return after_logout(std::move(a)); };
    hooks.in_turn = [](core::App a, auth::SessionHooks::Step step) {
      return in_turn_with_transitions(std::move(a), std::move(step));
    };
  });
  contest::set_end_exam_port(
      app, [](core::App a) { return end_exam(std::move(a)); },
      [](const core::App& a) {
        auto state = window_service_state(a);
        std::lock_guard lock(state->exam_end_mutex);
        return state->exam_end != nullptr;
      });
}

std::function<runtime::awaitable<Result<std::string>>(core::App, std::string)> kick_popup_port() {
  return [](core::App app, std::string reason) -> runtime::awaitable<Result<std::string>> {
    auto opened = open_kick_popup(app, std::move(reason));
    // The monitor and the connection are stopped by now: without the popup, the exam window
    // would stay open, offline and unsupervised.
    if (!opened) close_window_by_label(app, EXAM_LABEL);
    co_return opened;
  };
}

}  // namespace vorla::services::window
