// The setup transition started by its timer and by "recreate_window" at the same moment: the
// exam window is built once and both succeed.

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace vorla::test {
namespace {

TEST(TransitionRace, TimerAndRecreateWindowBuildOneExamWindow) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WindowFixture f(shifted(START, 1s));
    f.sign_in(candidate(true, false));
    f.port->open("setup");
    // The timer runs its step as a task of its own; so does this one.
    auto timer = f.rt.spawn(window::setup_transition_task(f.app)());
    auto first = f.call("recreate_window");
    auto second = f.call("recreate_window");
    ASSERT_TRUE(timer.blocking_join().has_value());
    EXPECT_TRUE(first.ok) << first.json;
    EXPECT_TRUE(second.ok) << second.json;
    EXPECT_EQ(f.built("exam").size(), 1u);
    EXPECT_EQ(f.port->labels(), std::vector<std::string>{"exam"});
    EXPECT_FALSE(f.logs.contains("transition after setup failed"));
    EXPECT_TRUE(f.time()->has_scheduled_work());
  }
}

TEST(TransitionRace, ExamEndArmedInThePastWaitsForTheTransitionThatArmedIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WindowFixture f(shifted(END, 1s));
    f.sign_in(candidate(true, false));
    f.port->open("setup");
    auto reply = f.call("recreate_window");
    EXPECT_TRUE(reply.ok) << reply.json;
    // The end follows at once, after the setup window has gone.
    ASSERT_TRUE(eventually([&] { return f.open_popup_label().has_value() && !f.port->exists("exam"); }));
    EXPECT_EQ(f.port->labels().size(), 1u);
    EXPECT_EQ(f.built("exam").size(), 1u);
  }
}

}  // namespace
}  // namespace vorla::test
