#include "services/live/event.hpp"

#include "log/log.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/queue.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload_state.hpp"

namespace vorla::services::live {

namespace ws = models::ws;

namespace {

runtime::awaitable<Result<void>> remove_candidate(core::App app, ws::KickReason reason) {
  std::string reason_text(ws::kick_reason_name(reason));
  socket::KickPorts ports;
  if (auto state = socket::socket_state(app)) {
    std::lock_guard lock(state->kick_mutex);
    ports = state->kick;
  }
  if (ports.halt_transitions) ports.halt_transitions(app);
  if (ports.stop_display_monitor) {
    auto stopped = co_await ports.stop_display_monitor(app);
    if (!stopped) co_return stopped;
  } else {
    log::warn(socket::SUPERVISOR_LOG_TARGET, "Kick received ({}): no display monitor to stop", reason_text);
  }
  (void)co_await socket::stop_supervisor(app);
  if (ports.clear_clipboard) (void)ports.clear_clipboard(app);
  if (!ports.open_kick_popup) {
    // The windows stay as they are until the popup can be shown in their place.
    log::warn(socket::SUPERVISOR_LOG_TARGET, "Kick received ({}): no kick popup to open", reason_text);
    co_return Result<void>{};
  }
  auto popup = co_await ports.open_kick_popup(app, reason_text);
  if (!popup) co_return std::unexpected(std::move(popup.error()));
  for (const auto& label : app.windows().labels()) {
    if (label != *popup) (void)app.windows().destroy(label);
  }
  co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> handle_socket_event(core::App app, ws::WsEvent event) {
  if (auto* e = std::get_if<ws::ProblemsEvent>(&event))
    co_return co_await contest::store_pushed_problems(app, std::move(e->problems));
  if (auto* e = std::get_if<ws::SubmissionsEvent>(&event))
    co_return co_await contest::apply_pushed_submissions(app, std::move(e->submissions));
  if (auto* e = std::get_if<ws::TestCodesEvent>(&event))
    co_return co_await contest::store_pushed_test_codes(app, std::move(e->test_codes));
  // Written straight as a JSON string: no copy of a long text on the way.
  if (auto* e = std::get_if<ws::NoticeEvent>(&event)) co_return app.emit_to("exam", "notice", e->message);
  if (auto* e = std::get_if<ws::ChatEvent>(&event)) co_return app.emit_to("exam", "chat", e->message);
  if (auto* e = std::get_if<ws::FileUploadEndpointEvent>(&event)) {
    co_await upload::deliver_upload_endpoint(app, std::move(*e));
    co_return Result<void>{};
  }
  // Written by the record's own writer: "status", then "progress".
  if (auto* e = std::get_if<ws::JudgeProgressEvent>(&event)) co_return app.emit_to("exam", "judge_progress", *e);
  if (auto* e = std::get_if<ws::KickEvent>(&event)) co_return co_await remove_candidate(app, e->reason);
  if (auto* e = std::get_if<ws::RequestAckEvent>(&event)) {
    socket::acknowledge_request(app, e->request_id);
    co_return Result<void>{};
  }
  co_return Result<void>{};
}

}  // namespace vorla::services::live
