#pragma once
// The main thread runs the GLib main loop (and with it GTK). Other threads hand work to it
// with main_post, or wait for a result with main_invoke. block_on lets the main thread wait
// for a result while the loop keeps running, so windows and dialogs stay alive meanwhile.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vorla::runtime {

// Marks the calling thread as the main thread (the first call wins). Call it first in main.
void main_thread_init();
bool on_main_thread();

// Runs `fn` on the main thread, in the order of posting. Never runs it inline.
void main_post(std::function<void()> fn);

// Wakes the main loop so that a block_until on it checks its condition again.
void main_wakeup();

// Main thread: runs loop iterations until `ready()` holds. Whoever makes it hold calls
// main_wakeup() (or main_post) afterwards. Elsewhere: polls `ready()` with a short sleep.
void block_until(const std::function<bool()>& ready);

// Runs `fn` on the main thread and returns its result: at once on the main thread, else
// posted and awaited. An exception thrown by `fn` is rethrown in the caller.
template <class F>
auto main_invoke(F&& fn) -> std::invoke_result_t<F&> {
  using T = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  main_post([promise, f = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

// Waits for `future`; on the main thread the loop keeps running while it waits.
template <class T>
T block_on(std::future<T> future) {
  block_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return future.get();
}

}  // namespace vorla::runtime
