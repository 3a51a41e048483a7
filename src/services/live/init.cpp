#include "services/live/init.hpp"

#include "services/auth/session.hpp"
#include "services/live/event.hpp"
#include "services/socket/supervisor.hpp"

namespace vorla::services::live {

Result<void> init_socket_state(const core::App& app, socket::SocketSettings settings) {
  socket::init_supervisor_state(app);
  if (!app.manage(socket::make_socket_state(std::move(settings), handle_socket_event))) return {};
  // Sign-out ends the live connection, so that no later candidate inherits this session.
  auth::session_hooks(app)->update([](auth::SessionHooks& hooks) {
    hooks.stop_live_connection = [](core::App a) -> runtime::awaitable<void> {
      auto stopping = socket::stop_supervisor(std::move(a));
      (void)co_await std::move(stopping);
    };
  });
  return {};
}

}  // namespace vorla::services::live
