#pragma once
// What each pushed event of the contest server does: stores into the exam state, announces to
// the exam window, hands over to an upload, releases a request, or removes the candidate.

#include "app/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::socket {

runtime::awaitable<Result<void>> handle_socket_event(app::App app, models::ws::WsEvent event);

// Removes the acknowledged request's waiter and wakes it; an unknown id changes nothing.
runtime::awaitable<void> release_ack_waiter(app::App app, std::string request_id);

}  // namespace vorla::services::socket
