// Closing the live connection's WebSocket: the server is sent a close frame, and the socket
// closes when the server answers it, or after the bound for a server that never answers.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <string>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "services/socket/ws_client.hpp"
#include "support/wait.hpp"

namespace vorla::services::socket {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// What the server saw of the client's close.
struct SeenClose {
  bool close_frame = false;    // the client's close frame arrived
  std::uint16_t code = 0;      // its status code, when the server read it as WebSocket
  bool socket_closed = false;  // the client closed the TCP connection
};

// One WebSocket connection on loopback. An answering server reads WebSocket messages (Beast
// answers a close frame by itself); a silent one reads the raw bytes after the handshake and
// never answers anything.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(bool answers) : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, answers] { seen_.set_value(serve(answers)); });
  }
  ~OneConnectionServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::future<SeenClose> seen() { return seen_.get_future(); }

 private:
  SeenClose serve(bool answers) {
    SeenClose seen;
    beast::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return seen;
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (ec) return seen;
    if (answers) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      seen.close_frame = ec == websocket::error::closed;
      seen.code = static_cast<std::uint16_t>(ws.reason().code);
      // Beast has answered and torn the connection down once the client let go.
      seen.socket_closed = seen.close_frame;
      return seen;
    }
    // A client's frame is masked: its first byte holds FIN and the opcode, 0x8 for close.
    for (bool first = true;; first = false) {
      char byte[512];
      std::size_t n = ws.next_layer().read_some(net::buffer(byte), ec);
      if (ec) {
        seen.socket_closed = true;
        return seen;
      }
      if (first && n > 0) seen.close_frame = static_cast<unsigned char>(byte[0]) == 0x88;
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::promise<SeenClose> seen_;
  std::thread thread_;
};

struct CloseCase {
  const char* name;
  bool server_answers;
};

class WsClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WsClose, SendsACloseFrameAndClosesTheSocketWithinTheBound) {
  OneConnectionServer server(GetParam().server_answers);
  auto seen = server.seen();
  runtime::Runtime rt{runtime::RuntimeOptions{2}};
  WsConnectOptions options;
  // Beast's own wait for the close answer follows the handshake limit: only our bound can end
  // the wait for a server that never answers.
  options.connect_timeout = 1h;
  options.idle_timeout = 1h;
  options.close_timeout = 200ms;
  WsAddress address{false, "127.0.0.1", server.port(), "/api/contest", ""};
  auto opened = rt.spawn(ws_connect(rt.executor(), address, {}, options)).blocking_join();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(*opened) << opened->error();
  auto connection = **opened;
  auto reading = rt.spawn(connection->read());

  connection->close();
  // Without the bound, a server that never answers would hold the read for the hour.
  ASSERT_TRUE(test::eventually([&] { return reading.is_finished(); }));
  auto ended = reading.blocking_join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, WsItem::Kind::closed_locally);
  // Nothing is written after the close.
  auto late = rt.spawn(connection->write_text("late")).blocking_join();
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);

  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
  auto result = seen.get();
  EXPECT_TRUE(result.close_frame);
  EXPECT_TRUE(result.socket_closed);
  if (GetParam().server_answers) {
    EXPECT_EQ(result.code, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, WsClose,
                         ::testing::Values(CloseCase{"Answering", true}, CloseCase{"NeverAnswering", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::services::socket
