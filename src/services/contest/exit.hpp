#pragma once
// The exit from the exam before its end time ("exit_contest").

#include <functional>

#include "core/app.hpp"
#include "error/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::contest {

// What the exit needs of the window service, installed by it at start-up: the end of the exam
// (answers sent, connection stopped, clipboard cleared, survey opened, exam window closed),
// started unless this exam's end has started already, and awaited to its last step.
using EndExam = std::function<runtime::awaitable<void>(core::App)>;
// Whether this exam's end has started (by the timer or an earlier exit).
using EndBegun = std::function<bool(const core::App&)>;
void set_end_exam_port(const core::App& app, EndExam end_exam, EndBegun end_begun);

// An end already under way is awaited instead, with nothing sent: the exam is over either way,
// and its stop of the connection would cut the EXIT. Otherwise, in order, the first failure
// ending it (unless the end has started meanwhile, which is then awaited), with new file answers
// refused while it runs: the pending answers are sent (the exam goes on when they cannot be; an
// answer the server refuses is dropped and reported, and does not stop the exit); the uploads
// under way are waited for, within UPLOAD_DRAIN_LIMIT; answers given meanwhile are sent; EXIT is
// sent and answered (USER_EXITED counts: the server has the exit); the stored token is deleted
// (one already gone counts as deleted, the server has taken the exit); the stored exam end runs
// in this task; the end timer stops; then an end that the timer has started is awaited, and
// when none was armed the end runs here.
runtime::awaitable<Result<void>> exit_exam(core::App app);

}  // namespace vorla::services::contest
