#include "services/contest/exit.hpp"

#include <memory>
#include <mutex>

#include "services/auth/session.hpp"
#include "services/contest/exam_state.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/time/time.hpp"

namespace vorla::services::contest {

namespace {

struct EndExamPort {
  std::mutex mutex;
  EndExam end_exam;
};

std::shared_ptr<EndExamPort> end_exam_port(const app::App& app) { return app.state_or_make<EndExamPort>(); }

}  // namespace

void set_end_exam_port(const app::App& app, EndExam end_exam) {
  auto port = end_exam_port(app);
  std::lock_guard lock(port->mutex);
  port->end_exam = std::move(end_exam);
}

runtime::awaitable<Result<void>> exit_exam(app::App app) {
  // Before EXIT: once the server has the exit it may refuse answers, and the end's own flush
  // would come too late.
  auto flushing = flush_pending_answers(app);
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return flushed;

  auto exiting = socket::request_exit(app);
  auto exited = co_await std::move(exiting);
  if (!exited) co_return exited;

  auto retiring = auth::retire_token(app);
  auto retired = co_await std::move(retiring);
  if (!retired) co_return retired;

  auto running = time::run_scheduled_now(app);
  auto ran = co_await std::move(running);
  if (!ran) co_return ran;
  auto cancelled = time::cancel_scheduled_run(app);
  if (!cancelled) co_return cancelled;

  // The end that ran above is over; one the timer took is waited for; none armed runs now.
  EndExam end_exam;
  {
    auto port = end_exam_port(app);
    std::lock_guard lock(port->mutex);
    end_exam = port->end_exam;
  }
  if (end_exam) {
    auto ending = end_exam(app);
    co_await std::move(ending);
  }
  co_return Result<void>{};
}

}  // namespace vorla::services::contest
