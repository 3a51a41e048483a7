#pragma once
// The answer queue's quiet time driven by hand: each debounce the queue schedules waits on a
// clock of its own that moves only when the test advances it. A debounce that the queue has
// stopped meanwhile stays stopped: the stop reaches its task before a later advance does.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/app.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"
#include "services/contest/exam_state.hpp"

namespace vorla::test {

class ManualDebounce {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Installs itself in the application's exam state; answers given before this wait on a timer.
  explicit ManualDebounce(const core::App& app) : self_(std::make_shared<Inner>()) {
    services::contest::exam_state(app)->debounce_wait = [inner = self_](Duration quiet) {
      auto due = std::make_shared<runtime::Notify>();
      {
        std::lock_guard lock(inner->mutex);
        inner->waits.push_back({inner->now + quiet, due});
        ++inner->started;
      }
      return wait_for(std::move(due));
    };
  }

  // Moves the clock on; every quiet time that has run out by then ends.
  void advance(Duration d) {
    std::vector<std::shared_ptr<runtime::Notify>> ending;
    {
      std::lock_guard lock(self_->mutex);
      self_->now += d;
      std::erase_if(self_->waits, [&](const Wait& w) {
        if (w.until > self_->now) return false;
        ending.push_back(w.due);
        return true;
      });
    }
    for (auto& due : ending) due->notify_one();
  }

  // Debounces the queue has scheduled so far.
  std::size_t started() const {
    std::lock_guard lock(self_->mutex);
    return self_->started;
  }

 private:
  struct Wait {
    Duration until;
    std::shared_ptr<runtime::Notify> due;
  };
  struct Inner {
    mutable std::mutex mutex;
    Duration now{0};
    std::vector<Wait> waits;
    std::size_t started = 0;
  };

  static runtime::awaitable<void> wait_for(std::shared_ptr<runtime::Notify> due) { co_await due->notified(); }

  std::shared_ptr<Inner> self_;
};

}  // namespace vorla::test
