#pragma once
// The language services' identifiers, payloads, error and state: one slot per server, each
// behind its own asynchronous lock, holding at most one running server process.

#include "core/app.hpp"
#include "error/result.hpp"
#include "json/json.hpp"
#include "platform/process/process.hpp"
#include "platform/runtime/runtime.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorla::services::language {

inline constexpr std::string_view RUNTIME_TARGET = "vorla_contest_engine_lib::services::language::runtime";
inline constexpr std::string_view EVENTS_TARGET = "vorla_contest_engine_lib::services::language::events";
inline constexpr std::string_view CPP_TARGET = "vorla_contest_engine_lib::services::language::toolchains::cpp";

enum class LanguageServerId : uint8_t { Cpp, Python, Pypy, Java };
// The id's place in tables ordered as the enumeration.
inline constexpr std::size_t server_index(LanguageServerId id) { return static_cast<std::size_t>(id); }
inline constexpr std::array<LanguageServerId, 4> ALL_SERVER_IDS{LanguageServerId::Cpp, LanguageServerId::Python,
                                                                LanguageServerId::Pypy, LanguageServerId::Java};

std::string_view json_text(LanguageServerId id);    // "cpp"
std::string_view printed_name(LanguageServerId id);  // "Cpp"
std::string_view server_name(LanguageServerId id);   // "clangd"

enum class LanguageServerState : uint8_t { Loading, Running, Error };

struct LanguageStatusPayload {
  LanguageServerId id = LanguageServerId::Cpp;
  LanguageServerState state = LanguageServerState::Error;
  std::string server_name;
  bool operator==(const LanguageStatusPayload&) const = default;
};

struct LanguageStartRequest {
  LanguageServerId id = LanguageServerId::Cpp;
  std::string toolchain_language;
  std::string document_path;
};

struct LanguageStopRequest {
  LanguageServerId id = LanguageServerId::Cpp;
};

struct LanguageStartResponse {
  std::string workspace_root;
  std::string document_uri;
  LanguageStatusPayload status;
};

struct LanguageLspOutboundPayload {
  LanguageServerId server_id = LanguageServerId::Cpp;
  json::Value message;
};

struct LanguageLspInboundPayload {
  LanguageServerId server_id = LanguageServerId::Cpp;
  json::Value message;
};

struct LanguageErrorPayload {
  std::optional<LanguageServerId> server_id;
  std::string kind;
  std::string message;
};

// The language services' failures; `display()` is the text the interface receives.
struct LanguageError {
  enum class Kind : uint8_t {
    UnsupportedToolchainLanguage,
    InvalidDocumentPathSegment,
    ServerPathUnknown,
    ServerNotFound,
    StreamUnavailable,
    NotRunning,
    StdinClosed,
    Message,
  };
  Kind kind;
  LanguageServerId id = LanguageServerId::Cpp;
  std::string text;  // the toolchain text, segment, path, stream name or message

  static LanguageError unsupported_toolchain_language(std::string t) { return {Kind::UnsupportedToolchainLanguage, {}, std::move(t)}; }
  static LanguageError invalid_document_path_segment(std::string s) { return {Kind::InvalidDocumentPathSegment, {}, std::move(s)}; }
  static LanguageError server_path_unknown(LanguageServerId id) { return {Kind::ServerPathUnknown, id, {}}; }
  static LanguageError server_not_found(std::string path, LanguageServerId id) { return {Kind::ServerNotFound, id, std::move(path)}; }
  static LanguageError stream_unavailable(LanguageServerId id, std::string stream) { return {Kind::StreamUnavailable, id, std::move(stream)}; }
  static LanguageError not_running(LanguageServerId id) { return {Kind::NotRunning, id, {}}; }
  static LanguageError stdin_closed(LanguageServerId id) { return {Kind::StdinClosed, id, {}}; }
  static LanguageError message(std::string m) { return {Kind::Message, {}, std::move(m)}; }

  std::string display() const;
};

// WithArgs, "MODULE_ERROR", [display text].
error::AppError language_error_to_app_error(const LanguageError& e);

// Where the language services find their folders, their shipped resources and the environment.
// Read afresh on every use; tests substitute their own.
struct LanguageHost {
  std::function<Result<std::filesystem::path>()> data_base;       // the application's local data folder
  std::function<Result<std::filesystem::path>()> resource_dir;    // the folder shipped resources are resolved against
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<std::optional<std::string>(std::string_view)> env;  // one environment variable
};
// The client's own: `data_dir` gives the application's local data folder; the executable is
// /proc/self/exe and its folder holds the shipped resources.
LanguageHost default_language_host(std::function<std::filesystem::path()> data_dir);

// What one server's outgoing queue may hold, in bytes of frame text: a server that stops reading
// cannot make the client hold more than this of what the editor sends it.
inline constexpr std::size_t MAX_OUTGOING_QUEUE_BYTES = 16 << 20;
// The size asked for a server's input and output pipes (the system's default is 64 KiB; Linux
// lets a user ask up to 1 MiB). The kernel holds at most this much in each.
inline constexpr std::size_t SERVER_PIPE_BYTES = 1 << 20;
// How long a stop waits for a killed server to be reaped before it leaves that to the background.
inline constexpr runtime::Duration STOP_EXIT_WAIT = std::chrono::seconds(5);
// How long the reader may go on after the server has exited, to hand on what it wrote last,
// before the server is cleared (a child it left behind may keep its output open).
inline constexpr runtime::Duration EXIT_OUTPUT_GRACE = std::chrono::milliseconds(250);

// The bounds above; tests shorten them.
struct LanguageLimits {
  std::size_t max_outgoing_bytes = MAX_OUTGOING_QUEUE_BYTES;
  runtime::Duration stop_exit_wait = STOP_EXIT_WAIT;
  runtime::Duration exit_output_grace = EXIT_OUTPUT_GRACE;
};

// A child and the locks around its handles.
struct ChildCell {
  runtime::AsyncMutex lock;
  std::optional<process::Child> child;
};
struct StdinCell {
  runtime::AsyncMutex lock;
  std::unique_ptr<boost::asio::posix::stream_descriptor> writer;
  // Set, and signalled, by whoever closes the input. A write waiting for room in the pipe gives
  // up at once: it never holds the lock against the close, whoever keeps the pipe's other end.
  std::atomic<bool> closing{false};
  runtime::Notify closed;
};

struct LanguageServerProcess {
  std::shared_ptr<ChildCell> child;
  std::shared_ptr<StdinCell> stdin_cell;
  runtime::JoinHandle<void> stdout_task;
  runtime::JoinHandle<void> stderr_task;
  runtime::JoinHandle<void> exit_task;  // notices the process's exit (watch_server_exit)
  uint64_t generation = 0;
};

struct LanguageServerSlot {
  explicit LanguageServerSlot(LanguageServerId i) : id(i) {}
  runtime::AsyncMutex lock;
  uint64_t generation = 0;  // saturating; guarded by `lock`
  std::optional<LanguageServerProcess> process;  // guarded by `lock`
  // The generation of the process stored last, read without the lock when a message is queued.
  std::atomic<uint64_t> stored_generation{0};
  const LanguageServerId id;
};

// The outgoing messages of one server, written one at a time in the order they arrived, as the
// frames they will be on the pipe. Each keeps the generation of the process it was sent to, so
// that a replacement never receives it.
struct OutgoingMessage {
  uint64_t generation = 0;
  std::string header;
  std::string body;
  std::size_t sent = 0;  // of the frame, already written
  std::size_t bytes() const { return header.size() + body.size(); }
};
struct OutgoingQueue {
  std::mutex m;
  std::deque<OutgoingMessage> messages;
  std::size_t bytes = 0;  // of the queued messages and the one being written
  bool draining = false;
};

class LanguageState {
 public:
  explicit LanguageState(LanguageHost host, LanguageLimits limits = {});
  // Never null: every identifier has its slot from the start.
  std::shared_ptr<LanguageServerSlot> server_slot(LanguageServerId id) const;
  OutgoingQueue& outgoing(LanguageServerId id) { return outgoing_[static_cast<std::size_t>(id)]; }
  const LanguageHost& host() const { return host_; }
  const LanguageLimits& limits() const { return limits_; }

 private:
  std::array<std::shared_ptr<LanguageServerSlot>, 4> slots_;
  std::array<OutgoingQueue, 4> outgoing_;
  LanguageHost host_;
  LanguageLimits limits_;
};

// The slot's status; the caller holds the slot's lock.
LanguageStatusPayload slot_status(const LanguageServerSlot& slot);
LanguageStatusPayload status_of(LanguageServerId id, bool has_process);

// The registered state (the setup hook made it).
std::shared_ptr<LanguageState> language_state(const core::App& app);

}  // namespace vorla::services::language

template <>
struct vorla::json::Mapping<vorla::services::language::LanguageServerId> {
  static constexpr std::string_view name = "LanguageServerId";
  static constexpr std::array<std::string_view, 4> texts{"cpp", "python", "pypy", "java"};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageServerState> {
  static constexpr std::string_view name = "LanguageServerState";
  static constexpr std::array<std::string_view, 3> texts{"loading", "running", "error"};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageStatusPayload> {
  using T = vorla::services::language::LanguageStatusPayload;
  static constexpr std::string_view name = "LanguageStatusPayload";
  static constexpr auto fields =
      std::tuple{required("id", &T::id), required("state", &T::state), required("server_name", &T::server_name)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageStartRequest> {
  using T = vorla::services::language::LanguageStartRequest;
  static constexpr std::string_view name = "LanguageStartRequest";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("toolchain_language", &T::toolchain_language),
                                            required("document_path", &T::document_path)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageStopRequest> {
  using T = vorla::services::language::LanguageStopRequest;
  static constexpr std::string_view name = "LanguageStopRequest";
  static constexpr auto fields = std::tuple{required("id", &T::id)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageStartResponse> {
  using T = vorla::services::language::LanguageStartResponse;
  static constexpr std::string_view name = "LanguageStartResponse";
  static constexpr auto fields = std::tuple{required("workspace_root", &T::workspace_root),
                                            required("document_uri", &T::document_uri), required("status", &T::status)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageLspOutboundPayload> {
  using T = vorla::services::language::LanguageLspOutboundPayload;
  static constexpr std::string_view name = "LanguageLspOutboundPayload";
  static constexpr auto fields = std::tuple{required("server_id", &T::server_id), required("message", &T::message)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageLspInboundPayload> {
  using T = vorla::services::language::LanguageLspInboundPayload;
  static constexpr std::string_view name = "LanguageLspInboundPayload";
  static constexpr auto fields = std::tuple{required("server_id", &T::server_id), required("message", &T::message)};
};
template <>
struct vorla::json::Mapping<vorla::services::language::LanguageErrorPayload> {
  using T = vorla::services::language::LanguageErrorPayload;
  static constexpr std::string_view name = "LanguageErrorPayload";
  static constexpr auto fields =
      std::tuple{optional("server_id", &T::server_id), required("kind", &T::kind), required("message", &T::message)};
};
