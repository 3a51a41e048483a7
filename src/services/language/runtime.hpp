#pragma once
// Server programs, their processes and the traffic with them: resolution of each server's
// program, the spawn, the two reader tasks, the ordered writer and the stop.

#include "core/app.hpp"
#include "error/result.hpp"
#include "services/language/types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorla::services::language {

enum class HostPlatform : uint8_t { Linux, Windows };
#ifdef _WIN32
inline constexpr HostPlatform NATIVE_PLATFORM = HostPlatform::Windows;
#else
inline constexpr HostPlatform NATIVE_PLATFORM = HostPlatform::Linux;
#endif

struct LanguageServerCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  LanguageServerId id = LanguageServerId::Cpp;
};

LanguageServerCommand default_server_command(LanguageServerId id);
std::string_view override_variable(LanguageServerId id);  // "VORLA_CLANGD_PATH", ...
// "clangd.exe" on Windows, "clangd" here.
std::string sidecar_file_name(LanguageServerId id, HostPlatform platform = NATIVE_PLATFORM);

std::optional<std::filesystem::path> sidecar_server_path(const LanguageHost& host, LanguageServerId id);
std::optional<std::filesystem::path> resolve_server_override(const LanguageHost& host, LanguageServerId id,
                                                             std::string_view program);
// Blocking (Java may unpack its bundle and probe runtimes).
Result<void> resolve_server_program(const core::App& app, LanguageServerCommand& command);

// A text in quoted form with escapes: "C:\\x" for C:\x.
std::string debug_quoted(std::string_view text);
error::AppError server_spawn_error(LanguageServerId id, std::string_view program, std::error_code error,
                                   HostPlatform platform = NATIVE_PLATFORM);
std::expected<process::Spawned, error::AppError> spawn_server_process(const LanguageServerCommand& command);

// Reader tasks of one process. The stdout reader signals `output_closed` when it ends.
runtime::awaitable<void> pump_server_stdout(core::App app, std::unique_ptr<boost::asio::posix::stream_descriptor> out,
                                            LanguageServerId id, uint64_t generation,
                                            std::shared_ptr<runtime::Notify> output_closed = nullptr);
runtime::awaitable<void> pump_server_stderr(core::App app, std::unique_ptr<boost::asio::posix::stream_descriptor> err,
                                            LanguageServerId id, uint64_t generation);

// Aborts the tasks, closes stdin (calling off a write under way), kills the child with its group
// and reaps it, waiting at most `exit_wait` (then it is reaped in the background).
runtime::awaitable<void> stop_server_process(LanguageServerProcess process,
                                             runtime::Duration exit_wait = STOP_EXIT_WAIT);
// Reads the slot's status under its lock, sends it to the exam window and returns it.
runtime::awaitable<LanguageStatusPayload> announce_slot_status(core::App app, std::shared_ptr<LanguageServerSlot> slot);

// The slot holds a process afterwards (a running one is reused; an exited one is replaced).
runtime::awaitable<Result<void>> ensure_server_process(core::App app, LanguageServerCommand command);

// With `generation`, a message meant for that process only: another one refuses it as not running.
runtime::awaitable<Result<void>> send_lsp_frame(core::App app, LanguageServerId id, const OutgoingMessage& message,
                                                std::optional<uint64_t> generation = std::nullopt);
runtime::awaitable<Result<void>> send_lsp_message(core::App app, LanguageLspOutboundPayload payload,
                                                  std::optional<uint64_t> generation = std::nullopt);
// Queues the message behind the server's earlier ones; one writer per server keeps the order.
// Past the queue's bound in bytes the message is refused with a "bridge_send" event.
void enqueue_lsp_message(const core::App& app, LanguageLspOutboundPayload payload);
// The same for a message already written as its frame's body.
void enqueue_lsp_body(const core::App& app, LanguageServerId id, std::string body);

runtime::awaitable<Result<bool>> reap_exited_server(core::App app, std::shared_ptr<LanguageServerSlot> slot);
runtime::awaitable<bool> clear_server_process(core::App app, std::shared_ptr<LanguageServerSlot> slot,
                                              uint64_t generation);

}  // namespace vorla::services::language
