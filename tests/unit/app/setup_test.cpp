/*
 * Checks how setup_app runs a SetupPlan. Steps are installed as callbacks keyed by SetupStep, at
 * most once each. setup_app runs the installed steps in the enum's order, skips steps left out and
 * stops at the first error, whose text setup_failure_text then wraps.
 */
#include "core/fake_window_port.hpp"
#include "core/setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla::core {
namespace {

TEST(Setup, StepsRunInTheirFixedOrderAndTheFirstErrorEndsTheHook) {
  runtime::Runtime rt({.workers = 1});
  App app(rt, std::make_shared<FakeWindowPort>());
  std::vector<std::string> ran;
  SetupPlan plan;
  // Installed out of order on purpose; a step left out is not part of the build.
  for (auto step : {SetupStep::start_monitors, SetupStep::exam_state, SetupStep::init_http, SetupStep::popup_state,
                    SetupStep::init_socket_state, SetupStep::init_window_service}) {
    // Each callback records its own step name, so ran shows the order in which the steps actually
    // ran.
    ASSERT_TRUE(plan.install(step, [&ran, step](const App&) -> Result<void> {
      ran.emplace_back(setup_step_name(step));
      return {};
    }));
  }
  // A second install for a step that is already installed is refused.
  EXPECT_FALSE(plan.install(SetupStep::init_http, [](const App&) -> Result<void> { return {}; }));
  ASSERT_TRUE(setup_app(app, plan).has_value());
  // The enum order decides, not the install order: start_monitors was installed first but runs
  // last.
  EXPECT_EQ(ran, (std::vector<std::string>{"init_http", "popup_state", "init_socket_state", "exam_state",
                                           "init_window_service", "start_monitors"}));

  ran.clear();
  SetupPlan failing;
  failing.install(SetupStep::init_http, [&](const App&) -> Result<void> {
    ran.emplace_back("init_http");
    return {};
  });
  failing.install(SetupStep::init_socket_state, [&](const App&) -> Result<void> {
    ran.emplace_back("init_socket_state");
    return std::unexpected(error::message_error("Mutex poisoned"));
  });
  failing.install(SetupStep::start_monitors, [&](const App&) -> Result<void> {
    ran.emplace_back("start_monitors");
    return {};
  });
  auto r = setup_app(app, failing);
  ASSERT_FALSE(r.has_value());
  // start_monitors never runs, because init_socket_state failed before it.
  EXPECT_EQ(ran, (std::vector<std::string>{"init_http", "init_socket_state"}));
  EXPECT_EQ(setup_failure_text(r.error()), "Failed to setup app: " + r.error().display());
}

TEST(Setup, StepNamesFollowTheOrder) {
  EXPECT_EQ(setup_step_name(SetupStep::init_http), "init_http");
  EXPECT_EQ(setup_step_name(SetupStep::sync_server_time), "sync_server_time");
  EXPECT_EQ(setup_step_name(SetupStep::start_monitors), "start_monitors");
  // start_monitors is the last enumerator, so its value plus one equals the step count.
  EXPECT_EQ(static_cast<std::size_t>(SetupStep::start_monitors) + 1, SETUP_STEP_COUNT);
}

}  // namespace
}  // namespace vorla::core
