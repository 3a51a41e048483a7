#pragma once
// The WebSocket client under the live connection: one connection over TCP or TLS, with a read
// side and a write side that two tasks use at the same time. Every operation on the underlying
// stream runs on the connection's own strand, so the two tasks never touch it concurrently.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "services/socket/address.hpp"

namespace vorla::services::socket {

// How long a close waits for the server to answer its close frame before the socket is closed
// under it: a server that never answers must not hold a removal or the exam's end.
inline constexpr std::chrono::milliseconds CLOSE_HANDSHAKE_TIMEOUT{500};

struct WsConnectOptions {
  // Resolve, TCP, TLS and the opening handshake together.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(15);
  // With nothing received for half of this a ping goes out; with nothing for the whole of it
  // the connection counts as dead.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
  // Trust this authority file besides the system's store (tests).
  std::optional<std::string> ca_file;
  // A longer incoming message ends the connection with an error.
  std::size_t max_message_bytes = 16u << 20;
  // The wait for the server's answer to our close frame.
  std::chrono::steady_clock::duration close_timeout = CLOSE_HANDSHAKE_TIMEOUT;
};

// Extra handshake headers, appended in order after the fixed ones.
using WsHeaders = std::vector<std::pair<std::string, std::string>>;

struct WsItem {
  enum class Kind { text, binary, closed_by_server, error, closed_locally };
  Kind kind = Kind::error;
  std::string data;  // the payload, or the error's text
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // One message written and flushed; the error's text on failure.
  virtual runtime::awaitable<std::expected<void, std::string>> write_text(std::string text) = 0;
  // The next message, or how reading ended. Pings and pongs are answered and skipped here.
  virtual runtime::awaitable<WsItem> read() = 0;
  // Ends the connection and returns at once; any thread, more than once. The server is sent a
  // close frame and the socket closes when it answers, or after `close_timeout` at the latest;
  // a pending read then ends with closed_locally. Nothing read after the call is handed on.
  virtual void close() = 0;
  // The server's handshake answer in a debug form (status, version, headers).
  virtual const std::string& handshake_response() const = 0;
};

// Opens one connection. Aborting the calling task abandons the attempt and closes its socket.
runtime::awaitable<std::expected<std::shared_ptr<WsConnection>, std::string>> ws_connect(
    runtime::Executor executor, WsAddress address, WsHeaders headers, WsConnectOptions options);

}  // namespace vorla::services::socket
