// The window definitions, the choice of the first window, the setup transition with
// "recreate_window", the end of the exam and the kick popup, on a fake window port.

#include <gtest/gtest.h>

#include "services/auth/session.hpp"
#include "services/monitor/monitor.hpp"
#include "unit/monitor/monitor_support.hpp"
#include "window_fixture.hpp"

namespace vorla::test {
namespace {

// ---- window definitions ----

struct Expected {
  std::string name;
  core::WindowOptions options;
  std::string label, route, title;
  double width, height;
  // Only the exam variants carry a minimum size, 1280 by 800.
  std::optional<std::pair<double, double>> min_size;
  bool resizable, minimizable, maximizable, closable, maximized, always_on_top, fullscreen, content_protected,
      centered;
};

// Every window is hidden, undecorated and shadowed. Only login is closable. Login and setup are
// centered. Every exam variant is maximized, content-protected and uncentered. code changes only
// the route to "/exam/algorithm/0". fullscreen makes the exam fullscreen and always on top, and
// removes resizing, minimizing and maximizing.
TEST(WindowConfig, EveryWindowHasItsTableSettingsOnTheHiddenFramelessBase) {
  const std::pair<double, double> exam_min{1280, 800};
  const Expected cases[] = {
      {"login", window::login_window_options(), "login", "/login", "Login Window", 360, 440, std::nullopt, false, true,
       false, true, false, false, false, false, true},
      {"setup", window::setup_window_options(), "setup", "/setup", "Setup Window", 600, 540, std::nullopt, false, true,
       false, false, false, false, false, false, true},
      {"exam", window::exam_window_options(false, false), "exam", "/exam", "Exam Window", 1280, 800, exam_min, true,
       true, true, false, true, false, false, true, false},
      {"code exam", window::exam_window_options(true, false), "exam", "/exam/algorithm/0", "Exam Window", 1280, 800,
       exam_min, true, true, true, false, true, false, false, true, false},
      {"fullscreen exam", window::exam_window_options(false, true), "exam", "/exam", "Exam Window", 1280, 800,
       exam_min, false, false, false, false, true, true, true, true, false},
      {"fullscreen code exam", window::exam_window_options(true, true), "exam", "/exam/algorithm/0", "Exam Window",
       1280, 800, exam_min, false, false, false, false, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& o = c.options;
    EXPECT_EQ(o.label, c.label);
    EXPECT_EQ(o.route, c.route);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.min_size, c.min_size);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.shadow);
    EXPECT_EQ(o.resizable, c.resizable);
    EXPECT_EQ(o.minimizable, c.minimizable);
    EXPECT_EQ(o.maximizable, c.maximizable);
    EXPECT_EQ(o.closable, c.closable);
    EXPECT_EQ(o.maximized, c.maximized);
    EXPECT_EQ(o.always_on_top, c.always_on_top);
    EXPECT_EQ(o.fullscreen, c.fullscreen);
    EXPECT_EQ(o.content_protected, c.content_protected);
    EXPECT_EQ(o.centered, c.centered);
  }
}

// A second build under a label already in use fails with WindowShell and builds nothing more. Each
// builder logs a debug line under CONFIG_LOG_TARGET. Closing asks the shell to destroy only a
// window that exists.
TEST(WindowConfig, BuildersLogFailOnALabelInUseAndCloseOnlyExistingWindows) {
  WindowFixture f;
  ASSERT_TRUE(window::create_login_window(f.app));
  auto again = window::create_login_window(f.app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), error::AppError::Kind::WindowShell);
  EXPECT_EQ(f.built("login").size(), 1u);
  ASSERT_TRUE(window::create_exam_window(f.app, true, true));
  EXPECT_EQ(f.built("exam").at(0).route, "/exam/algorithm/0");
  for (auto text : {"Creating login window...", "Creating exam window..."}) {
    bool found = false;
    for (const auto& r : f.logs.records())
      if (r.text == text && r.target == window::CONFIG_LOG_TARGET && r.level == log::Level::debug) found = true;
    EXPECT_TRUE(found) << text;
  }

  window::close_window_by_label(f.app, "setup");  // none: nothing asked of the shell
  EXPECT_EQ(f.count_op("destroy setup"), 0u);
  window::close_window_by_label(f.app, "exam");
  EXPECT_EQ(f.count_op("destroy exam"), 1u);
  EXPECT_FALSE(f.port->exists("exam"));
}

// ---- the first window ----

struct InitialCase {
  std::string name;
  std::optional<models::User> user;
  DateTime now;
  std::string window;  // "login", "setup", "exam" or "survey"
  // True when one CONNECTION_ATTEMPT is expected in the log.
  bool connection;
  std::optional<bool> timer;  // none: armed for a passed instant, so it may have fired already
};

// Edges: at exactly START the contest has not started yet (setup), and 1ns later it has (exam). At
// exactly END it has ended, and 1ns earlier it has not. An exited record gets the survey at or
// after END even when unverified, and never starts a connection. Every setup or exam row starts
// one connection.
TEST(InitialWindow, DecisionTableWithExactEdges) {
  // One nanosecond is the smallest shift DateTime holds, so these rows test the edges themselves.
  const auto ns = 1ns;
  const InitialCase cases[] = {
      {"no record", std::nullopt, START, "login", false, false},
      {"exited, now at the end", candidate(true, true), END, "survey", false, false},
      {"exited unverified, after the end", candidate(false, true), shifted(END, 1h), "survey", false, false},
      {"exited, just before the end", candidate(true, true), shifted(END, -ns), "exam", true, true},
      {"verified, now at the start", candidate(true, false), START, "setup", true, std::nullopt},
      {"verified, just after the start", candidate(true, false), shifted(START, ns), "exam", true, true},
      {"verified, before the start", candidate(true, false), shifted(START, -1h), "setup", true, true},
      {"unverified, before the start", candidate(false, false), shifted(START, -1h), "setup", true, true},
      {"unverified, running", candidate(false, false), shifted(START, 1h), "setup", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(c.now);
    if (c.user) f.sign_in(*c.user);
    auto r = f.run(window::create_initial_window(f.app));
    ASSERT_TRUE(r) << r.error().display();
    std::vector<std::string> labels = f.port->labels();
    ASSERT_EQ(labels.size(), 1u);
    // The survey opens as a popup, so the only label is the popup's and its route is checked
    // instead of the label.
    if (c.window == "survey") {
      EXPECT_EQ(f.popup_routes(), std::vector<std::string>{"/popup/survey"});
    } else {
      EXPECT_EQ(labels[0], c.window);
    }
    EXPECT_EQ(f.logs.count(CONNECTION_ATTEMPT), c.connection ? 1u : 0u);
    if (c.timer) {
      EXPECT_EQ(f.time()->has_scheduled_work(), *c.timer);
    }
  }
}

// The end is armed for an instant already past, so it runs as soon as it is armed. The exam
// window, built with the code route, gives way to the survey, and the clipboard is cleared once.
TEST(InitialWindow, EndedContestForAVerifiedCandidateWhoDidNotExitEndsAtOnce) {
  WindowFixture f(shifted(END, 1s));
  f.sign_in(candidate(true, false, true, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  EXPECT_EQ(f.built("exam").at(0).route, "/exam/algorithm/0");
  // The end armed at a passed end time runs at once: the exam window gives way to the survey.
  ASSERT_TRUE(eventually([&] { return !f.port->exists("exam") && f.open_popup_label(); }));
  EXPECT_EQ(f.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_EQ(f.count_op("clear clipboard"), 1u);
}

// For an unverified candidate after the end, the start armed for a past instant fires at once and
// does nothing, so setup stays and no exam window is ever built.
TEST(InitialWindow, UnverifiedAfterTheEndGetsSetupAndTheStartRunsAtOnceWithoutEffect) {
  WindowFixture f(shifted(END, 1s));
  f.sign_in(candidate(false, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  ASSERT_TRUE(eventually([&] { return !f.time()->has_scheduled_work(); }));
  EXPECT_TRUE(f.port->exists("setup"));
  EXPECT_TRUE(f.built("exam").empty());
}

TEST(InitService, FailureIsLoggedAndAsksToExitWithCodeZero) {
  WindowFixture f;
  f.sign_in(candidate(true, false));
  // Making the setup build fail makes the first window fail for this verified candidate before the
  // start.
  f.port->fail_create("setup");
  window::init_window_service(f.app);
  // Failure is logged with its error after this text, and the application is asked to exit with
  // code 0, recorded by the port as "exit 0".
  EXPECT_EQ(f.logs.count("failed to create initial window: "), 1u);
  EXPECT_EQ(f.count_op("exit 0"), 1u);
  EXPECT_FALSE(f.logs.contains("Window service initialized successfully."));
}

// With no record signed in, initialization opens login and logs both the start and the success
// lines.
TEST(InitService, SuccessOpensTheLoginWindowWithoutRecord) {
  WindowFixture f;
  window::init_window_service(f.app);
  EXPECT_TRUE(f.port->exists("login"));
  EXPECT_TRUE(f.logs.contains("Initializing window service..."));
  EXPECT_TRUE(f.logs.contains("Window service initialized successfully."));
  EXPECT_EQ(f.count_op("exit 0"), 0u);
}

// ---- setup transition ----

struct TransitionCase {
  std::string name;
  std::optional<models::User> user;
  DateTime now;
  // "nothing" means setup stays and nothing is armed; "exam" means only exam is open and its end
  // is armed; "survey" means setup is closed and only the survey popup is shown.
  std::string effect;  // "nothing", "exam", "survey"
};

// transition_after_setup never starts the live connection, unlike the first window. It moves on
// only for a verified record strictly after START. An exited record goes to the exam before END
// and to the survey from END on.
TEST(SetupTransition, TransitionTable) {
  const TransitionCase cases[] = {
      {"no record", std::nullopt, shifted(START, 1h), "nothing"},
      {"unverified", candidate(false, false), shifted(START, 1h), "nothing"},
      {"verified, now at the start", candidate(true, false), START, "nothing"},
      {"verified, running", candidate(true, false), shifted(START, 1ns), "exam"},
      {"exited before the end", candidate(true, true), shifted(END, -1ns), "exam"},
      {"exited, now at the end", candidate(true, true), END, "survey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(c.now);
    if (c.user) f.sign_in(*c.user);
    f.port->open("setup");
    auto r = f.run(window::transition_after_setup(f.app));
    ASSERT_TRUE(r) << r.error().display();
    if (c.effect == "nothing") {
      EXPECT_EQ(f.port->labels(), std::vector<std::string>{"setup"});
      EXPECT_FALSE(f.time()->has_scheduled_work());
    } else if (c.effect == "exam") {
      EXPECT_EQ(f.port->labels(), std::vector<std::string>{"exam"});
      EXPECT_TRUE(f.time()->has_scheduled_work());
    } else {
      EXPECT_FALSE(f.port->exists("setup"));
      EXPECT_TRUE(f.built("exam").empty());
      EXPECT_EQ(f.popup_routes(), std::vector<std::string>{"/popup/survey"});
      EXPECT_FALSE(f.time()->has_scheduled_work());
    }
    EXPECT_EQ(f.logs.count(CONNECTION_ATTEMPT), 0u);
  }
}

// No setup window is open, yet the exam is built, and with the candidate's fullscreen flag.
TEST(SetupTransition, OpensTheExamWindowEvenWhenTheSetupWindowIsGone) {
  WindowFixture f(shifted(START, 1s));
  f.sign_in(candidate(true, false, false, true));
  ASSERT_TRUE(f.run(window::transition_after_setup(f.app)));
  ASSERT_EQ(f.built("exam").size(), 1u);
  EXPECT_TRUE(f.built("exam")[0].fullscreen);
}

// setup_transition_task returns a callable that yields the timer's task. Its failure is logged
// once under the timer's message, setup stays open and nothing is left armed.
TEST(SetupTransition, FailedExamWindowKeepsSetupAndTheTimerLogsOnce) {
  WindowFixture f(shifted(START, 1s));
  f.sign_in(candidate(true, false));
  f.port->open("setup");
  f.port->fail_create("exam");
  f.run(window::setup_transition_task(f.app)());
  EXPECT_EQ(f.logs.count("transition after setup failed: "), 1u);
  EXPECT_TRUE(f.port->exists("setup"));
  EXPECT_FALSE(f.time()->has_scheduled_work());
}

// Ten seconds before the start, recreate_window replies null and does nothing, and the armed start
// stays. Advancing 11s passes START, so that armed start opens the exam and closes setup.
TEST(RecreateWindow, BeforeTheStartAnswersNullAndKeepsTheArmedStart) {
  WindowFixture f(shifted(START, -10s));
  f.sign_in(candidate(true, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  ASSERT_TRUE(f.port->exists("setup"));
  auto reply = f.call("recreate_window");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"setup"});
  EXPECT_TRUE(f.time()->has_scheduled_work());

  // The armed start still moves the candidate on at the start time.
  f.manual->advance(11s);
  ASSERT_TRUE(eventually([&] { return f.port->exists("exam") && !f.port->exists("setup"); }));
  EXPECT_EQ(f.built("exam").size(), 1u);
}

// An unverified candidate at the start spends the armed start without effect. Once verified,
// recreate_window itself opens the exam, closes setup and arms the end, which set_now(END) then
// fires.
TEST(RecreateWindow, AfterTheStartOpensTheExamArmsItsEndAndClosesSetup) {
  WindowFixture f(shifted(START, -10s));
  f.sign_in(candidate(false, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  // Not verified at the start: the armed start is spent without effect.
  f.manual->advance(11s);
  ASSERT_TRUE(eventually([&] { return !f.time()->has_scheduled_work(); }));
  EXPECT_TRUE(f.port->exists("setup"));

  f.sign_in(candidate(true, false));
  auto reply = f.call("recreate_window");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"exam"});
  EXPECT_TRUE(f.time()->has_scheduled_work());

  // The armed end runs at the end time.
  f.set_now(END);
  ASSERT_TRUE(eventually([&] { return !f.port->exists("exam") && f.open_popup_label(); }));
  EXPECT_EQ(f.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

// A failed exam build reaches the caller as a failed reply whose message is "MODULE_ERROR". Setup
// stays open, and the timer's failure line is not written.
TEST(RecreateWindow, FailureReachesTheSetupWindow) {
  WindowFixture f(shifted(START, 1s));
  f.sign_in(candidate(true, false));
  f.port->open("setup");
  f.port->fail_create("exam");
  auto reply = f.call("recreate_window");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value()["message"], "MODULE_ERROR");
  EXPECT_TRUE(f.port->exists("setup"));
  EXPECT_FALSE(f.logs.contains("transition after setup failed"));
}

// ---- end of the exam ----

TEST(ExamEnd, ClearsTheClipboardOpensTheSurveyThenClosesTheExamWindow) {
  // Expected order: the clipboard is cleared, the survey popup opens, and only then is the exam
  // window destroyed. The hook records whether a popup already existed at the exam's destruction,
  // and this replaces the fixture's popup hook for this test.
  WindowFixture f(shifted(START, 1h));
  f.sign_in(candidate(true, false));
  f.port->open("exam");
  bool popup_before_exam_closed = false;
  f.port->on_destroyed([&](const std::string& label) {
    if (label == "exam") popup_before_exam_closed = f.open_popup_label().has_value();
  });
  // With clipboard clearing set to fail, the end still completes and logs no transition failure.
  f.port->fail_clipboard(true);  // a clipboard failure changes nothing
  f.run(window::exam_end_task(f.app)());
  EXPECT_FALSE(f.port->exists("exam"));
  EXPECT_TRUE(popup_before_exam_closed);
  auto ops = f.port->operations();
  auto clear = std::find(ops.begin(), ops.end(), "clear clipboard");
  auto destroy = std::find(ops.begin(), ops.end(), "destroy exam");
  ASSERT_NE(clear, ops.end());
  EXPECT_LT(clear, destroy);
  EXPECT_FALSE(f.logs.contains("transition after exam failed"));
  // An empty queue: nothing to send, nothing to complain about.
  EXPECT_FALSE(f.logs.contains("failed to send pending answers"));
  // The hook captures popup_before_exam_closed, which is destroyed before f, so the hook is
  // dropped before f's destructor can destroy more windows.
  f.port->on_destroyed(nullptr);
}

// A survey that cannot open is logged once at error level under LOG_TARGET, yet the clipboard is
// still cleared and the exam window still closes.
TEST(ExamEnd, SurveyPopupFailureIsLoggedOnceAndTheExamWindowStillCloses) {
  WindowFixture f(shifted(START, 1h));
  f.port->open("exam");
  f.port->fail_create("popup");
  f.run(window::exam_end_task(f.app)());
  EXPECT_EQ(f.logs.count("transition after exam failed: "), 1u);
  for (const auto& r : f.logs.records())
    if (r.text.starts_with("transition after exam failed: ")) {
      EXPECT_EQ(r.level, log::Level::error);
      EXPECT_EQ(r.target, window::LOG_TARGET);
    }
  EXPECT_FALSE(f.port->exists("exam"));
  EXPECT_EQ(f.count_op("clear clipboard"), 1u);
}

// The end runs once, whichever path takes it first: the command path through run_scheduled_now, or
// the timer when set_now reaches END. The later path finds the slot empty, so one popup is shown
// and the clipboard is cleared once.
TEST(ExamEnd, RunsOnceWhetherTheTimerOrTheExitCommandTakesIt) {
  auto user = candidate(true, false);
  {
    SCOPED_TRACE("exit command first");
    WindowFixture f(shifted(START, 1h));
    f.sign_in(user);
    f.port->open("exam");
    ASSERT_TRUE(window::schedule_exam_end(f.app, user));
    // The exit command takes the end and waits for its last step; the timer's slot is empty,
    // so reaching the end time runs nothing more.
    ASSERT_TRUE(f.run(f.time()->run_scheduled_now()));
    EXPECT_FALSE(f.port->exists("exam"));
    EXPECT_FALSE(f.time()->has_scheduled_work());
    EXPECT_EQ(f.popup_routes().size(), 1u);
    EXPECT_EQ(f.count_op("clear clipboard"), 1u);
  }
  {
    SCOPED_TRACE("timer first");
    WindowFixture f(shifted(START, 1h));
    f.sign_in(user);
    f.port->open("exam");
    ASSERT_TRUE(window::schedule_exam_end(f.app, user));
    f.set_now(END);
    ASSERT_TRUE(eventually([&] { return !f.port->exists("exam") && f.open_popup_label(); }));
    // A later exit command finds nothing to run: no second end.
    ASSERT_TRUE(f.run(f.time()->run_scheduled_now()));
    EXPECT_EQ(f.popup_routes().size(), 1u);
    EXPECT_EQ(f.count_op("clear clipboard"), 1u);
  }
}

// ---- kick popup ----

TEST(KickPopup, OpensAtTheKickRouteWithTheReasonAndLeadsToNothing) {
  // The port returned by kick_popup_port opens a popup whose label is "popup-" followed by 36
  // characters, with the reason carried in the route's query. Resolving it with true closes only
  // the popup, and the exam window stays.
  WindowFixture f;
  f.port->open("exam");
  auto port = window::kick_popup_port();
  auto label = f.run(port(f.app, "BY_ADMIN"));
  ASSERT_TRUE(label) << label.error().display();
  EXPECT_TRUE(label->starts_with("popup-"));
  EXPECT_EQ(label->size(), std::string("popup-").size() + 36);
  auto popups = f.built("popup");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].label, *label);
  EXPECT_EQ(popups[0].route, "/popup/kick?reason=BY_ADMIN");

  ASSERT_TRUE(popup::resolve_popup(f.app, *label, true));
  ASSERT_TRUE(eventually([&] { return !f.port->exists(*label); }));
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"exam"});
}

// Called directly, open_kick_popup returns the build failure as a WindowShell error and closes
// nothing.
TEST(KickPopup, FailureToOpenIsReturned) {
  WindowFixture f;
  f.port->fail_create("popup");
  auto label = window::open_kick_popup(f.app, "DUPLICATE_SESSION");
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().kind(), error::AppError::Kind::WindowShell);
}

// Through the port, the same failure also destroys the exam window while login stays.
TEST(KickPopup, ThePortClosesTheExamWindowWhenThePopupCannotOpen) {
  WindowFixture f;
  f.port->open("exam");
  f.port->open("login");
  f.port->fail_create("popup");
  auto label = f.run(window::kick_popup_port()(f.app, "BY_ADMIN"));
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error().kind(), error::AppError::Kind::WindowShell);
  // The removed candidate's exam window does not stay open, offline and unsupervised.
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"login"});
}

// ---- after a removal or a display alarm ----

TEST(Halt, NoPathOpensTheSetupOrExamWindowUntilANewSignIn) {
  // After halt_transitions the armed start is removed. recreate_window, the timer's step and
  // create_initial_window open neither setup nor exam, and start no connection. Only the
  // create_initial_window hook from install_session_hooks, which stands for a new sign-in, lifts
  // the halt and opens the exam.
  WindowFixture f(shifted(START, -10s));
  f.sign_in(candidate(true, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  ASSERT_EQ(f.port->labels(), std::vector<std::string>{"setup"});
  ASSERT_TRUE(f.time()->has_scheduled_work());

  window::halt_transitions(f.app);
  // The armed start is gone: the start time passes without effect.
  EXPECT_FALSE(f.time()->has_scheduled_work());
  f.set_now(shifted(START, 1s));
  ASSERT_TRUE(f.run(f.time()->run_scheduled_now()));
  // Neither the setup window's button, nor the timer's step, nor a new first window.
  auto reply = f.call("recreate_window");
  EXPECT_TRUE(reply.ok);
  f.run(window::setup_transition_task(f.app)());
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  EXPECT_TRUE(f.built("exam").empty());
  EXPECT_EQ(f.built("setup").size(), 1u);
  EXPECT_TRUE(f.port->exists("setup"));
  EXPECT_EQ(f.logs.count(CONNECTION_ATTEMPT), 1u);  // no new connection either
  EXPECT_FALSE(f.time()->has_scheduled_work());

  // A new sign-in lifts it.
  window::install_session_hooks(f.app);
  auto hooks = services::auth::session_hooks(f.app)->get();
  ASSERT_TRUE(f.run(hooks.create_initial_window(f.app)));
  EXPECT_EQ(f.built("exam").size(), 1u);
  EXPECT_TRUE(f.time()->has_scheduled_work());
}

// Halting leaves the armed exam end in place: at END the exam still closes and the survey opens.
TEST(Halt, TheExamEndStaysArmed) {
  WindowFixture f(shifted(START, 1s));
  f.sign_in(candidate(true, false));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  ASSERT_TRUE(f.port->exists("exam"));
  window::halt_transitions(f.app);
  EXPECT_TRUE(f.time()->has_scheduled_work());
  f.set_now(END);
  ASSERT_TRUE(eventually([&] { return !f.port->exists("exam") && f.open_popup_label(); }));
  EXPECT_EQ(f.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

// A second display found by the 10ms display check ends the display monitor. It leaves only a
// warning popup open and removes the armed start, so neither the start time nor recreate_window
// can open the exam afterwards.
TEST(Halt, ASecondDisplayDuringSetupLeavesNoWayIntoTheExam) {
  WindowFixture f(shifted(START, -10s));
  f.sign_in(candidate(true, false, false, true));
  ASSERT_TRUE(f.run(window::create_initial_window(f.app)));
  ASSERT_TRUE(f.port->exists("setup"));
  ASSERT_TRUE(f.time()->has_scheduled_work());

  f.port->set_displays(2);
  services::monitor::MonitorSettings settings;
  settings.display_interval = 10ms;
  settings.process_interval = 1h;
  ASSERT_TRUE(services::monitor::start_monitors(f.app, std::move(settings)));
  ASSERT_TRUE(eventually([&] { return display_monitor_ended(f.app); }));
  std::vector<std::string> expected{*f.open_popup_label()};
  EXPECT_EQ(f.port->labels(), expected);

  // At the start time nothing is left to open the exam window, fullscreen and locked, beside
  // the warning.
  EXPECT_FALSE(f.time()->has_scheduled_work());
  f.set_now(shifted(START, 1s));
  ASSERT_TRUE(f.run(f.time()->run_scheduled_now()));
  EXPECT_TRUE(f.call("recreate_window").ok);
  EXPECT_TRUE(f.built("exam").empty());
  EXPECT_EQ(f.port->labels(), expected);
  end_monitors(f.app);
}

// ---- sign-in and sign-out hooks ----

TEST(SessionHooks, AfterLogoutOpensLoginAndClosesSetup) {
  // install_session_hooks sets all three hooks. after_logout opens login and closes setup.
  WindowFixture f;
  f.port->open("setup");
  window::install_session_hooks(f.app);
  auto hooks = services::auth::session_hooks(f.app)->get();
  ASSERT_TRUE(hooks.after_logout);
  ASSERT_TRUE(hooks.create_initial_window);
  ASSERT_TRUE(hooks.in_turn);
  ASSERT_TRUE(f.run(hooks.after_logout(f.app)));
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"login"});
}

// after_logout closes an exam window too, leaving only login.
TEST(SessionHooks, AfterLogoutAlsoClosesAnExamWindowThatATransitionOpenedFirst) {
  WindowFixture f;
  f.port->open("exam");
  ASSERT_TRUE(f.run(window::after_logout(f.app)));
  EXPECT_EQ(f.port->labels(), std::vector<std::string>{"login"});
}

// The sign-out holds its turn through in_turn while create_initial_window, which has already read
// the record and started a connection, waits for that turn. Once the record is gone the first
// window opens nothing and arms nothing, yet it still reports success.
TEST(SessionHooks, AFirstWindowDecidedBeforeASignOutOpensNothingAfterIt) {
  WindowFixture f(shifted(START, 1s));
  f.sign_in(candidate(true, false));
  window::install_session_hooks(f.app);
  auto hooks = services::auth::session_hooks(f.app)->get();
  // The sign-out has its turn and is forgetting the record...
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // It signals entered, blocks until released, then clears the record under the state's lock.
  // released is a shared_future copied into the coroutine; entered is taken by reference.
  auto forget = [&entered, released](core::App a) -> runtime::awaitable<Result<void>> {
    entered.set_value();
    released.wait();
    auto state = a.state<services::user::UserState>();
    std::lock_guard lock(state->mutex);
    state->user.reset();
    co_return Result<void>{};
  };
  auto signing_out = f.rt.spawn(hooks.in_turn(f.app, forget));
  entered.get_future().wait();
  // ...while the first window, decided on the record it read before, waits for its turn.
  auto opening = f.rt.spawn(window::create_initial_window(f.app));
  // One connection attempt proves the first window decided on the old record before the sign-out
  // released its turn.
  ASSERT_TRUE(eventually([&] { return f.logs.count(CONNECTION_ATTEMPT) == 1; }));
  release.set_value();
  ASSERT_TRUE(signing_out.blocking_join().has_value());
  auto opened = opening.blocking_join();
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(*opened);
  EXPECT_TRUE(f.port->labels().empty());
  EXPECT_FALSE(f.time()->has_scheduled_work());
}

}  // namespace
}  // namespace vorla::test
