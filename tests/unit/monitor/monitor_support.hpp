#pragma once
// A window port that counts the monitors' queries, the scripted focused program, and the
// teardown that ends both monitor tasks.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/fake_window_port.hpp"
#include "services/monitor/monitor.hpp"
#include "support/wait.hpp"

namespace vorla::test {

using namespace std::chrono_literals;

class CountingPort : public core::FakeWindowPort {
 public:
  Result<std::size_t> display_count() override {
    ++display_queries;
    return core::FakeWindowPort::display_count();
  }
  bool exists(std::string_view label) override {
    if (label == "exam") ++exam_checks;
    return core::FakeWindowPort::exists(label);
  }

  std::atomic<int> display_queries{0};
  std::atomic<int> exam_checks{0};
};

// What the fake platform says is in focus.
class FakeForeground {
 public:
  void set(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  std::optional<std::string> get() {
    ++calls;
    std::lock_guard lock(mutex_);
    return path_;
  }
  std::function<std::optional<std::string>()> port(const std::shared_ptr<FakeForeground>& self) {
    return [self] { return self->get(); };
  }

  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// The display monitor has run to its end (it ends only after a violation).
inline bool display_monitor_ended(const core::App& app) {
  auto state = services::monitor::monitor_state(app);
  if (!state) return false;
  std::lock_guard lock(state->display_mutex);
  return state->display_monitor && state->display_monitor->is_finished();
}

// Aborts both monitors and waits until their tasks have ended.
inline void end_monitors(const core::App& app) {
  auto state = services::monitor::monitor_state(app);
  if (!state) return;
  std::optional<runtime::JoinHandle<void>> display, process;
  {
    std::lock_guard lock(state->display_mutex);
    display = std::move(state->display_monitor);
    state->display_monitor.reset();
  }
  {
    std::lock_guard lock(state->process_mutex);
    process = std::move(state->process_monitor);
    state->process_monitor.reset();
  }
  for (auto* task : {&display, &process}) {
    if (!*task) continue;
    (*task)->abort();
    (void)(*task)->blocking_join();
  }
}

}  // namespace vorla::test
