#pragma once
// The uploads whose address has not arrived yet, by file identifier, the hand-over of an
// address that the server pushes, and the limits every upload runs with.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/app.hpp"
#include "error/result.hpp"
#include "models/ws/event.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sync.hpp"
#include "services/auth/http.hpp"
#include "services/http/streamed_put.hpp"

namespace vorla::services::upload {

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::services::upload";

// How long an upload waits for the address that the server pushes for it.
inline constexpr std::chrono::seconds ENDPOINT_TIMEOUT{60};
// A transfer that moves less than this many bytes per second for STALL_TIMEOUT has stalled.
inline constexpr long STALL_BYTES_PER_SECOND = 1;
inline constexpr std::chrono::seconds STALL_TIMEOUT{60};
// Progress reports of one upload are at least this far apart, besides the last.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{50};
// A stored file's UPLOAD_FINISHED is tried again across a reconnection for this long.
inline constexpr std::chrono::seconds UPLOAD_FINISHED_RETRY_LIMIT{60};
// The pause between two looks at the connection while UPLOAD_FINISHED waits to be tried again.
inline constexpr std::chrono::milliseconds UPLOAD_FINISHED_RETRY_PAUSE{250};
// How long the exit and the exam end wait for the uploads under way (their UPLOAD_FINISHED
// included) before the live connection may go.
inline constexpr std::chrono::seconds UPLOAD_DRAIN_LIMIT{30};
// The longest pause between two looks of such a wait at the uploads under way.
inline constexpr std::chrono::milliseconds UPLOAD_DRAIN_LOOK{100};
// Each read of the file takes at most this many bytes.
inline constexpr std::size_t CHUNK_BYTES = 4096;

using Duration = std::chrono::steady_clock::duration;

// Every limit of the uploads. Tests shorten them; the defaults are the real ones.
struct UploadSettings {
  Duration endpoint_timeout = ENDPOINT_TIMEOUT;
  long stall_bytes_per_second = STALL_BYTES_PER_SECOND;
  std::chrono::seconds stall_time = STALL_TIMEOUT;
  std::chrono::milliseconds connect_timeout = http::UPLOAD_CONNECT_TIMEOUT;
  Duration progress_interval = PROGRESS_INTERVAL;
  Duration finish_retry_limit = UPLOAD_FINISHED_RETRY_LIMIT;
  Duration finish_retry_pause = UPLOAD_FINISHED_RETRY_PAUSE;
  Duration drain_limit = UPLOAD_DRAIN_LIMIT;
  // Plain http upload addresses, on a loopback host only; never in a release build.
  bool allow_plain_http = !auth::RELEASE_CHECKS;
  // Trust this authority file instead of the system's store (tests).
  std::optional<std::string> ca_file;
};

struct UploadState {
  runtime::AsyncMutex mutex;
  // An entry leaves when an address for it arrives, or when its upload gives up waiting.
  std::unordered_map<std::string, runtime::OneshotSender<std::string>> endpoint_waiters;
  UploadSettings settings;  // fixed at creation

  // Uploads from their registration to their last report, by file identifier: true once a wait
  // at the exam's end gave up on one (it is logged then, and not waited for again unless a
  // failed exit takes it back).
  std::mutex running_mutex;
  std::map<std::string, bool> running;
  // Under running_mutex: file answers are refused while an exit is under way, and once the exam
  // end has closed them, so that none starts after the wait for those under way.
  int exam_holds = 0;
  bool exam_closed = false;
  // Signalled whenever an upload ends.
  runtime::Notify upload_ended;
};

// Creates and registers UploadState; the first registered one stays. Always succeeds.
Result<void> init_upload_state(const core::App& app, UploadSettings settings = {});
std::shared_ptr<UploadState> upload_state(const core::App& app);

// Registers the waiter for the file's address (replacing one under the same identifier) and
// returns its receiving half. MODULE_ERROR when no UploadState exists.
runtime::awaitable<Result<runtime::OneshotReceiver<std::string>>> register_endpoint_waiter(core::App app,
                                                                                         std::string file_id);

// Forgets the waiter of an upload that no longer waits.
runtime::awaitable<void> remove_endpoint_waiter(core::App app, std::string file_id);

// True while the upload still waits for its address.
runtime::awaitable<bool> endpoint_pending(core::App app, std::string file_id);

// Gives the address to the upload that waits for it. Never fails; an unknown identifier is
// logged. The address itself is never logged.
runtime::awaitable<void> deliver_upload_endpoint(core::App app, models::ws::FileUploadEndpointEvent event);

}  // namespace vorla::services::upload
