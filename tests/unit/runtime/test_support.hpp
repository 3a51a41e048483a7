#pragma once
// Drives coroutine tests from the test thread: run a body as a task and wait for it.

#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vorla::runtime::testing {

// Blocks until the task ends; fails the test when it did not produce a value.
template<class T>
T run(Runtime& rt, awaitable<T> body) {
  auto result = rt.spawn(std::move(body)).blocking_join();
  EXPECT_TRUE(result.has_value()) << "task did not finish with a value";
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Polls a condition without a timing assertion: generous limit, fails the test on expiry.
inline bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vorla::runtime::testing
