#pragma once
// Start-up of the live connection: its state, what its pushed events do, and sign-out's step
// that stops it.

#include "core/app.hpp"
#include "error/result.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::live {

// Creates and registers SocketState (the first registered one stays) and hands sign-out the
// step that stops the connection.
Result<void> init_socket_state(const core::App& app, socket::SocketSettings settings = {});

}  // namespace vorla::services::live
