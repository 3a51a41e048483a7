#pragma once
// The supervisor of the live connection: the attempts, the back-off between them and the
// give-up dialog. It builds on the connection (socket.hpp), never the other way round.

#include <memory>
#include <mutex>
#include <optional>

#include "core/app.hpp"
#include "error/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::socket {

// The running supervisor, if any, and the flag that its stop raises.
struct SupervisorState {
  runtime::AsyncMutex supervisor_mutex;
  std::optional<runtime::JoinHandle<void>> supervisor_task;
  StopFlag stop_flag;
  // Ends with the running supervisor's first connection, or with its end without one. Every
  // start waits on it outside the slot, so that a stop never waits for a first connection.
  runtime::TaskWatch first_connection;

  // The candidate's "log out and quit" once chosen: a task of its own, which no stop aborts and
  // which a stop waits for (within its bound).
  std::mutex quit_mutex;
  runtime::TaskWatch quitting;
};

// Registers the supervisor's slot (the first registered one stays).
void init_supervisor_state(const core::App& app);

// Starts the supervisor unless one runs, and returns after its first connection (or its end).
runtime::awaitable<void> start_supervisor(core::App app);
// Ends the supervisor, forgets the sender and closes the open connection.
runtime::awaitable<Result<void>> stop_supervisor(core::App app);

runtime::awaitable<void> run_supervisor(core::App app, runtime::OneshotSender<bool> connected, StopFlag stopped);

}  // namespace vorla::services::socket
