#include "services/contest/exit.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "services/auth/session.hpp"
#include "services/contest/exam_state.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/time/time.hpp"
#include "services/upload/upload.hpp"

namespace vorla::services::contest {

namespace {

struct EndExamPort {
  std::mutex mutex;
  EndExam end_exam;
  EndBegun end_begun;
};

std::shared_ptr<EndExamPort> end_exam_port(const core::App& app) { return app.state_or_make<EndExamPort>(); }

}  // namespace

void set_end_exam_port(const core::App& app, EndExam end_exam, EndBegun end_begun) {
  auto port = end_exam_port(app);
  std::lock_guard lock(port->mutex);
  port->end_exam = std::move(end_exam);
  port->end_begun = std::move(end_begun);
}

namespace {

std::pair<EndExam, EndBegun> installed_port(const core::App& app) {
  auto port = end_exam_port(app);
  std::lock_guard lock(port->mutex);
  return {port->end_exam, port->end_begun};
}

bool end_has_begun(const core::App& app) {
  auto [end_exam, end_begun] = installed_port(app);
  return end_exam && end_begun && end_begun(app);
}

// Refuses new file answers for as long as the exit runs.
struct ExamUploadsHeld {
  explicit ExamUploadsHeld(core::App a) : app(std::move(a)) { upload::hold_exam_uploads(app); }
  ExamUploadsHeld(const ExamUploadsHeld&) = delete;
  ExamUploadsHeld& operator=(const ExamUploadsHeld&) = delete;
  ~ExamUploadsHeld() { upload::release_exam_uploads(app); }
  core::App app;
};

runtime::awaitable<Result<void>> await_end(core::App app) {
  auto end_exam = installed_port(app).first;
  if (end_exam) {
    auto ending = end_exam(app);
    co_await std::move(ending);
  }
  co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> exit_exam(core::App app) {
  if (end_has_begun(app)) {
    auto ending = await_end(app);
    co_return co_await std::move(ending);
  }
  // No file answer starts while the exit runs: the wait below would not see it. A failed exit
  // lets them start again.
  ExamUploadsHeld held(app);

  // Before EXIT: once the server has the exit it may refuse answers, and the end's own flush
  // would come too late. First at once, so that a lost connection fails the exit without
  // waiting for the uploads.
  auto flushing = flush_pending_answers(app);
  auto flushed = co_await std::move(flushing);
  if (!flushed) {
    if (end_has_begun(app)) {
      auto ending = await_end(app);
      co_return co_await std::move(ending);
    }
    co_return flushed;
  }

  // Files under way reach the server (their UPLOAD_FINISHED answered) before EXIT, within the
  // bound; what is left then is logged and the exit goes on. Answers given meanwhile follow.
  auto draining = upload::drain_uploads(app);
  (void)co_await std::move(draining);
  // The end time may have come during that wait: the end, already under way, finishes the exam.
  if (end_has_begun(app)) {
    auto ending = await_end(app);
    co_return co_await std::move(ending);
  }
  auto flushing_again = flush_pending_answers(app);
  flushed = co_await std::move(flushing_again);
  if (!flushed) {
    if (end_has_begun(app)) {
      auto ending = await_end(app);
      co_return co_await std::move(ending);
    }
    co_return flushed;
  }

  // USER_EXITED counts as answered: an earlier EXIT reached the server and only its answer was lost.
  auto exiting = socket::request_exit(app);
  auto exited = co_await std::move(exiting);
  if (!exited) {
    // The end started while the answers went out has stopped the connection under the EXIT.
    if (end_has_begun(app)) {
      auto ending = await_end(app);
      co_return co_await std::move(ending);
    }
    co_return exited;
  }

  auto retiring = auth::retire_token(app);
  auto retired = co_await std::move(retiring);
  if (!retired) co_return retired;

  auto running = time::run_scheduled_now(app);
  auto ran = co_await std::move(running);
  if (!ran) co_return ran;
  auto cancelled = time::cancel_scheduled_run(app);
  if (!cancelled) co_return cancelled;

  // The end that ran above is over; one the timer took is waited for; none armed runs now.
  auto ending = await_end(app);
  co_return co_await std::move(ending);
}

}  // namespace vorla::services::contest
