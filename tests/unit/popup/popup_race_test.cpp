// Popups under concurrency: the page's "close_popup" racing the window's destruction, and
// popups opened from several threads at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "popup_fixture.hpp"

namespace vorla::test {
namespace {

// Whichever resolution comes first delivers its value; the other only notes that it found
// nothing, exactly once, and no entry is left behind.
TEST(PopupRace, CloseCallRacingDestruction) {
  log::Capture capture(log::Level::debug);
  PopupFixture f;
  constexpr int ROUNDS = 50;
  int got_true = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    auto handle = f.open(popup::PopupKind::survey);
    auto label = handle.label;
    std::thread closer([&] { (void)f.port->destroy(label); });
    auto reply = f.call_close_popup(label, json::Value{{"resolved", true}});
    closer.join();
    EXPECT_TRUE(reply.ok);
    if (f.wait(std::move(handle))) ++got_true;
    EXPECT_FALSE(f.port->exists(label));
    EXPECT_EQ(notes_for(capture, label), 1u) << label;
  }
  EXPECT_EQ(f.entries(), 0u);
  EXPECT_LE(got_true, ROUNDS);
}

TEST(PopupRace, OpenedFromManyThreadsStayApart) {
  PopupFixture f;
  constexpr int THREADS = 4;
  constexpr int EACH = 25;
  std::vector<std::vector<popup::PopupHandle>> opened(THREADS);
  std::vector<std::thread> openers;
  for (int t = 0; t < THREADS; ++t)
    openers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) opened[t].push_back(f.open(popup::PopupKind::monitor));
    });
  for (auto& t : openers) t.join();

  std::set<std::string> labels;
  for (auto& list : opened)
    for (auto& h : list) labels.insert(h.label);
  ASSERT_EQ(labels.size(), std::size_t{THREADS * EACH});
  EXPECT_EQ(f.entries(), labels.size());

  // Resolve every other popup with true from worker threads, the rest by destroying windows.
  std::vector<std::thread> resolvers;
  for (int t = 0; t < THREADS; ++t)
    resolvers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const auto& label = opened[t][i].label;
        if (i % 2 == 0) {
          EXPECT_TRUE(popup::resolve_popup(f.app, label, true));
        } else {
          (void)f.port->destroy(label);
        }
      }
    });
  for (auto& t : resolvers) t.join();
  for (int t = 0; t < THREADS; ++t)
    for (int i = 0; i < EACH; ++i) EXPECT_EQ(f.wait(std::move(opened[t][i])), i % 2 == 0);
  EXPECT_EQ(f.entries(), 0u);
  EXPECT_TRUE(f.port->labels().empty());
}

}  // namespace
}  // namespace vorla::test
