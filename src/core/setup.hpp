#pragma once
// The setup hook: creates the shared states in a fixed order, performs the start-up steps that
// must finish before the first window opens and starts the monitors. Each step belongs to the
// module that owns it: start-up, which links every module, builds a SetupPlan and lets each
// module install its steps; a module that is not built leaves its steps empty. The first
// failing step ends the hook with its error.

#include "core/app.hpp"
#include "error/result.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vorla::core {

// In the order in which they run.
enum class SetupStep : std::size_t {
  init_http,            // HttpState and the bearer-token header provider
  popup_state,          // PopupState
  sync_server_time,     // TimeState, blocking; never fails (its own dialog handles failure)
  init_user_state,      // UserState and the stored candidate's record, blocking; never fails
  language_state,       // LanguageState, one empty slot per language server
  language_listener,    // the application-wide "language_lsp_out" listener
  init_socket_state,    // SocketState
  upload_state,         // UploadState
  exam_state,           // ExamState
  init_window_service,  // the first window, blocking; failures handled inside (exit requested)
  start_monitors,       // MonitorState and the two monitors
};
inline constexpr std::size_t SETUP_STEP_COUNT = 11;

std::string_view setup_step_name(SetupStep step);

using SetupFn = std::function<Result<void>(const App&)>;

class SetupPlan {
 public:
  // False, keeping the first, when the step has a body already.
  bool install(SetupStep step, SetupFn fn);
  bool installed(SetupStep step) const;
  const SetupFn& body(SetupStep step) const { return steps_[static_cast<std::size_t>(step)]; }

 private:
  std::array<SetupFn, SETUP_STEP_COUNT> steps_;
};

// Runs the installed steps in order on the calling (main) thread. A step without a body is
// skipped (its module is not part of this build); the first error ends the hook.
Result<void> setup_app(const App& app, const SetupPlan& plan);

// The text with which start-up stops the process when the hook fails.
std::string setup_failure_text(const error::AppError& error);

}  // namespace vorla::core
