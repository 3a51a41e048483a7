#include <exception>
#include <optional>
#include <string>

#include "log/log.hpp"
#include "services/monitor/monitor.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::monitor {

namespace {

using ForegroundPath = std::function<std::optional<std::string>()>;

// The platform query may talk to the display server: it runs on the blocking pool.
runtime::awaitable<std::optional<std::string>> query_foreground(ForegroundPath query) {
  if (!query) co_return std::nullopt;
  auto work = runtime::spawn_blocking([query = std::move(query)]() -> std::optional<std::string> {
    try {
      return query();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  co_return co_await std::move(work);
}

}  // namespace

runtime::awaitable<void> process_monitor(core::App app) {
  MonitorSettings settings;
  if (auto state = monitor_state(app)) settings = state->settings;

  // The path of the last focused program the server accepted.
  std::optional<std::string> last_sent_path;
  for (;;) {
    co_await runtime::sleep(settings.process_interval);

    if (!app.windows().exists("exam")) {
      // A new exam window reports the program in focus afresh.
      last_sent_path.reset();
      continue;
    }
    auto querying = query_foreground(settings.foreground_process_path);
    std::optional<std::string> path = co_await std::move(querying);
    if (!path || path->empty() || path == last_sent_path) continue;

    auto checking = socket::is_socket_connected(app);
    if (!co_await std::move(checking)) continue;

    auto sending = socket::request_send_process(app, *path);
    Result<void> sent = co_await std::move(sending);
    if (sent) {
      last_sent_path = std::move(path);
    } else {
      log::debug(PROCESS_LOG_TARGET, "failed to send focused process: {}", sent.error().display());
    }
  }
}

}  // namespace vorla::services::monitor
