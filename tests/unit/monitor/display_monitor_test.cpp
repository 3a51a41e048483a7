// The display monitor: a second display closes every window behind the warning popup, once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "log/log.hpp"
#include "services/monitor/monitor.hpp"
#include "services/popup/popup.hpp"
#include "unit/monitor/monitor_support.hpp"

namespace vorla::services::monitor {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The display monitor, marking `ended` once its task is over, however it ends.
runtime::awaitable<void> watched_display_monitor(core::App app, std::shared_ptr<std::atomic<bool>> ended) {
  struct Mark {
    std::shared_ptr<std::atomic<bool>> ended;
    ~Mark() { *ended = true; }
  } mark{std::move(ended)};
  auto watching = display_monitor(app);
  co_await std::move(watching);
}

class DisplayMonitorTest : public ::testing::Test {
 protected:
  DisplayMonitorTest() : port_(std::make_shared<test::CountingPort>()), app_(runtime_, port_) {
    EXPECT_TRUE(popup::init_popup_state(app_));
    port_->open("login");
    port_->open("exam");
  }

  ~DisplayMonitorTest() override {
    port_->on_destroyed(nullptr);
    test::end_monitors(app_);
    // Let the popups' own tasks finish.
    for (const auto& label : port_->labels())
      if (label.starts_with("popup-")) (void)popup::resolve_popup(app_, label, false);
    EXPECT_TRUE(eventually([&] {
      auto labels = port_->labels();
      return std::none_of(labels.begin(), labels.end(), [](auto& l) { return l.starts_with("popup-"); });
    }));
    runtime_.shutdown();
  }

  void start(runtime::Duration display_interval) {
    MonitorSettings settings;
    settings.display_interval = display_interval;
    settings.process_interval = 1h;
    ASSERT_TRUE(start_monitors(app_, std::move(settings)));
  }

  std::vector<core::WindowOptions> monitor_popups() const {
    std::vector<core::WindowOptions> out;
    for (auto& w : port_->created())
      if (w.route == "/popup/monitor") out.push_back(w);
    return out;
  }

  bool display_task_ended() { return test::display_monitor_ended(app_); }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2}};
  std::shared_ptr<test::CountingPort> port_;
  core::App app_;
};

TEST_F(DisplayMonitorTest, SecondDisplayAtStartClosesEveryWindowBehindThePopupOnce) {
  log::Capture logs;
  // Every window that goes sees the popup already open.
  std::atomic<int> destroyed_without_popup{0};
  port_->on_destroyed([&](const std::string&) {
    auto labels = port_->labels();
    if (std::none_of(labels.begin(), labels.end(), [](auto& l) { return l.starts_with("popup-"); }))
      ++destroyed_without_popup;
  });
  port_->set_displays(2);
  start(1h);  // the first check does not wait for the interval

  ASSERT_TRUE(eventually([&] { return display_task_ended(); }));
  auto popups = monitor_popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_TRUE(popups[0].label.starts_with("popup-"));
  EXPECT_EQ(port_->labels(), std::vector<std::string>{popups[0].label});
  EXPECT_EQ(destroyed_without_popup.load(), 0);
  EXPECT_EQ(port_->display_queries.load(), 1);
  for (auto& r : logs.records()) EXPECT_EQ(r.target.find("monitor"), std::string::npos) << r.text;
}

TEST_F(DisplayMonitorTest, AnEndedMonitorIgnoresLaterDisplayChanges) {
  port_->set_displays(3);
  start(10ms);
  ASSERT_TRUE(eventually([&] { return display_task_ended(); }));
  port_->set_displays(1);
  port_->open("setup");
  port_->set_displays(2);
  // The task has ended: nothing watches any more, no further query, the new window stays.
  EXPECT_EQ(port_->display_queries.load(), 1);
  EXPECT_TRUE(port_->exists("setup"));
  EXPECT_EQ(monitor_popups().size(), 1u);
}

TEST_F(DisplayMonitorTest, WindowsCloseEvenWhenThePopupCannotOpen) {
  port_->fail_create("popup");
  port_->set_displays(2);
  start(10ms);
  ASSERT_TRUE(eventually([&] { return display_task_ended(); }));
  EXPECT_TRUE(port_->labels().empty());
  EXPECT_TRUE(port_->created().empty());
}

TEST_F(DisplayMonitorTest, FailedQueriesAndOneDisplayAreNoViolation) {
  port_->set_displays(std::nullopt);
  start(10ms);
  ASSERT_TRUE(eventually([&] { return port_->display_queries.load() >= 3; }));
  port_->set_displays(1);
  int seen = port_->display_queries.load();
  ASSERT_TRUE(eventually([&] { return port_->display_queries.load() >= seen + 3; }));
  EXPECT_TRUE(port_->exists("login"));
  EXPECT_TRUE(port_->exists("exam"));
  EXPECT_TRUE(port_->created().empty());
  EXPECT_FALSE(display_task_ended());

  // A second display connected later is noticed at a following check.
  port_->set_displays(2);
  ASSERT_TRUE(eventually([&] { return display_task_ended(); }));
  EXPECT_EQ(monitor_popups().size(), 1u);
  EXPECT_FALSE(port_->exists("exam"));
}

TEST_F(DisplayMonitorTest, StoppedMonitorNoLongerWatches) {
  port_->set_displays(1);
  // The monitor as start_monitors keeps it, in a task that tells when it has ended.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    MonitorSettings settings;
    settings.display_interval = 10ms;
    settings.process_interval = 1h;
    app_.manage(std::make_shared<MonitorState>(std::move(settings)));
    auto state = monitor_state(app_);
    std::lock_guard lock(state->display_mutex);
    state->display_monitor = app_.spawn(watched_display_monitor(app_, ended));
  }
  ASSERT_TRUE(eventually([&] { return port_->display_queries.load() >= 2; }));
  ASSERT_TRUE(stop_display_monitor(app_));
  {
    auto state = monitor_state(app_);
    std::lock_guard lock(state->display_mutex);
    EXPECT_FALSE(state->display_monitor.has_value());
  }
  // The abort takes effect at the monitor's next pause: wait for its end.
  ASSERT_TRUE(eventually([&] { return ended->load(); }));
  int last = port_->display_queries.load();
  port_->set_displays(2);
  EXPECT_EQ(port_->display_queries.load(), last);
  EXPECT_TRUE(port_->exists("exam"));
  EXPECT_TRUE(port_->created().empty());
  // Stopping again, or with nothing to stop, succeeds.
  EXPECT_TRUE(stop_display_monitor(app_));
}

TEST(StopDisplayMonitor, WithoutMonitorsIsSuccess) {
  runtime::Runtime rt{runtime::RuntimeOptions{1}};
  core::App app(rt, std::make_shared<core::FakeWindowPort>());
  EXPECT_TRUE(stop_display_monitor(app));
}

}  // namespace
}  // namespace vorla::services::monitor
