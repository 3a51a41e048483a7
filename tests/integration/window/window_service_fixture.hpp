#pragma once
// The window service with the real live connection and HTTPS client against the fake contest
// server: the socket fixture (connection, HTTP client, exam state) plus a server clock frozen at
// a chosen time, the candidate record and the popups. No window is open at the start.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "services/contest/exam_state.hpp"
#include "services/monitor/monitor.hpp"
#include "services/popup/popup.hpp"
#include "services/time/time_state.hpp"
#include "services/user/user.hpp"
#include "services/window/window.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::test {

using json::DateTime;
using models::ws::AnswerValue;
namespace window = services::window;
namespace popup = services::popup;

inline const DateTime START{1'800'000'000, 0};
inline const DateTime END{1'800'010'800, 0};
// A minute into the exam.
inline const DateTime DURING{START.seconds + 60, 0};

inline models::User candidate(bool verified, bool exited) {
  models::User u;
  u.id = "candidate";
  u.name = "Kim Candidate";
  u.verified = verified;
  u.exited = exited;
  u.contest.id = "c1";
  u.contest.name = "Contest";
  u.contest.entrance_time = DateTime{START.seconds - 3600, 0};
  u.contest.start_time = START;
  u.contest.end_time = END;
  return u;
}

inline std::size_t sign_outs(const FakeContestServer& server) {
  std::size_t n = 0;
  for (auto& r : server.requests())
    if (r.method == "DELETE" && r.path == "/api/session") ++n;
  return n;
}

struct WindowServiceFixture {
  WindowServiceFixture(FakeContestServer& server, DateTime now, std::chrono::milliseconds debounce = 5s)
      : server(server), f(server, short_timings(), debounce) {
    (void)f.port->destroy("exam");
    EXPECT_TRUE(popup::init_popup_state(f.app));
    f.port->on_destroyed([this](const std::string& label) {
      if (label.starts_with("popup")) popup::resolve_destroyed_popup(f.app, label);
    });
    f.app.manage(std::make_shared<services::time::TimeState>(services::time::TimeSync{manual->steady_now(), now}));
    f.app.manage(std::make_shared<services::user::UserState>());
  }

  ~WindowServiceFixture() {
    f.app.state<services::time::TimeState>()->disarm();
    // Answer what is still open, so no popup task is left waiting, and let the sign-outs finish.
    for (auto& label : popup_labels()) (void)popup::resolve_popup(f.app, label, false);
    // Wait for the sign-outs themselves, not only for their requests to reach the server: the
    // runtime must not shut down under a request that is still finishing.
    EXPECT_TRUE(eventually([&] { return popup_labels().empty() && !window::survey_sign_out_pending(f.app); }));
    f.port->on_destroyed(nullptr);
  }

  std::vector<std::string> popup_labels() {
    auto state = f.app.state<popup::PopupState>();
    std::lock_guard lock(state->mutex);
    std::vector<std::string> out;
    for (auto& [label, sender] : state->senders) out.push_back(label);
    return out;
  }
  std::vector<std::string> popup_routes() const {
    std::vector<std::string> out;
    for (auto& o : f.port->created())
      if (o.label.starts_with("popup")) out.push_back(o.route);
    return out;
  }
  void sign_in(const models::User& u) {
    auto state = f.app.state<services::user::UserState>();
    std::lock_guard lock(state->mutex);
    state->user = u;
  }
  // The removal's steps wired as the program wires them.
  void wire_removal() {
    services::socket::KickPorts kick;
    kick.halt_transitions = [](core::App a) { window::halt_transitions(a); };
    kick.stop_display_monitor = services::monitor::stop_display_monitor_task;
    kick.clear_clipboard = [](core::App a) { return a.windows().clear_clipboard(); };
    kick.open_kick_popup = window::kick_popup_port();
    services::socket::set_kick_ports(f.app, std::move(kick));
  }
  std::shared_ptr<services::time::TimeState> time() { return f.app.state<services::time::TimeState>(); }
  bool only_a_popup() {
    auto labels = f.port->labels();
    return labels.size() == 1 && labels[0].starts_with("popup-");
  }

  models::ws::AnswerMap pending() {
    auto state = services::contest::exam_state(f.app);
    return f.run([](std::shared_ptr<services::contest::ExamState> s) -> runtime::awaitable<models::ws::AnswerMap> {
      auto g = co_await s->pending_mutex.lock();
      co_return s->pending_answers;
    }(state));
  }

  std::size_t count_op(const std::string& op) const {
    auto ops = f.port->operations();
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
  }
  // The server clock reaches `now`.
  void set_now(DateTime now) {
    f.app.state<services::time::TimeState>()->replace_sync(services::time::TimeSync{manual->steady_now(), now});
  }

  FakeContestServer& server;
  std::shared_ptr<runtime::ManualClock> manual = std::make_shared<runtime::ManualClock>();
  runtime::ScopedClock scoped{manual};
  SocketFixture f;
};

}  // namespace vorla::test
