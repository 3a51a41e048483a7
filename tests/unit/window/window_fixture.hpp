/*
 * WindowFixture puts together an App over a four-worker Runtime and a FakeWindowPort, with a
 * ManualClock installed as the runtime clock while the fixture lives. Tests sign a record in, open
 * fake windows, drive tasks with run or commands with call, and then inspect what the port built,
 * which labels are open, which operations it recorded, and the captured log. Members are built in
 * declaration order and destroyed in reverse: logs, manual, scoped, rt, port, app.
 */
#pragma once
// An application with a frozen server clock, a candidate record set by the test, the popup and
// exam states and a fake window port. No live connection state is registered: a start of the
// live connection shows up as the supervisor's "state is missing" line.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "services/contest/exam_state.hpp"
#include "services/popup/popup.hpp"
#include "services/time/time_state.hpp"
#include "services/user/user.hpp"
#include "services/window/config.hpp"
#include "services/window/window.hpp"
#include "support/wait.hpp"

namespace vorla::test {

using namespace std::chrono_literals;
using json::DateTime;
namespace window = services::window;
namespace popup = services::popup;

// Each start of the live connection adds one record with this text, so tests count it to know
// whether a connection was attempted.
inline constexpr std::string_view CONNECTION_ATTEMPT = "Socket state is missing";

// START and END are whole seconds with zero nanos, so shifting them by 1ns tests the exact edges.
inline const DateTime START{1'800'000'000, 0};
inline const DateTime END{1'800'010'800, 0};  // three hours later

// Adds d to the instant in nanoseconds and floors to whole seconds, which keeps nanos in [0, 1e9)
// for negative shifts too. For example, START shifted by -1ns gives 1'799'999'999 seconds and
// 999'999'999 nanos.
inline DateTime shifted(DateTime t, std::chrono::nanoseconds d) {
  auto total = std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanos) + d;
  auto secs = std::chrono::floor<std::chrono::seconds>(total);
  return DateTime{secs.count(), static_cast<uint32_t>((total - secs).count())};
}

// A contest whose entrance is one hour before START, running from START to END. code and
// fullscreen are off by default and change only the exam window's route and flags.
inline models::User candidate(bool verified, bool exited, bool code = false, bool fullscreen = false) {
  models::User u;
  u.id = "u1";
  u.name = "Candidate";
  u.verified = verified;
  u.exited = exited;
  u.contest.id = "c1";
  u.contest.name = "Contest";
  u.contest.entrance_time = shifted(START, -1h);
  u.contest.start_time = START;
  u.contest.end_time = END;
  u.contest.code = code;
  u.contest.fullscreen = fullscreen;
  return u;
}

struct WindowFixture {
  // The default now is the entrance time. TimeSync pairs the manual clock's current steady time
  // with now, so server time moves only when manual advances or set_now re-anchors it.
  explicit WindowFixture(DateTime now = shifted(START, -1h)) {
    EXPECT_TRUE(popup::init_popup_state(app));
    popup::register_popup_commands(core::commands(app));
    window::register_window_commands(core::commands(app));
    // When the fake port destroys a popup window, its pending answer is resolved, so tasks waiting
    // on that popup end.
    port->on_destroyed([this](const std::string& label) {
      if (label.starts_with("popup")) popup::resolve_destroyed_popup(app, label);
    });
    app.manage(std::make_shared<services::time::TimeState>(services::time::TimeSync{manual->steady_now(), now}));
    app.manage(std::make_shared<services::user::UserState>());
    EXPECT_TRUE(services::contest::init_exam_state(app));
  }
  // Disarming first keeps scheduled steps from firing during teardown. Popups are settled while
  // the runtime still runs, since that needs its tasks. The destroy hook captures this, so it is
  // cleared last.
  ~WindowFixture() {
    if (auto t = time()) t->disarm();
    settle_popups();
    rt.shutdown();
    port->on_destroyed(nullptr);
  }

  // Popups still open hold their waiting tasks (and through them the application): answer them
  // and let the survey's sign-out run out (it fails here: no HTTP client), so nothing is parked.
  void settle_popups() {
    auto state = app.state<popup::PopupState>();
    // Labels are copied under the lock and resolved after it is released.
    std::vector<std::string> open;
    {
      std::lock_guard lock(state->mutex);
      for (auto& [label, sender] : state->senders) open.push_back(label);
    }
    for (auto& label : open) (void)popup::resolve_popup(app, label, false);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(state->mutex);
      return state->senders.empty();
    }));
    // Each survey popup opened leads to one failed sign-out line, so the wait is for at least that
    // many lines.
    std::size_t surveys = 0;
    for (auto& route : popup_routes())
      if (route == "/popup/survey") ++surveys;
    EXPECT_TRUE(eventually([&] { return logs.count("failed to end session after survey popup: ") >= surveys; }));
  }

  std::shared_ptr<services::time::TimeState> time() const { return app.state<services::time::TimeState>(); }
  // Re-anchors the sync at the manual clock's current steady time: the server clock jumps to now
  // without advancing manual.
  void set_now(DateTime now) { time()->replace_sync(services::time::TimeSync{manual->steady_now(), now}); }
  void sign_in(const models::User& u) {
    auto state = app.state<services::user::UserState>();
    std::lock_guard lock(state->mutex);
    state->user = u;
  }

  template <class T>
  T run(runtime::awaitable<T> task) {
    // Blocks the test thread until the spawned task finishes, then unwraps the result.
    auto r = rt.spawn(std::move(task)).blocking_join();
    EXPECT_TRUE(r.has_value()) << "task did not finish";
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  core::Reply call(const std::string& command, const std::string& from = "setup") {
    // The promise is held by a shared_ptr so the reply lambda stays copyable while the promise
    // itself is move-only. The 60s wait keeps a lost reply from hanging the test.
    auto answer = std::make_shared<std::promise<core::Reply>>();
    auto got = answer->get_future();
    core::commands(app).dispatch(app, core::CallContext{from}, command, json::Value::object(),
                                [answer](core::Reply r) { answer->set_value(std::move(r)); });
    EXPECT_EQ(got.wait_for(60s), std::future_status::ready);
    return got.get();
  }

  // Options of every window built under that label, or whose label begins with "popup".
  std::vector<core::WindowOptions> built(std::string_view label) const {
    std::vector<core::WindowOptions> out;
    // created() is searched rather than labels(), so windows that have since been destroyed still
    // count.
    for (auto& o : port->created())
      if (label == "popup" ? o.label.starts_with("popup") : o.label == label) out.push_back(o);
    return out;
  }
  std::vector<std::string> popup_routes() const {
    std::vector<std::string> out;
    for (auto& o : built("popup")) out.push_back(o.route);
    return out;
  }
  // Returns the first open label that starts with "popup", or nullopt when no popup is open.
  std::optional<std::string> open_popup_label() const {
    for (auto& l : port->labels())
      if (l.starts_with("popup")) return l;
    return std::nullopt;
  }
  // Counts port operations equal to op exactly, such as "destroy exam" or "exit 0".
  std::size_t count_op(const std::string& op) const {
    std::size_t n = 0;
    for (auto& o : port->operations())
      if (o == op) ++n;
    return n;
  }

  log::Capture logs;
  // The manual clock is declared before rt, so it is installed before the runtime starts and
  // outlives it.
  std::shared_ptr<runtime::ManualClock> manual = std::make_shared<runtime::ManualClock>();
  runtime::ScopedClock scoped{manual};
  runtime::Runtime rt{runtime::RuntimeOptions{.workers = 4}};
  std::shared_ptr<core::FakeWindowPort> port = std::make_shared<core::FakeWindowPort>();
  // app is declared last, so it is destroyed first, before the port and the runtime it was built
  // on.
  core::App app{rt, port};
};

}  // namespace vorla::test
