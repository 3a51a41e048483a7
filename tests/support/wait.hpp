#pragma once
// Waiting in tests without timing assertions: poll until a condition holds. The limit is
// generous, so a slow machine only waits longer; a test fails only when it passes.

#include <chrono>
#include <functional>
#include <thread>

namespace vorla::test {

inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vorla::test
