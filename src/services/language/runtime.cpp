#include "services/language/runtime.hpp"

#include "json/scan.hpp"
#include "log/log.hpp"
#include "services/language/events.hpp"
#include "services/language/framing.hpp"
#include "services/language/toolchains/java.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>

namespace vorla::services::language {

namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

constexpr std::array<std::string_view, 4> DEFAULT_PROGRAMS{"clangd", "pyright-langserver", "pyright-langserver",
                                                           "jdtls"};
constexpr std::array<std::string_view, 4> OVERRIDE_VARIABLES{"VORLA_CLANGD_PATH", "VORLA_PYRIGHT_LSP_PATH",
                                                             "VORLA_PYRIGHT_LSP_PATH", "VORLA_JDTLS_PATH"};
constexpr std::array<std::string_view, 4> SIDECAR_STEMS{"clangd", "pyright-lsp", "pyright-lsp", "jdtls"};


bool is_existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows links
}

// Drops a cut-off code point at the end of a capped line.
std::string_view whole_code_points(std::string_view s) {
  std::size_t i = s.size();
  std::size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return s;
  auto lead = static_cast<unsigned char>(s[i - 1]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > 1 && back + 1 < need) return s.substr(0, i - 1);
  return s;
}

}  // namespace

LanguageServerCommand default_server_command(LanguageServerId id) {
  LanguageServerCommand c;
  c.id = id;
  c.program = std::string(DEFAULT_PROGRAMS[server_index(id)]);
  switch (id) {
    case LanguageServerId::Cpp:
      c.args = {"--background-index=false", "--clang-tidy=false", "--header-insertion=never", "--log=error"};
      break;
    case LanguageServerId::Python:
    case LanguageServerId::Pypy: c.args = {"--stdio"}; break;
    case LanguageServerId::Java: break;
  }
  return c;
}

std::string_view override_variable(LanguageServerId id) { return OVERRIDE_VARIABLES[server_index(id)]; }

std::string sidecar_file_name(LanguageServerId id, HostPlatform platform) {
  std::string name(SIDECAR_STEMS[server_index(id)]);
  if (platform == HostPlatform::Windows) name += ".exe";
  return name;
}

std::optional<std::filesystem::path> sidecar_server_path(const LanguageHost& host, LanguageServerId id) {
  if (!host.executable_path) return std::nullopt;
  auto exe = host.executable_path();
  if (!exe || exe->empty()) return std::nullopt;
  return exe->parent_path() / sidecar_file_name(id);
}

std::optional<std::filesystem::path> resolve_server_override(const LanguageHost& host, LanguageServerId id,
                                                             std::string_view program) {
  if (program != DEFAULT_PROGRAMS[server_index(id)]) return std::nullopt;
  if (host.env) {
    auto value = host.env(override_variable(id));
    if (value && !value->empty() && is_valid_utf8(*value)) {
      std::filesystem::path p(*value);
      if (is_existing_file(p)) return p;
    }
  }
  auto sidecar = sidecar_server_path(host, id);
  if (sidecar && is_existing_file(*sidecar)) return sidecar;
  return std::nullopt;
}

Result<void> resolve_server_program(const core::App& app, LanguageServerCommand& command) {
  const auto& host = language_state(app)->host();
  auto java = resolve_jdtls_command(app, command);
  if (!java) return std::unexpected(java.error());
  if (*java) {
    log::info(RUNTIME_TARGET, "Resolved {} command '{}' -> '{}' (bundled archive)", printed_name(command.id),
              command.program, (*java)->program);
    command.program = std::move((*java)->program);
    command.args = std::move((*java)->args);
    return {};
  }
  if (auto p = resolve_server_override(host, command.id, command.program)) {
    std::string text = json::to_valid_utf8(p->string());
    log::info(RUNTIME_TARGET, "Resolved {} command '{}' -> '{}'", printed_name(command.id), command.program, text);
    command.program = std::move(text);
    return {};
  }
  if (command.id == LanguageServerId::Java) return {};  // looked up along PATH at the spawn
  if (auto sidecar = sidecar_server_path(host, command.id))
    return std::unexpected(language_error_to_app_error(
        LanguageError::server_not_found(json::to_valid_utf8(sidecar->string()), command.id)));
  return std::unexpected(language_error_to_app_error(LanguageError::server_path_unknown(command.id)));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

error::AppError server_spawn_error(LanguageServerId id, std::string_view program, std::error_code error,
                                   HostPlatform platform) {
  std::string text = fmt::format("failed to spawn {} ({}): {} (os error {})", printed_name(id), debug_quoted(program),
                                 error.message(), error.value());
  if (platform == HostPlatform::Windows && id == LanguageServerId::Cpp && error.value() == 126) {
    text +=
        " (Windows reported a missing dependent module. The bundled clangd binary depends on the Microsoft Visual "
        "C++ runtime DLLs such as MSVCP140.dll/VCRUNTIME140.dll. Install the VC++ Redistributable on the target PC "
        "or replace clangd with a build that does not require those DLLs.)";
  }
  return error::AppError::with_args(error::ErrorCode::ModuleError, {std::move(text)});
}

std::expected<process::Spawned, error::AppError> spawn_server_process(const LanguageServerCommand& command) {
  process::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.working_dir = command.working_dir;
  // A stop ends the whole group: a wrapper that does not exec its server leaves nothing behind
  // that holds the pipes.
  options.own_process_group = true;
  auto spawned = process::Child::spawn(options);
  if (!spawned) return std::unexpected(server_spawn_error(command.id, command.program, spawned.error()));
  const std::array<std::pair<const process::UniqueFd*, std::string_view>, 3> streams{
      {{&spawned->stdin_fd, "stdin"}, {&spawned->stdout_fd, "stdout"}, {&spawned->stderr_fd, "stderr"}}};
  for (const auto& [fd, name] : streams) {
    if (!*fd) {
      spawned->child.kill();
      return std::unexpected(
          language_error_to_app_error(LanguageError::stream_unavailable(command.id, std::string(name))));
    }
  }
  // Larger pipes both ways: a large message crosses in a few reads and writes instead of one
  // wake-up per 64 KiB. Where the system refuses, the default stays.
  ::fcntl(spawned->stdin_fd.get(), F_SETPIPE_SZ, static_cast<int>(SERVER_PIPE_BYTES));
  ::fcntl(spawned->stdout_fd.get(), F_SETPIPE_SZ, static_cast<int>(SERVER_PIPE_BYTES));
  return std::move(*spawned);
}

namespace {

// Tells the one who waits for it that the reader has ended, however it ended.
struct SignalOnEnd {
  std::shared_ptr<runtime::Notify> ended;
  ~SignalOnEnd() {
    if (ended) ended->notify_one();
  }
};

}  // namespace

runtime::awaitable<void> pump_server_stdout(core::App app, std::unique_ptr<Descriptor> out, LanguageServerId id,
                                            uint64_t generation, std::shared_ptr<runtime::Notify> output_closed) {
  SignalOnEnd end{std::move(output_closed)};
  BufferedReader reader(*out);
  // Each body arrives inside the event's payload text, with room for its closing brace: a message
  // is checked in place and handed to the window as the text that came, never parsed into a tree
  // or copied, so a frame costs about its own size.
  LspFrameDecoder decoder;
  decoder.wrap_bodies(lsp_in_payload_prefix(id), 1);
  const std::size_t prefix = decoder.body_prefix().size();
  std::string body;
  EmitBudget budget(app);
  for (;;) {
    auto op = reader.read_frame(decoder, body);
    auto frame = co_await std::move(op);
    if (!frame) {
      emit_language_error(app, id, "stdout_read", frame.error().text);
      // Keep reading so that the server never blocks on a full pipe.
      co_await reader.drain();
      co_return;
    }
    if (!*frame) {
      log::info(RUNTIME_TARGET, "Language server {} stdout closed (gen {})", printed_name(id), generation);
      co_return;
    }
    co_await budget.room();
    auto valid = json::validate(std::string_view(body).substr(prefix));
    if (!valid) {
      release_if_large(body);
      emit_language_error(app, id, "stdout_parse", valid.error().message);
      budget.spent(valid.error().message.size());
      continue;
    }
    body += '}';
    std::size_t bytes = body.size();
    emit_language_lsp_in_text(app, std::move(body));
    body = std::string();
    budget.spent(bytes);
  }
}

runtime::awaitable<void> pump_server_stderr(core::App app, std::unique_ptr<Descriptor> err, LanguageServerId id,
                                            uint64_t generation) {
  BufferedReader reader(*err);
  EmitBudget budget(app);
  for (;;) {
    auto line = co_await reader.read_line(MAX_STDERR_LINE_BYTES);
    if (!line) {
      emit_language_error(app, id, "stderr_read", line.error().text);
      co_await reader.drain();
      co_return;
    }
    if (!*line) co_return;
    std::string_view text = (*line)->bytes;
    if ((*line)->truncated) text = whole_code_points(text);
    if (!is_valid_utf8(text)) {
      emit_language_error(app, id, "stderr_read", std::string(INVALID_UTF8_TEXT));
      co_await reader.drain();
      co_return;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) continue;
    co_await budget.room();
    log::info(RUNTIME_TARGET, "[LSP {} stderr/gen {}] {}", printed_name(id), generation, text);
    emit_language_error(app, id, "stderr", std::string(text));
    budget.spent(text.size());
  }
}

namespace {

// Closes the server's input. A write waiting for room in the pipe is called off first, so the
// input's lock is never awaited behind a write that cannot end (a server that reads nothing, its
// pipe kept open by a child it left behind).
runtime::awaitable<void> close_input(std::shared_ptr<StdinCell> cell) {
  cell->closing.store(true);
  cell->closed.notify_one();
  auto g = co_await cell->lock.lock();
  auto writer = std::move(cell->writer);
  g.unlock();
  writer.reset();
}

// Closes the input, then kills the child with its process group and reaps it. The wait for its
// exit is bounded: a child the kill cannot end at once is reaped in the background instead.
runtime::awaitable<void> close_and_kill(std::shared_ptr<StdinCell> stdin_cell, std::shared_ptr<ChildCell> child_cell,
                                        runtime::Duration exit_wait) {
  co_await close_input(stdin_cell);
  auto g = co_await child_cell->lock.lock();
  if (auto child = std::move(child_cell->child)) {
    child_cell->child.reset();
    child->kill();  // already gone: the wait collects it
    auto wait = child->wait();
    auto bounded = runtime::with_timeout(exit_wait, std::move(wait));
    co_await std::move(bounded);
  }
}

// A descriptor that turns readable once the process has exited (none where the system has none).
process::UniqueFd exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return process::UniqueFd(fd);
  }
#else
  (void)pid;
#endif
  return {};
}

// Whether the slot's process of this generation has exited or is being ended (a kill pending, or
// its threads exiting). False when the slot holds another generation or none.
runtime::awaitable<Result<bool>> generation_ended(std::shared_ptr<LanguageServerSlot> slot, uint64_t generation) {
  std::shared_ptr<ChildCell> child;
  {
    auto g = co_await slot->lock.lock();
    if (!slot->process || slot->process->generation != generation) co_return false;
    child = slot->process->child;
  }
  auto g = co_await child->lock.lock();
  if (!child->child) co_return true;
  auto r = child->child->ending();
  if (!r) co_return std::unexpected(error::from_error_code(r.error()));
  co_return *r;
}

// Clears the process of this generation if it has exited or is being ended. A dying one is reaped
// once its last thread has gone.
runtime::awaitable<Result<bool>> reap_generation(core::App app, std::shared_ptr<LanguageServerSlot> slot,
                                                 uint64_t generation) {
  auto check = generation_ended(slot, generation);
  auto ended = co_await std::move(check);
  if (!ended || !*ended) co_return ended;
  auto op = clear_server_process(app, slot, generation);
  co_return co_await std::move(op);
}

runtime::awaitable<void> reap_generation_task(core::App app, std::shared_ptr<LanguageServerSlot> slot,
                                              uint64_t generation) {
  auto op = reap_generation(std::move(app), std::move(slot), generation);
  co_await std::move(op);
}

// Notices the server's exit as it happens, so the window learns at once that the server is gone
// and no zombie is left until the next command. The reader first gets a moment to hand on what the
// server wrote last. Without an exit descriptor, the end of the server's output is the sign.
runtime::awaitable<void> watch_server_exit(core::App app, std::shared_ptr<LanguageServerSlot> slot,
                                           std::unique_ptr<Descriptor> exited,
                                           std::shared_ptr<runtime::Notify> output_closed, uint64_t generation) {
  if (exited) {
    boost::system::error_code ec;
    auto op = exited->async_wait(Descriptor::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await std::move(op);
    auto grace = runtime::with_timeout(language_state(app)->limits().exit_output_grace, output_closed->notified());
    co_await std::move(grace);
  } else {
    co_await output_closed->notified();
  }
  // In a task of its own: the clearing ends this one.
  app.spawn(reap_generation_task(app, std::move(slot), generation)).detach();
}

}  // namespace

runtime::awaitable<LanguageStatusPayload> announce_slot_status(core::App app, std::shared_ptr<LanguageServerSlot> slot) {
  LanguageStatusPayload status;
  {
    auto g = co_await slot->lock.lock();
    status = slot_status(*slot);
  }
  emit_language_status(app, status);
  co_return status;
}

runtime::awaitable<void> stop_server_process(LanguageServerProcess process, runtime::Duration exit_wait) {
  process.stdout_task.abort();
  process.stderr_task.abort();
  process.exit_task.abort();
  auto op = close_and_kill(process.stdin_cell, process.child, exit_wait);
  co_await std::move(op);
}

runtime::awaitable<Result<bool>> reap_exited_server(core::App app, std::shared_ptr<LanguageServerSlot> slot) {
  uint64_t generation = 0;
  {
    auto g = co_await slot->lock.lock();
    if (!slot->process) co_return false;
    generation = slot->process->generation;
  }
  auto op = reap_generation(std::move(app), std::move(slot), generation);
  co_return co_await std::move(op);
}

runtime::awaitable<bool> clear_server_process(core::App app, std::shared_ptr<LanguageServerSlot> slot,
                                              uint64_t generation) {
  std::optional<LanguageServerProcess> taken;
  {
    auto g = co_await slot->lock.lock();
    if (!slot->process || slot->process->generation != generation) co_return false;
    taken = std::move(slot->process);
    slot->process.reset();
  }
  taken->stdout_task.abort();
  taken->stderr_task.abort();
  taken->exit_task.abort();
  co_await close_input(taken->stdin_cell);
  {
    auto g = co_await taken->child->lock.lock();
    // Exited, or on its way out: not waited for here (a dying one is reaped in the background
    // once its last thread has gone).
    taken->child->child.reset();
  }
  co_await announce_slot_status(app, slot);
  co_return true;
}

namespace {

runtime::awaitable<void> shutdown_new_process(process::Spawned spawned, runtime::Duration exit_wait) {
  auto stdin_cell = std::make_shared<StdinCell>();
  spawned.stdin_fd.reset();
  auto child_cell = std::make_shared<ChildCell>();
  child_cell->child = std::move(spawned.child);
  auto op = close_and_kill(stdin_cell, child_cell, exit_wait);
  co_await std::move(op);
}

}  // namespace

runtime::awaitable<Result<void>> ensure_server_process(core::App app, LanguageServerCommand command) {
  auto state = language_state(app);
  auto slot = state->server_slot(command.id);
  std::optional<uint64_t> held;
  bool dead_taken = false;
  {
    auto g = co_await slot->lock.lock();
    if (slot->process) held = slot->process->generation;
  }
  if (held) {
    // A process that has exited, or is being ended (killed a moment ago, its threads still going),
    // is replaced rather than reused. It is taken out without a word: its "error" now would tell
    // the window that this start failed, and the start announces the new process.
    auto check = generation_ended(slot, *held);
    auto ended = co_await std::move(check);
    std::optional<LanguageServerProcess> dead;
    {
      auto g = co_await slot->lock.lock();
      if (ended && *ended && slot->process && slot->process->generation == *held) {
        dead = std::move(slot->process);
        slot->process.reset();
      } else if (slot->process) {
        // Running, or already replaced by another start.
        co_return Result<void>();
      }
    }
    if (dead) {
      dead_taken = true;
      // Nothing of it reaches the window once the new one is stored; its end is waited for aside.
      dead->stdout_task.abort();
      dead->stderr_task.abort();
      dead->exit_task.abort();
      app.spawn(stop_server_process(std::move(*dead), state->limits().stop_exit_wait)).detach();
    }
  }

  auto resolve = runtime::spawn_blocking([app, command]() mutable -> Result<LanguageServerCommand> {
    auto r = resolve_server_program(app, command);
    if (!r) return std::unexpected(r.error());
    return command;
  });
  auto resolved = co_await std::move(resolve);
  Result<process::Spawned> spawned =
      resolved ? spawn_server_process(*resolved) : std::unexpected(resolved.error());
  if (!spawned) {
    // The dying one was taken out without a word: the window hears of the empty slot now.
    if (dead_taken) co_await announce_slot_status(app, slot);
    co_return std::unexpected(spawned.error());
  }

  auto executor = app.runtime().executor();
  LanguageStatusPayload status;
  {
    auto g = co_await slot->lock.lock();
    if (slot->process) {
      g.unlock();
      auto op = shutdown_new_process(std::move(*spawned), state->limits().stop_exit_wait);
      co_await std::move(op);
      co_return Result<void>();
    }
    if (slot->generation != std::numeric_limits<uint64_t>::max()) ++slot->generation;
    uint64_t generation = slot->generation;
    LanguageServerProcess p;
    p.generation = generation;
    // Opened while the child is ours and not yet reaped, so the number names it.
    auto exited = exit_descriptor(spawned->child.id());
    p.child = std::make_shared<ChildCell>();
    p.child->child = std::move(spawned->child);
    p.stdin_cell = std::make_shared<StdinCell>();
    p.stdin_cell->writer = std::make_unique<Descriptor>(executor, spawned->stdin_fd.release());
    auto out = std::make_unique<Descriptor>(executor, spawned->stdout_fd.release());
    auto err = std::make_unique<Descriptor>(executor, spawned->stderr_fd.release());
    auto output_closed = std::make_shared<runtime::Notify>();
    p.stdout_task = app.spawn(pump_server_stdout(app, std::move(out), command.id, generation, output_closed));
    p.stderr_task = app.spawn(pump_server_stderr(app, std::move(err), command.id, generation));
    auto exit_fd = exited ? std::make_unique<Descriptor>(executor, exited.release()) : nullptr;
    p.exit_task = app.spawn(watch_server_exit(app, slot, std::move(exit_fd), std::move(output_closed), generation));
    slot->process = std::move(p);
    slot->stored_generation.store(generation);
    status = slot_status(*slot);
  }
  emit_language_status(app, status);
  co_return Result<void>();
}

namespace {

// A free lock is taken at once, without a trip through the scheduler. It is free only when no
// one waits for it, so no waiter is overtaken.
runtime::awaitable<runtime::AsyncMutex::Guard> lock_soon(runtime::AsyncMutex& lock) {
  if (auto g = lock.try_lock()) co_return std::move(*g);
  auto op = lock.lock();
  co_return co_await std::move(op);
}

}  // namespace

runtime::awaitable<Result<void>> send_lsp_frame(core::App app, LanguageServerId id, const OutgoingMessage& message,
                                                std::optional<uint64_t> expected) {
  auto state = language_state(app);
  auto slot = state->server_slot(id);
  std::shared_ptr<StdinCell> stdin_cell;
  uint64_t generation = 0;
  {
    auto g = co_await lock_soon(slot->lock);
    if (!slot->process || (expected && slot->process->generation != *expected))
      co_return std::unexpected(language_error_to_app_error(LanguageError::not_running(id)));
    stdin_cell = slot->process->stdin_cell;
    generation = slot->process->generation;
  }
  Result<bool> written;
  {
    auto g = co_await lock_soon(stdin_cell->lock);
    if (!stdin_cell->writer) co_return std::unexpected(language_error_to_app_error(LanguageError::stdin_closed(id)));
    std::string_view header = message.header, body = message.body;
    std::size_t in_header = std::min(message.sent, header.size());
    auto op = write_lsp_frame(*stdin_cell->writer, header.substr(in_header), body.substr(message.sent - in_header),
                              stdin_cell->closing, stdin_cell->closed);
    written = co_await std::move(op);
  }
  if (written && *written) co_return Result<void>();
  // Called off by a stop or a clearing, which owns the process now.
  if (written) co_return std::unexpected(language_error_to_app_error(LanguageError::stdin_closed(id)));

  std::optional<LanguageServerProcess> taken;
  {
    auto g = co_await slot->lock.lock();
    if (slot->process && slot->process->generation == generation) {
      taken = std::move(slot->process);
      slot->process.reset();
    }
  }
  if (taken) {
    auto stop = stop_server_process(std::move(*taken), state->limits().stop_exit_wait);
    co_await std::move(stop);
    co_await announce_slot_status(app, slot);
  }
  emit_language_error(app, id, "write", written.error().display());
  co_return std::unexpected(written.error());
}

runtime::awaitable<Result<void>> send_lsp_message(core::App app, LanguageLspOutboundPayload payload,
                                                  std::optional<uint64_t> expected) {
  OutgoingMessage message;
  encode_lsp_body(message.body, payload.message);
  message.header = lsp_frame_header(message.body.size());
  auto op = send_lsp_frame(std::move(app), payload.server_id, message, expected);
  co_return co_await std::move(op);
}

namespace {

runtime::awaitable<void> drain_outgoing(core::App app, LanguageServerId id) {
  auto state = language_state(app);
  auto& queue = state->outgoing(id);
  for (;;) {
    OutgoingMessage message;
    {
      std::lock_guard lk(queue.m);
      if (queue.messages.empty()) {
        queue.draining = false;
        co_return;
      }
      message = std::move(queue.messages.front());
      queue.messages.pop_front();
    }
    std::optional<error::AppError> failure;
    try {
      auto op = send_lsp_frame(app, id, message, message.generation);
      auto r = co_await std::move(op);
      if (!r) failure = r.error();
    } catch (const std::exception& e) {
      failure = error::message_error(e.what());
    }
    {
      // Counted until written: the message is held until then.
      std::lock_guard lk(queue.m);
      queue.bytes -= message.bytes();
    }
    if (failure) emit_language_error(app, id, "bridge_send", failure->display());
  }
}

}  // namespace

namespace {

// Writes the message on the calling thread, without waiting: whatever the server's input takes at
// once goes out, and `message.sent` says how much. False when the input is busy or elsewhere than
// expected, or the write fails; the writer task then does the rest, and reports a failure.
bool write_now(LanguageState& state, LanguageServerId id, OutgoingMessage& message) {
  auto slot = state.server_slot(id);
  std::shared_ptr<StdinCell> cell;
  {
    auto g = slot->lock.try_lock();
    if (!g || !slot->process || slot->process->generation != message.generation) return false;
    cell = slot->process->stdin_cell;
  }
  auto g = cell->lock.try_lock();
  if (!g || !cell->writer || cell->closing.load()) return false;
  boost::system::error_code ec;
  if (!cell->writer->non_blocking()) cell->writer->non_blocking(true, ec);
  if (ec) return false;
  std::array<boost::asio::const_buffer, 2> frame{boost::asio::buffer(message.header), boost::asio::buffer(message.body)};
  std::size_t n = cell->writer->write_some(frame, ec);
  if (ec) return false;
  message.sent = n;
  return n == message.bytes();
}

}  // namespace

void enqueue_lsp_body(const core::App& app, LanguageServerId id, std::string body) {
  auto state = language_state(app);
  auto& queue = state->outgoing(id);
  // Meant for the process the interface knows now, not for one that replaces it meanwhile.
  OutgoingMessage message;
  message.generation = state->server_slot(id)->stored_generation.load();
  message.header = lsp_frame_header(body.size());
  message.body = std::move(body);
  const std::size_t bound = state->limits().max_outgoing_bytes;
  bool idle = false;
  bool full = false;
  {
    std::lock_guard lk(queue.m);
    if (message.bytes() > bound - std::min(queue.bytes, bound)) {
      full = true;
    } else if (!queue.draining) {
      // Nothing ahead of it: this caller is the writer until the message is out or handed on.
      queue.draining = idle = true;
    } else {
      queue.bytes += message.bytes();
      queue.messages.push_back(std::move(message));
    }
  }
  if (full) {
    // Refused whole, and said so; what the queue took before goes out in order.
    auto error = language_error_to_app_error(
        LanguageError::message(fmt::format("{} outgoing queue is full ({} bytes)", printed_name(id), bound)));
    emit_language_error(app, id, "bridge_send", error.display());
    return;
  }
  if (!idle) return;
  // An editor sends one message at a time: it goes out at once, without a trip through the runtime.
  bool whole = write_now(*state, id, message);
  {
    std::lock_guard lk(queue.m);
    if (!whole) {
      queue.bytes += message.bytes();
      queue.messages.push_front(std::move(message));
    } else if (queue.messages.empty()) {
      queue.draining = false;
      return;
    }
  }
  app.spawn(drain_outgoing(app, id)).detach();
}

void enqueue_lsp_message(const core::App& app, LanguageLspOutboundPayload payload) {
  std::string body;
  encode_lsp_body(body, payload.message);
  payload.message = json::Value();
  enqueue_lsp_body(app, payload.server_id, std::move(body));
}

}  // namespace vorla::services::language
