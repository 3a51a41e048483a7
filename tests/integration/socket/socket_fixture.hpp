#pragma once
// The live connection wired to a fake window port, an in-memory token store and the fake
// contest server, with every limit shortened.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/fake_window_port.hpp"
#include "log/log.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/fake/fake_shell.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "services/live/init.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload_state.hpp"
#include "support/fake_contest_server.hpp"
#include "support/wait.hpp"

namespace vorla::test {

using namespace std::chrono_literals;

inline services::socket::SocketTimings short_timings() {
  services::socket::SocketTimings t;
  t.backoff = {10ms, 10ms, 10ms, 10ms, 10ms};
  t.retry_pause = 10ms;
  t.ack_timeout = 2s;
  t.answer_second = 100ms;  // "30 s" is 3 s
  t.connect_timeout = 5s;
  t.idle_timeout = 20s;
  return t;
}

struct SocketFixture {
  // `window_port`: a port of the test's own (a slow window, one that keeps no payloads).
  explicit SocketFixture(FakeContestServer& server, services::socket::SocketTimings timings = short_timings(),
                         std::chrono::milliseconds debounce = 200ms,
                         std::shared_ptr<core::FakeWindowPort> window_port = nullptr)
      : server(server),
        port(window_port ? std::move(window_port) : std::make_shared<core::FakeWindowPort>()),
        app(runtime, port) {
    services::auth::HttpSettings http;
    http.base_url = server.base_url();
    http.store = store;
    http.release_checks = false;
    if (!server.ca_file().empty()) http.ca_file = server.ca_file();
    auto made = services::auth::init_http(app, std::move(http));
    EXPECT_TRUE(made) << (made ? "" : made.error().display());
    EXPECT_TRUE(store->write(services::auth::token_entry(), server.issue_token()));

    services::socket::SocketSettings settings;
    settings.timings = timings;
    if (!server.ca_file().empty()) settings.ca_file = server.ca_file();
    // The dialog goes through the fake window shell, as the real one goes through the GTK shell.
    settings.ports.ask_give_up = [this](const services::socket::GiveUpDialog& dialog) {
      shell::MessageDialog shown;
      shown.parent = dialog.parent;
      shown.title = dialog.title;
      shown.message = dialog.message;
      shown.kind = shell::MessageDialog::Kind::Info;
      shown.ok_label = dialog.retry_label;
      shown.cancel_label = dialog.quit_label;
      return fake_shell.message_dialog(shown);
    };
    settings.ports.exit_process = [this](int code) {
      std::lock_guard lock(mutex);
      exit_codes.push_back(code);
    };
    EXPECT_TRUE(services::live::init_socket_state(app, std::move(settings)));
    EXPECT_TRUE(services::upload::init_upload_state(app));
    EXPECT_TRUE(services::contest::init_exam_state(app, debounce));
    port->open("exam");
  }

  ~SocketFixture() {
    run(services::contest::cancel_scheduled_flush(app));
    stop();
    // Let the connection's tasks wind down, so nothing is cut off by the shutdown.
    auto state = services::socket::socket_state(app);
    EXPECT_TRUE(eventually([&] { return state->live_tasks.load() == 0; }));
    // A request still waiting keeps its task parked in the state's own waiter maps, which the
    // runtime's shutdown cannot reach: let such requests run out first.
    EXPECT_TRUE(eventually([&] { return run(waiters_empty(state)); }));
    // A batch of answers on its way ends before the runtime goes (its request has failed with
    // the stop): it would otherwise be left parked in the exam state.
    if (auto exam = services::contest::exam_state(app)) run(batch_done(exam));
    runtime.shutdown();
  }

  static runtime::awaitable<void> batch_done(std::shared_ptr<services::contest::ExamState> exam) {
    auto turn = co_await exam->sending_mutex.lock();
  }

  static runtime::awaitable<bool> waiters_empty(std::shared_ptr<services::socket::SocketState> state) {
    bool empty = false;
    {
      std::lock_guard lock(state->requests_mutex);
      empty = state->requests.empty();
    }
    co_return empty;
  }

  template <class T>
  T run(runtime::awaitable<T> task) {
    auto handle = app.spawn(std::move(task));
    auto r = handle.blocking_join();
    EXPECT_TRUE(r.has_value()) << "task did not finish";
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  // The client counts itself connected once the upgrade answer arrives, which can be before the
  // server has registered the connection for its pushes: wait for both.
  void start() {
    auto accepted = server.websocket_connections();
    run(services::socket::start_supervisor(app));
    if (connected()) (void)server.wait_for_websocket_connections(accepted + 1, std::chrono::seconds(10));
  }
  void stop() { (void)run(services::socket::stop_supervisor(app)); }
  bool connected() { return run(services::socket::is_socket_connected(app)); }

  std::vector<core::FakeWindowPort::Emitted> emitted(const std::string& event) const {
    std::vector<core::FakeWindowPort::Emitted> out;
    for (auto& e : port->emitted())
      if (e.event == event) out.push_back(e);
    return out;
  }

  std::size_t waiter_entries() {
    auto state = services::socket::socket_state(app);
    return run([](std::shared_ptr<services::socket::SocketState> s) -> runtime::awaitable<std::size_t> {
      std::lock_guard lock(s->requests_mutex);
      co_return s->requests.size();
    }(state));
  }

  std::vector<shell::MessageDialog> shown_dialogs() { return fake_shell.dialogs(); }
  std::vector<int> exits() {
    std::lock_guard lock(mutex);
    return exit_codes;
  }
  // Called on the dialog's thread; true presses the retry button.
  void answer_give_up(std::function<bool(const shell::MessageDialog&)> answer) {
    fake_shell.set_dialog_answer(std::move(answer));
  }

  FakeContestServer& server;
  log::Capture logs;
  shell::FakeShell fake_shell;
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  runtime::Runtime runtime{runtime::RuntimeOptions{4}};
  std::shared_ptr<core::FakeWindowPort> port;
  core::App app;

  std::mutex mutex;
  std::vector<int> exit_codes;
};

}  // namespace vorla::test
