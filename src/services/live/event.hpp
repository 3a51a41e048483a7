#pragma once
// What each pushed event of the contest server does: stores into the exam state, announces to
// the exam window, hands over to an upload, releases a request, or removes the candidate.

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::live {

runtime::awaitable<Result<void>> handle_socket_event(core::App app, models::ws::WsEvent event);

}  // namespace vorla::services::live
