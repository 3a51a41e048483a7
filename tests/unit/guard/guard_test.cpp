// The window and run-event guards: the locked exam window, popups whose windows go away, the
// exit refusal, the resume re-synchronisation and the second start.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "services/guard/guard.hpp"
#include "services/popup/popup.hpp"
#include "services/user/user.hpp"
#include "support/wait.hpp"

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace guard = services::guard;
namespace popup = services::popup;
using WindowKind = shell::WindowEvent::Kind;
using RunKind = shell::RunEvent::Kind;

// Chooses which user the fixture puts in UserState: none leaves it empty, while fullscreen and
// windowed both set a verified user "u1" whose contest.fullscreen flag is true or false.
enum class Candidate { none, fullscreen, windowed };

struct GuardFixture {
  // Members are built in declaration order, so rt and port must come before app, which takes both
  // of them.
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 2}};
  std::shared_ptr<core::FakeWindowPort> port = std::make_shared<core::FakeWindowPort>();
  core::App app{rt, port};

  // By default no user is installed.
  explicit GuardFixture(Candidate candidate = Candidate::none) {
    auto users = std::make_shared<services::user::UserState>();
    if (candidate != Candidate::none) {
      models::User user;
      user.id = "u1";
      user.verified = true;
      user.contest.fullscreen = candidate == Candidate::fullscreen;
      users->user = user;
    }
    // The UserState is managed even when it is empty. The empty state is a separate case from an
    // App that has no user state at all, which ExamLock tests on its own.
    app.manage(users);
  }
  ~GuardFixture() {
    // Drops any destroyed-window callback before the runtime stops, so a callback that captures
    // this fixture, such as the one the popup test installs, is not left on the port.
    port->on_destroyed(nullptr);
    rt.shutdown();
  }
};

// Only the exact label "exam" with a fullscreen contest locks. "exam2" shows the label must match
// in full and not as a prefix, and "Exam" shows the match is case-sensitive.
TEST(ExamLock, NeedsTheExamWindowASignedInCandidateAndAFullscreenContest) {
  struct Case {
    std::string label;
    Candidate candidate;
    bool locked;
  } cases[] = {
      {"exam", Candidate::fullscreen, true},  {"exam", Candidate::windowed, false},
      {"exam", Candidate::none, false},       {"setup", Candidate::fullscreen, false},
      {"exam2", Candidate::fullscreen, false}, {"popup-1", Candidate::fullscreen, false},
      {"Exam", Candidate::fullscreen, false},
  };
  for (const auto& c : cases) {
    // The trace adds the enum's underlying value: 0 for none, 1 for fullscreen, 2 for windowed.
    SCOPED_TRACE(c.label + " " + std::to_string(static_cast<int>(c.candidate)));
    GuardFixture f(c.candidate);
    EXPECT_EQ(guard::is_exam_locked(f.app, c.label), c.locked);
  }
  // Without a candidate state at all.
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 1}};
  // An App that never had a UserState managed must still answer "not locked" instead of failing.
  core::App bare(rt, std::make_shared<core::FakeWindowPort>());
  EXPECT_FALSE(guard::is_exam_locked(bare, "exam"));
}

// Only two cases touch the port. A close request on a locked exam is prevented and refocuses the
// exam. A locked exam that loses focus is shown and then focused, in that order. Gaining focus,
// being destroyed, an unlocked exam and every other label leave the port alone.
TEST(WindowGuard, EventsByWindowAndLock) {
  struct Case {
    std::string name;
    Candidate candidate;
    std::string label;
    WindowKind kind;
    bool focused;
    bool prevented;
    std::vector<std::string> operations;
  } cases[] = {
      {"locked exam close", Candidate::fullscreen, "exam", WindowKind::CloseRequested, false, true, {"focus exam"}},
      {"windowed exam close", Candidate::windowed, "exam", WindowKind::CloseRequested, false, false, {}},
      {"exam close, no candidate", Candidate::none, "exam", WindowKind::CloseRequested, false, false, {}},
      {"setup close", Candidate::fullscreen, "setup", WindowKind::CloseRequested, false, false, {}},
      {"popup close", Candidate::fullscreen, "popup-a", WindowKind::CloseRequested, false, false, {}},
      {"locked exam loses focus", Candidate::fullscreen, "exam", WindowKind::FocusChanged, false, false,
       {"show exam", "focus exam"}},
      {"locked exam gains focus", Candidate::fullscreen, "exam", WindowKind::FocusChanged, true, false, {}},
      {"windowed exam loses focus", Candidate::windowed, "exam", WindowKind::FocusChanged, false, false, {}},
      {"setup loses focus", Candidate::fullscreen, "setup", WindowKind::FocusChanged, false, false, {}},
      {"locked exam destroyed", Candidate::fullscreen, "exam", WindowKind::Destroyed, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardFixture f(c.candidate);
    // The window is opened so the port knows the label. The expected lists show that opening is
    // not one of the recorded operations.
    f.port->open(c.label);
    shell::WindowEvent event(c.kind, c.label, c.focused);
    guard::on_window_event(f.app, event);
    EXPECT_EQ(event.close_prevented(), c.prevented);
    // operations() lists each port call as "verb label", in call order.
    EXPECT_EQ(f.port->operations(), c.operations);
  }
}

TEST(WindowGuard, PopupCloseRequestIsNotedAndNotRefused) {
  // The capture starts before the event at debug level, so a debug-level record is kept.
  log::Capture capture(log::Level::debug);
  GuardFixture f(Candidate::fullscreen);
  shell::WindowEvent event(WindowKind::CloseRequested, "popup-1234");
  guard::on_window_event(f.app, event);
  EXPECT_FALSE(event.close_prevented());
  auto records = capture.records();
  // The test looks for one exact record, then checks its level and its target as well.
  auto it = std::find_if(records.begin(), records.end(),
                         [](const log::Record& r) { return r.text == "Popup window close requested: popup-1234."; });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->level, log::Level::debug);
  EXPECT_EQ(it->target, "vorla_contest_engine_lib");
}

// The shell reports each destroyed window to the guard; a popup's destruction resolves it.
TEST(WindowGuard, DestroyedPopupResolvesFalseAndAResolvedOneOnlyNotes) {
  log::Capture capture(log::Level::debug);
  GuardFixture f;
  ASSERT_TRUE(popup::init_popup_state(f.app));
  // Stands in for the shell: each window the port destroys is passed on to the guard as a
  // Destroyed event.
  f.port->on_destroyed([&f](const std::string& label) {
    shell::WindowEvent event(WindowKind::Destroyed, label);
    guard::on_window_event(f.app, event);
  });

  auto gone = popup::open_popup(popup::PopupRequest{f.app, std::nullopt, {}, popup::PopupKind::monitor});
  ASSERT_TRUE(gone);
  auto gone_label = gone->label;
  (void)f.port->destroy(gone_label);
  // value_or(true) makes a join with no value fail this expectation, instead of quietly counting
  // as false.
  EXPECT_FALSE(f.rt.spawn(popup::wait_popup(std::move(*gone))).blocking_join().value_or(true));

  auto answered = popup::open_popup(popup::PopupRequest{f.app, std::nullopt, {}, popup::PopupKind::survey});
  ASSERT_TRUE(answered);
  auto answered_label = answered->label;
  // Answering true closes the survey's window, as the exists check below confirms. That close
  // comes back through the callback, and the guard then finds the popup already resolved.
  ASSERT_TRUE(popup::resolve_popup(f.app, answered_label, true));
  EXPECT_TRUE(f.rt.spawn(popup::wait_popup(std::move(*answered))).blocking_join().value_or(false));
  EXPECT_FALSE(f.port->exists(answered_label));

  // Exactly one "already resolved or missing" note is expected: none for the popup that the
  // destruction itself resolved, and one for the answered popup whose window closed after
  // resolve_popup.
  EXPECT_EQ(capture.count("Popup " + gone_label + " was already resolved or missing."), 0u);
  EXPECT_EQ(capture.count("Popup " + answered_label + " was already resolved or missing."), 1u);
  auto state = f.app.state<popup::PopupState>();
  std::lock_guard lock(state->mutex);
  // After both outcomes, no popup is left waiting on a sender.
  EXPECT_TRUE(state->senders.empty());
}

// Exit is refused only because a window labelled "exam" exists: the windowed candidate is not
// locked. The refusal holds both with an exit code of 0 and with no code.
TEST(RunGuard, ExitIsRefusedExactlyWhileTheExamWindowExists) {
  GuardFixture f(Candidate::windowed);  // the contest's flags play no part
  f.port->open("exam");
  for (std::optional<int> code : {std::optional<int>(0), std::optional<int>()}) {
    shell::RunEvent exit(RunKind::ExitRequested, code);
    guard::on_run_event(f.app, exit);
    EXPECT_TRUE(exit.exit_prevented());
  }
  (void)f.port->destroy("exam");
  f.port->open("setup");
  shell::RunEvent exit(RunKind::ExitRequested, 0);
  guard::on_run_event(f.app, exit);
  EXPECT_FALSE(exit.exit_prevented());
  // Only ExitRequested can be prevented; Ready and Exit pass through.
  for (auto kind : {RunKind::Ready, RunKind::Exit}) {
    shell::RunEvent other(kind);
    guard::on_run_event(f.app, other);
    EXPECT_FALSE(other.exit_prevented());
  }
}

TEST(RunGuard, ResumeSynchronisesTheClockAgain) {
  log::Capture capture(log::Level::debug);
  GuardFixture f;
  // No HTTP client here, so the synchronisation fails and says so.
  shell::RunEvent resumed(RunKind::Resumed);
  guard::on_run_event(f.app, resumed);
  // The failure note can appear after on_run_event returns, so the check polls with eventually
  // instead of reading the capture once.
  EXPECT_TRUE(eventually([&] { return capture.contains("failed to refetch time on resume: "); }));
}

TEST(SecondInstance, FocusesTheFirstWindowListed) {
  GuardFixture f;
  // With no windows open there is nothing to focus, and no operation is recorded.
  guard::on_second_instance(f.app);
  EXPECT_TRUE(f.port->operations().empty());
  f.port->open("setup");
  f.port->open("popup-1");
  guard::on_second_instance(f.app);
  // setup was opened before popup-1 and is the only window focused.
  EXPECT_EQ(f.port->operations(), std::vector<std::string>{"focus setup"});
}

TEST(GuardHooks, InstallsAllThree) {
  GuardFixture f(Candidate::fullscreen);
  core::StartupHooks hooks;
  guard::install_guard_hooks(hooks);
  // All three hooks must be set before any of them is called.
  ASSERT_TRUE(hooks.on_window_event && hooks.on_run_event && hooks.on_second_instance);
  f.port->open("exam");
  shell::WindowEvent close(WindowKind::CloseRequested, "exam");
  hooks.on_window_event(f.app, close);
  EXPECT_TRUE(close.close_prevented());
  shell::RunEvent exit(RunKind::ExitRequested, 0);
  hooks.on_run_event(f.app, exit);
  EXPECT_TRUE(exit.exit_prevented());
  hooks.on_second_instance(f.app, {"--x"}, "/tmp");
  // Only the last operation is checked, because the close refusal earlier has already recorded
  // operations of its own.
  EXPECT_EQ(f.port->operations().back(), "focus exam");
}

}  // namespace
}  // namespace vorla::test
