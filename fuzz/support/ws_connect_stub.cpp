// The fuzz entries' stand-in for the WebSocket client: Beast's TLS stream does not build with
// clang 16, and no entry opens a connection. Every attempt fails.

#include "services/socket/ws_client.hpp"

namespace vorla::services::socket {

runtime::awaitable<std::expected<std::shared_ptr<WsConnection>, std::string>> ws_connect(runtime::Executor, WsAddress,
                                                                                         WsHeaders, WsConnectOptions) {
  co_return std::unexpected(std::string("no connections in the fuzz entries"));
}

}  // namespace vorla::services::socket
