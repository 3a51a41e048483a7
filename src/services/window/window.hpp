#pragma once
// The window service: which window the candidate sees, and when that changes. At start-up and
// after sign-in it opens the login window, the setup window, the exam window or the survey
// popup; it arms the server clock's deadline timer with the move from setup to exam (at the
// contest's start) or with the end of the exam (at its end); and it opens the survey and kick
// popups with which a candidate's time in the client ends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/setup.hpp"
#include "error/result.hpp"
#include "models/data/user.hpp"
#include "platform/runtime/sync.hpp"
#include "services/popup/popup.hpp"
#include "services/time/time_state.hpp"

namespace vorla::services::window {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::services::window";

// Transitions (the setup transition from its timer or from "recreate_window", the exam end, the
// first window after the live connection is up) take turns, so no window is built twice.
struct WindowServiceState {
  runtime::AsyncMutex transitions;
  // Under `transitions`: the candidate has left the setup window that the service last opened,
  // so a setup transition that waited for its turn has nothing left to do.
  bool left_setup = false;
  // Survey popups whose sign-out has not finished: the application must not exit under them.
  std::atomic<int> survey_sign_outs{0};

  // Held while the setup or exam window is built and its timer armed (never across a wait), so
  // a halt falls wholly before or after such a step.
  std::mutex gate;
  // Under `gate`: a removal by the server or a display alarm ended supervision; until the next
  // sign-in no path here builds the setup or exam window.
  bool halted = false;
  // The deadline timer was last armed with the setup transition (written under `gate` by the
  // transitions).
  std::atomic<bool> setup_armed{false};
  // The end of the exam window that was armed last, once started (by the timer or the exit
  // command, whichever comes first); the other starter waits for it.
  std::mutex exam_end_mutex;
  std::shared_ptr<runtime::JoinHandle<void>> exam_end;
};
// The registered state (registered on first use).
std::shared_ptr<WindowServiceState> window_service_state(const core::App& app);

// A survey popup is open or its sign-out still runs. Closing the survey popup closes the last
// window, and the application would otherwise exit before the session and the token are gone.
bool survey_sign_out_pending(const core::App& app);

// Start-up, on the main thread (the event loop keeps running while it waits): opens the first
// window; a failure is logged and turns into an exit request with code 0.
void init_window_service(const core::App& app);

// Reads the record and the server time once, then: no record -> login window; exited and ended
// -> survey popup; otherwise the live connection is started (first connection awaited), then the
// exam window with its end armed (verified and started) or the setup window with its start armed.
runtime::awaitable<Result<void>> create_initial_window(core::App app);

// Arms the deadline timer at the contest's start with the setup transition.
Result<void> schedule_setup_transition(const core::App& app, const models::User& user);
// Arms the deadline timer at the contest's end with the exam end.
Result<void> schedule_exam_end(const core::App& app, const models::User& user);

// A verified candidate after the start: exam window (end armed) or, when the contest has ended
// for a candidate who exited, the survey popup; then the setup window closes. Otherwise nothing.
runtime::awaitable<Result<void>> transition_after_setup(core::App app);

// The end of the exam, in order: pending answers sent, new file answers refused, the uploads
// under way waited for (within UPLOAD_DRAIN_LIMIT), live connection stopped, clipboard cleared,
// survey popup opened, exam window closed (also when the popup could not be opened).
// Yields the popup's failure.
runtime::awaitable<Result<void>> transition_after_exam(core::App app);

// The steps the deadline timer stores; each logs its own failure.
time::ScheduledWork setup_transition_task(core::App app);
time::ScheduledWork exam_end_task(core::App app);

// The exam end as a task of its own, started once per arming, and waited for to its last step
// (so stopping whoever waits never cuts it short). What the timer and the exit command run.
runtime::awaitable<void> end_exam(core::App app);

// Opens the survey popup and leaves a detached task that signs out once it is answered.
Result<void> open_survey_popup(const core::App& app);
runtime::awaitable<void> await_survey_popup(core::App app, popup::PopupHandle handle);

// Opens the kick popup at "/popup/kick?reason=<reason>" and yields its label.
Result<std::string> open_kick_popup(const core::App& app, std::string reason);

// After sign-out: the login window, then the setup window (and an exam window that a transition
// opened while the sign-out was on its way) closes.
runtime::awaitable<Result<void>> after_logout(core::App app);

// A removal or a display alarm: nothing moves the candidate on into the exam any more, and a
// setup transition still armed is disarmed. The exam end stays armed. A new sign-in lifts it.
void halt_transitions(const core::App& app);

// "recreate_window": the setup transition, its failure returned to the setup window.
void register_window_commands(core::CommandRegistry& registry);

// Wiring: the setup step that opens the first window, the sign-in, sign-out and exit hooks, and
// the removal handling's port that opens the kick popup.
void install_window_setup_step(core::SetupPlan& plan);
void install_session_hooks(const core::App& app);
std::function<runtime::awaitable<Result<std::string>>(core::App, std::string)> kick_popup_port();

}  // namespace vorla::services::window
