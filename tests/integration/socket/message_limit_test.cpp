// The live connection's limit on one incoming message, at its edge: a message of exactly the
// limit is read and handled, and one byte more ends the connection.

#include <gtest/gtest.h>

#include <string>

#include "services/socket/request_handlers.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::services::socket {
namespace message_limit {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeContestServer;
using test::quiet;
using test::SocketAction;
using test::SocketFixture;
using test::socket_tests::notices;

constexpr std::size_t LIMIT = 1000;

// A notice whose frame is exactly `bytes` long; its message is `fill` repeated.
SocketAction notice_frame_of(std::size_t bytes, char fill) {
  const std::string head = R"({"type":"NOTICE","message":")";
  const std::string tail = R"("})";
  return SocketAction::text_frame(head + std::string(bytes - head.size() - tail.size(), fill) + tail);
}

std::size_t message_length_in(std::size_t bytes) { return bytes - std::string(R"({"type":"NOTICE","message":""})").size(); }

TEST(SocketMessageLimit, AMessageOfExactlyTheLimitIsHandledAndOneByteMoreEndsTheConnection) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.max_message_bytes = LIMIT;
  SocketFixture f(server, timings);
  f.start();

  server.send({notice_frame_of(LIMIT, 'a')});
  ASSERT_TRUE(eventually([&] { return notices(f).size() == 1; }));
  EXPECT_EQ(notices(f)[0], std::string(message_length_in(LIMIT), 'a'));
  // The connection it came on is still the one in use.
  ASSERT_TRUE(f.run(request_send_chat(f.app, "after the longest message")));
  EXPECT_EQ(server.websocket_connections(), 1u);
  EXPECT_EQ(f.emitted("socket_connection").size(), 1u);

  server.send({notice_frame_of(LIMIT + 1, 'b')});
  ASSERT_TRUE(server.wait_for_websocket_connections(2, 10s));
  // The server counts the new connection before the client has stored its sender.
  ASSERT_TRUE(eventually([&] { return f.emitted("socket_connection").size() == 3; }));  // lost, then back
  ASSERT_TRUE(f.run(request_send_chat(f.app, "on the next connection")));
  EXPECT_EQ(notices(f).size(), 1u);
}

}  // namespace
}  // namespace message_limit
}  // namespace vorla::services::socket
