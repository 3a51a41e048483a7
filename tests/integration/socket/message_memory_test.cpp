// What one large message from the server costs the client: the peak of live heap bytes while it
// is received, read and handled, against the size of its text, for messages of every shape a
// hostile server might choose; and the heap is back where it was once the message has passed.
//
// Every operator new and delete of the client's threads is counted (sanitizer builds included:
// the figures are the bytes asked for, whatever the allocator keeps around them), so the peak
// is exact rather than sampled. The fake server runs in this process too: its thread and the
// test's own thread are left out, so the message's text, built by the test and copied by the
// server, is not the client's cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "services/socket/request_handlers.hpp"
#include "socket/socket_fixture.hpp"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
thread_local bool uncounted = false;

// Before each block: its size and whether it was counted, so that a block freed on another
// thread than the one that made it leaves the count exact.
struct alignas(16) Header {
  std::size_t size;
  bool counted;
};

void* place(void* block, std::size_t n) {
  auto* header = static_cast<Header*>(block) - 1;
  header->size = n;
  header->counted = !uncounted;
  if (header->counted) {
    long long now = live_bytes.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return block;
}

void* allocate(std::size_t n, std::size_t align = sizeof(Header)) {
  void* raw = align > sizeof(Header) ? std::aligned_alloc(align, (align + n + align - 1) / align * align)
                                     : std::malloc(sizeof(Header) + n);
  if (!raw) return nullptr;
  return place(static_cast<char*>(raw) + align, n);
}

void release(void* block, std::size_t align = sizeof(Header)) {
  if (!block) return;
  auto* header = static_cast<Header*>(block) - 1;
  if (header->counted) live_bytes.fetch_sub(static_cast<long long>(header->size));
  std::free(static_cast<char*>(block) - align);
}

std::size_t alignment(std::align_val_t a) {
  return std::max(static_cast<std::size_t>(a), sizeof(Header));
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate(n, alignment(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, alignment(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, alignment(a)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, alignment(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, alignment(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, alignment(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, alignment(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, alignment(a)); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, alignment(a)); }

namespace vorla::services::socket {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeContestServer;
using test::SocketAction;
using test::SocketFixture;

constexpr double MIB = 1024.0 * 1024.0;

// A window that keeps only how many announcements of each kind it got, never their texts: the
// fake port's records would otherwise be most of what the test counts.
class CountingWindowPort : public core::FakeWindowPort {
 public:
  Result<void> emit_json_to(std::string_view, std::string_view event, std::string) override { return note(event); }
  Result<void> emit_json_all(std::string_view event, std::string) override { return note(event); }
  std::size_t count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }

 private:
  Result<void> note(std::string_view event) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// `item` repeated inside `head` ... `tail` until the text is about `size` bytes.
std::string filled(std::string_view head, std::string_view item, std::string_view tail, std::size_t size) {
  std::string text(head);
  text.reserve(size + 64);
  for (bool first = true; text.size() + item.size() + tail.size() + 1 < size; first = false) {
    if (!first) text += ',';
    text += item;
  }
  text += tail;
  return text;
}

std::string members(std::string_view head, std::string_view tail, std::size_t size) {
  std::string text(head);
  text.reserve(size + 64);
  for (std::size_t i = 0; text.size() + 16 + tail.size() < size; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  text += tail;
  return text;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Shape {
  const char* name;
  std::string text;
  // What shows that the message has passed: an announcement, or a line of the log.
  const char* announced = nullptr;
  const char* logged = nullptr;
};

TEST(SocketMessageMemory, AMessageOfAnyShapeCostsAtMostThreeTimesItsSizeAndIsGivenBack) {
  constexpr std::size_t SIZE = 15u << 20;  // under the 16 MiB limit
  const std::string problem = R"({"type":"TEXT","id":"p","number":1,"title":"t","description":")" +
                              std::string(150'000, 'd') + R"(","score":1})";
  const Shape shapes[] = {
      {"an array of empty arrays, not an event", filled("[", "[]", "]", SIZE), nullptr, "Failed to deserialize WsMessage: "},
      {"a notice padded with empty objects",
       filled(R"({"type":"NOTICE","message":"m","pad":[)", "{}", "]}", SIZE), "notice", nullptr},
      {"a notice padded with an object of many members",
       members(R"({"type":"NOTICE","message":"m","pad":{)", "}}", SIZE), "notice", nullptr},
      {"a notice padded with deep arrays",
       filled(R"({"type":"NOTICE","message":"m","pad":[)", nested(100), "]}", SIZE), "notice", nullptr},
      {"one long notice", R"({"type":"NOTICE","message":")" + std::string(SIZE - 40, 'n') + R"("})", "notice", nullptr},
      {"an answer padded with empty arrays",
       filled(R"({"id":"nobody","type":"EXIT","pad":[)", "[]", "]}", SIZE), nullptr, "No waiter found for response id: nobody"},
      {"a choice problem of empty choices",
       filled(R"({"type":"PROBLEMS","problems":[{"type":"CHOICE","id":"p","number":1,"title":"t","description":"","score":1,"choices":[)",
              R"("")", "]}]}", SIZE),
       nullptr, "Failed to deserialize WsMessage: "},
      {"test runs of many problems",
       members(R"({"type":"TEST_CODES","testCodes":{)", "}}", SIZE), nullptr, "Failed to deserialize WsMessage: "},
      // The exam state keeps the list itself: what stays after it is not counted below.
      {"a list of long problems", filled(R"({"type":"PROBLEMS","problems":[)", problem, "]}", SIZE),
       "update_problem_list", nullptr},
  };

  uncounted = true;
  FakeContestServer server(FakeContestServer::Options{.push_lists_on_connect = false});
  // The server's thread marks itself at the first request it answers.
  server.on_request("SEND_CHAT", [](const nlohmann::json&) -> std::optional<std::vector<SocketAction>> {
    uncounted = true;
    return std::nullopt;
  });
  auto port = std::make_shared<CountingWindowPort>();
  SocketFixture f(server, test::short_timings(), 200ms, port);
  f.start();
  auto probe = [&] { return f.run(request_send_chat(f.app, "probe")); };
  ASSERT_TRUE(probe());
  // The stored problems of the last shape stay, as they should: they are not the message's cost.
  long long stored = 0;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_LT(shape.text.size(), MAX_MESSAGE_BYTES);
    const double size = static_cast<double>(shape.text.size());
    std::vector<SocketAction> message;
    message.push_back(SocketAction::text_frame(shape.text));
    std::size_t announced = shape.announced ? port->count(shape.announced) : 0;
    f.logs.clear();

    long long before = live_bytes.load();
    peak_bytes.store(before);
    server.send(std::move(message));
    if (shape.announced) {
      ASSERT_TRUE(eventually([&] { return port->count(shape.announced) == announced + 1; }));
    } else {
      ASSERT_TRUE(eventually([&] { return f.logs.contains(shape.logged); }));
    }
    // The connection took it (or refused it) and lives on.
    ASSERT_TRUE(probe());
    double peak = static_cast<double>(peak_bytes.load() - before);
    std::printf("  %-48s %6.1f MiB text, peak %6.1f MiB (%.2fx)\n", shape.name, size / MIB, peak / MIB, peak / size);
    EXPECT_LE(peak, 3 * size);
    if (std::string_view(shape.name) == "a list of long problems") stored = static_cast<long long>(size);
    // Given back: what is still held is at most what the exam state keeps of it.
    EXPECT_TRUE(eventually([&] { return live_bytes.load() - before <= stored + (1 << 20); }))
        << (live_bytes.load() - before) / MIB << " MiB still held";
  }
  EXPECT_EQ(server.websocket_connections(), 1u);
}

// The backlog behind a slow window is charged what each event holds, its records included: a
// flood of events whose records take many times their text (choice problems of empty choices)
// holds about the bound, not many times it.
TEST(SocketMessageMemory, ABacklogBehindASlowWindowHoldsAboutItsBoundWhateverItsEventsRecordsTake) {
  constexpr std::size_t BOUND = 16u << 20;
  const std::string event = filled(
      R"({"type":"PROBLEMS","problems":[{"type":"CHOICE","id":"p","number":1,"title":"t","description":"","score":1,"choices":[)",
      R"("")", "]}]}", 128u << 10);

  uncounted = true;
  FakeContestServer server(FakeContestServer::Options{.push_lists_on_connect = false});
  server.on_request("SEND_CHAT", [](const nlohmann::json&) -> std::optional<std::vector<SocketAction>> {
    uncounted = true;
    return std::nullopt;
  });
  auto port = std::make_shared<CountingWindowPort>();
  auto timings = test::short_timings();
  timings.max_pending_event_bytes = BOUND;
  SocketFixture f(server, timings, 200ms, port);
  f.start();
  ASSERT_TRUE(f.run(request_send_chat(f.app, "probe")));
  // The window takes nothing: the pump stays behind the first event's announcement.
  port->hold_deliveries(true);

  // Twice the events that the bound lets wait if only their texts count.
  std::vector<SocketAction> flood(2 * BOUND / event.size(), SocketAction::text_frame(event));
  long long before = live_bytes.load();
  peak_bytes.store(before);
  server.send(std::move(flood));
  ASSERT_TRUE(eventually([&] { return f.logs.contains("WebSocket event backlog is full; reconnecting."); }));
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  EXPECT_EQ(port->count("update_problem_list"), 1u);
  double peak = static_cast<double>(peak_bytes.load() - before);
  std::printf("  %zu KiB events, backlog bound %.0f MiB: peak %.1f MiB\n", event.size() >> 10, BOUND / MIB,
              peak / MIB);
  // The bound, and the few events on their way (read, handled, stored) beside it.
  EXPECT_LE(peak, 2.0 * BOUND);
  port->hold_deliveries(false);
}

}  // namespace
}  // namespace vorla::services::socket
