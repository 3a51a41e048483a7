/*
 * Tests a registry that holds one shared instance per type. The first manage call for a type wins
 * and later ones return false, while other types are registered apart. Lookups run safely
 * alongside concurrent registrations.
 */
#include "platform/runtime/state_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorla::runtime {
namespace {

struct Alpha {
  int v;
};
struct Beta {
  int v;
};

TEST(StateRegistry, FirstRegistrationWinsAndLookupIsByType) {
  StateRegistry reg;
  EXPECT_EQ(reg.get<Alpha>(), nullptr);
  // The second Alpha, with v 2, is refused, so get still returns the first one's 1.
  EXPECT_TRUE(reg.manage(std::make_shared<Alpha>(Alpha{1})));
  EXPECT_FALSE(reg.manage(std::make_shared<Alpha>(Alpha{2})));
  EXPECT_EQ(reg.get<Alpha>()->v, 1);
  EXPECT_FALSE(reg.has<Beta>());
  EXPECT_TRUE(reg.manage(std::make_shared<Beta>(Beta{3})));
  EXPECT_EQ(reg.get<Beta>()->v, 3);
}

// Eight threads race to manage an Alpha, and each also calls get at the same time, so lookups run
// alongside registration. Exactly one manage may return true.
TEST(StateRegistry, ConcurrentRegistrationsLeaveExactlyOneWinner) {
  StateRegistry reg;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (reg.manage(std::make_shared<Alpha>(Alpha{i}))) ++wins;
      (void)reg.get<Alpha>();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_NE(reg.get<Alpha>(), nullptr);
}

}  // namespace
}  // namespace vorla::runtime
