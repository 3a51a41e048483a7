#pragma once
// Child processes without a global SIGCHLD handler: posix_spawn with close-on-exec pipes, an exit
// wait by pidfd on the shared runtime (or on the blocking pool where pidfds are missing), and a
// bounded capture for short probes. Dropping a Child never ends the process; a child that was
// never waited for is reaped in the background once it exits.

#include "platform/runtime/runtime.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vorla::process {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SpawnOptions {
  std::string program;  // a path, or a bare name looked up along PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Entries "NAME=value" given to the child in place of the inherited environment.
  std::optional<std::vector<std::string>> env;
  bool pipe_stdin = true;   // otherwise /dev/null
  bool pipe_stdout = true;  // otherwise /dev/null
  bool pipe_stderr = true;  // otherwise /dev/null
  // The child leads a process group of its own: kill() ends the whole group, and what is left of
  // the group when the child has exited is ended before the child is reaped, so a wrapper that
  // does not exec its program leaves nothing behind.
  bool own_process_group = false;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
};

class Child;

struct Spawned;

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts the program; the pipes requested in `options` come back in `Spawned`.
  static std::expected<Spawned, std::error_code> spawn(const SpawnOptions& options);

  pid_t id() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  std::optional<ExitStatus> exit_status() const { return status_; }

  // SIGKILL, to the child's group when it has one. Fails with ESRCH once the child has been
  // waited for.
  std::error_code kill();
  // Without waiting: the status once the child has exited, none while it runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Without waiting: whether the child has exited or its end has begun (a kill is pending on it,
  // or every thread of it is exiting). try_wait reports a multi-threaded child only once its last
  // thread has gone, which a killed server's threads can take many milliseconds to reach; /proc
  // tells at once. Where /proc cannot say, this is try_wait's answer.
  std::expected<bool, std::error_code> ending();
  // Waits without holding a runtime thread (pidfd readiness, or the blocking pool).
  runtime::awaitable<std::expected<ExitStatus, std::error_code>> wait();
  // Blocks the calling thread.
  std::expected<ExitStatus, std::error_code> wait_blocking();
  // Blocks the calling thread until the child exits (its status) or `deadline` passes (none).
  std::expected<std::optional<ExitStatus>, std::error_code> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  void reap_in_background();
  pid_t pid_ = -1;
  bool group_ = false;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

struct Spawned {
  Child child;
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// The outcome of a short program run with empty input and both outputs captured.
struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the limit; what it wrote until then is kept
};

// Runs the program to its end (or kills it, with its process group, at `limit`: the limit covers
// the wait for its exit too), reading both outputs together so that a full pipe never stalls it;
// each output is kept up to `max_bytes`. Blocks the calling thread.
std::expected<Captured, std::error_code> run_captured(SpawnOptions options, std::chrono::milliseconds limit,
                                                      std::size_t max_bytes = 1 << 20);

}  // namespace vorla::process
