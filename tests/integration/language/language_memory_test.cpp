// What a language server can make the client hold, measured on the heap of this process: a large
// frame from a server, and the messages queued for a server that stops reading.
#include "integration/language/heap_meter.hpp"
#include "integration/language/language_fixture.hpp"

#include <future>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
using namespace std::chrono_literals;

constexpr std::size_t MIB = 1 << 20;
// What else a start and the events may hold meanwhile.
constexpr std::size_t SLACK = 4 * MIB;

TEST_F(LanguageFixture, ALargeFrameCostsAboutTwiceItsSize) {
  // One frame of 16 MiB: an array of zeros, the worst case for a parsed tree.
  constexpr std::size_t BODY = 16 * MIB;
  auto file = dir / "frame";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Content-Length: " << BODY << "\r\n\r\n[";
    std::string zeros;
    for (std::size_t i = 0; i < (64 << 10) / 2; ++i) zeros += "0,";
    // "[0,0,…,0 ]": an odd count of bytes between the brackets, the blank making up the even size.
    std::size_t left = BODY - 3;
    while (left > zeros.size()) {
      out << zeros;
      left -= zeros.size();
    }
    out << zeros.substr(0, left - 1) << "0 ]";
  }
  use_server(Id::Python, "--replay-stdout " + file.string());
  heap::reset_peak();
  auto base = heap::live();
  ASSERT_TRUE(start(Id::Python));
  ASSERT_TRUE(eventually([&] { return port->large().size() == 1 || count("language_error") > 0; }));
  ASSERT_EQ(count("language_error"), 0u) << events("language_error")[0].json;
  auto growth = heap::peak() - base;
  EXPECT_LE(growth, 2 * BODY + SLACK) << "peak " << double(growth) / double(BODY) << " times the frame";
  auto in = port->large()[0];
  EXPECT_EQ(in.size, BODY + std::string_view(R"({"server_id":"python","message":})").size());
  EXPECT_TRUE(in.head.starts_with(R"({"server_id":"python","message":[0,0,)")) << in.head;
  EXPECT_TRUE(in.tail.ends_with(",0,0 ]}")) << in.tail;
}

TEST_F(LanguageFixture, AServerThatNeverReadsIsOwedABoundedQueue) {
  use_server(Id::Cpp, "--ignore-stdin");
  ASSERT_TRUE(start(Id::Cpp, "python", "a.py"));
  // 64 MiB of edits, four times what the queue may hold, each as large as the pipe (so that none
  // is written whole to a server that reads nothing).
  constexpr int MESSAGES = 64;
  static_assert(MESSAGES * lang::SERVER_PIPE_BYTES == 64 << 20);
  const std::string payload = json::write_value(json::Value::object(
      {{"server_id", "cpp"}, {"message", json::Value::object({{"pad", std::string(lang::SERVER_PIPE_BYTES, 'x')}})}}));
  heap::reset_peak();
  auto base = heap::live();
  for (int i = 0; i < MESSAGES; ++i) send(payload);
  auto growth = heap::peak() - base;
  EXPECT_LE(growth, lang::MAX_OUTGOING_QUEUE_BYTES + SLACK) << growth / MIB << " MiB held";
  auto full = [&] {
    std::size_t n = 0;
    for (auto& e : events("language_error"))
      if (e.payload["message"].get<std::string>().find("Cpp outgoing queue is full") != std::string::npos) ++n;
    return n;
  };
  EXPECT_GT(full(), 0u);

  auto stop = runtime::spawn_future(rt, lang::stop_language_server(app, Id::Cpp));
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready);
  // Each message is reported once: refused at the door, or cut off by the stop. None is dropped
  // without a word, and none is reported twice.
  ASSERT_TRUE(eventually([&] { return count("language_error") == MESSAGES; }));
  for (auto& e : events("language_error")) EXPECT_EQ(e.payload["kind"], "bridge_send");
}

}  // namespace
}  // namespace vorla::test
