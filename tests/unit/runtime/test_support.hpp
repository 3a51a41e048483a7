#pragma once
// Drives coroutine tests from the test thread: run a body as a task and wait for it.

#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include "support/wait.hpp"

namespace vorla::runtime::testing {

using vorla::test::eventually;

// Blocks until the task ends; fails the test when it did not produce a value.
template<class T>
T run(Runtime& rt, awaitable<T> body) {
  auto result = rt.spawn(std::move(body)).blocking_join();
  EXPECT_TRUE(result.has_value()) << "task did not finish with a value";
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vorla::runtime::testing
