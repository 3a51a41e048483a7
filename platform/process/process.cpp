#include "platform/process/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>

extern char** environ;

namespace vorla::process {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A write to a pipe whose reader is gone must fail with EPIPE, not end the client.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t attr;
  Attr() { posix_spawnattr_init(&attr); }
  ~Attr() { posix_spawnattr_destroy(&attr); }
};

// waitpid on `pid` (blocking or not); 0 while it runs. For a group leader, what is left of its
// group is killed once it has exited and before it is reaped: until then the group's number
// cannot name another process.
pid_t reap_pid(pid_t pid, bool group, int& raw, bool block) {
  if (group) {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (info.si_pid == 0) return 0;
    ::kill(-pid, SIGKILL);
  }
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r;
}

// What /proc tells of one thread: its state letter, its PF_* flags and its own pending signals
// (fields 3, 9 and 31 of the stat line). None once the thread has gone.
struct TaskStat {
  char state = 0;
  unsigned long flags = 0;
  unsigned long pending = 0;
};
constexpr unsigned long PF_EXITING_FLAG = 0x4;
constexpr unsigned long SIGKILL_BIT = 1UL << (SIGKILL - 1);

// A small /proc file, whole (the kernel writes it at the first read, so it is of one moment); none
// when it cannot be read, with errno telling why (ENOENT or ESRCH once the task has gone).
template <std::size_t N>
std::optional<std::string_view> read_proc_file(const std::string& path, std::array<char, N>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t used = 0;
  int failed = 0;
  while (used < N) {
    ssize_t n = ::read(fd, buf.data() + used, N - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || used == 0) {
    errno = failed;
    return std::nullopt;
  }
  return std::string_view(buf.data(), used);
}

std::optional<TaskStat> read_task_stat(const std::string& path) {
  std::array<char, 2048> buf;
  auto read = read_proc_file(path, buf);
  if (!read) return std::nullopt;
  std::string_view line = *read;
  auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  line.remove_prefix(close + 1);
  TaskStat out;
  // Fields from the state on, each after one blank.
  for (int field = 3; field <= 31 && !line.empty(); ++field) {
    if (line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    auto end = line.find(' ');
    std::string_view text = line.substr(0, end);
    if (field == 3) {
      if (text.size() != 1) return std::nullopt;
      out.state = text[0];
    } else if (field == 9 || field == 31) {
      unsigned long value = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
      (field == 9 ? out.flags : out.pending) = value;
      if (field == 31) return out;
    }
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return std::nullopt;
}

// Whether SIGKILL is in the process's shared pending set ("ShdPnd" of its status), false where
// that cannot be read.
bool shared_kill_pending(const std::string& path) {
  std::array<char, 4096> buf;
  auto read = read_proc_file(path, buf);
  if (!read) return false;
  std::string_view text = *read;
  constexpr std::string_view key = "\nShdPnd:";
  auto at = text.find(key);
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + key.size());
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  auto end = text.find('\n');
  text = text.substr(0, end);
  unsigned long long mask = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), mask, 16);
  if (ec != std::errc() || p != text.data() + text.size()) return false;
  return (mask & SIGKILL_BIT) != 0;
}

// A thread that is gone, exiting, or about to take the kill pending on it.
bool task_ending(const std::optional<TaskStat>& s) {
  return !s || s->state == 'Z' || s->state == 'X' || s->state == 'x' || (s->flags & PF_EXITING_FLAG) ||
         (s->pending & SIGKILL_BIT);
}

std::error_code make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return {};
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), group_(o.group_), pidfd_(std::move(o.pidfd_)), status_(std::move(o.status_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    reap_in_background();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    pidfd_ = std::move(o.pidfd_);
    status_ = std::move(o.status_);
  }
  return *this;
}

Child::~Child() { reap_in_background(); }

std::expected<Spawned, std::error_code> Child::spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  Spawned out;
  // Child ends are close-on-exec too: dup2 onto 0..2 clears the flag for the copies only.
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w, null_fd;
  if (options.pipe_stdin)
    if (auto ec = make_pipe(in_r, in_w)) return std::unexpected(ec);
  if (options.pipe_stdout)
    if (auto ec = make_pipe(out_r, out_w)) return std::unexpected(ec);
  if (options.pipe_stderr)
    if (auto ec = make_pipe(err_r, err_w)) return std::unexpected(ec);
  if (!options.pipe_stdin || !options.pipe_stdout || !options.pipe_stderr) {
    null_fd = UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return std::unexpected(last_error());
  }

  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, options.pipe_stdin ? in_r.get() : null_fd.get(), 0);
  posix_spawn_file_actions_adddup2(&actions.fa, options.pipe_stdout ? out_w.get() : null_fd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.fa, options.pipe_stderr ? err_w.get() : null_fd.get(), 2);
  std::string dir;
  if (options.working_dir) {
    dir = options.working_dir->string();
    posix_spawn_file_actions_addchdir_np(&actions.fa, dir.c_str());
  }

  // The child starts with default signal handling (our ignored SIGPIPE is not inherited) and
  // nothing blocked, whatever the spawning runtime thread had.
  Attr attr;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&attr.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, options.program.c_str(), &actions.fa, &attr.attr, argv.data(),
                          options.env ? envp.data() : environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  out.child.pid_ = pid;
  out.child.group_ = options.own_process_group;
  out.child.pidfd_ = UniqueFd(open_pidfd(pid));
  out.stdin_fd = std::move(in_w);
  out.stdout_fd = std::move(out_r);
  out.stderr_fd = std::move(err_r);
  return out;
}

std::error_code Child::kill() {
  if (pid_ <= 0 || status_) return {ESRCH, std::generic_category()};
  // Not yet reaped: the number still names this child and its group.
  if (::kill(group_ ? -pid_ : pid_, SIGKILL) != 0) return last_error();
  return {};
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(std::error_code(ECHILD, std::generic_category()));
  int raw = 0;
  pid_t r = reap_pid(pid_, group_, raw, false);
  if (r < 0) return std::unexpected(last_error());
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode(raw);
  pidfd_.reset();
  return status_;
}

std::expected<bool, std::error_code> Child::ending() {
  auto exited = try_wait();
  if (!exited) return std::unexpected(exited.error());
  if (*exited) return true;
  // Not yet reaped: the number still names this child.
  const std::string dir = "/proc/" + std::to_string(pid_);
  // A kill sent to the process stays in its shared pending set until the whole group has gone; a
  // thread's own set loses it as the thread takes it, a moment before it shows as exiting.
  if (shared_kill_pending(dir + "/status")) return true;
  auto leader = read_task_stat(dir + "/stat");
  if (!leader) return false;
  if (leader->pending & SIGKILL_BIT) return true;
  if (!task_ending(leader)) return false;
  // The leader is ending; so is the process unless another thread lives on (a leader may end by
  // itself and leave its threads running). Where /proc cannot say, it is taken to live on.
  DIR* tasks = ::opendir((dir + "/task").c_str());
  if (!tasks) return false;
  bool live = false;
  while (auto* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    errno = 0;
    auto task = read_task_stat(dir + "/task/" + e->d_name + "/stat");
    // Only a thread that has gone counts as gone, not one whose line could not be read.
    bool gone = !task && (errno == ENOENT || errno == ESRCH);
    if (!gone && (!task || !task_ending(task))) {
      live = true;
      break;
    }
  }
  ::closedir(tasks);
  return !live;
}

std::expected<ExitStatus, std::error_code> Child::wait_blocking() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(std::error_code(ECHILD, std::generic_category()));
  int raw = 0;
  pid_t r = reap_pid(pid_, group_, raw, true);
  if (r < 0) return std::unexpected(last_error());
  status_ = decode(raw);
  pidfd_.reset();
  return *status_;
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto r = try_wait();
    if (!r || *r) return r;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    if (pidfd_) {
      // Readable once the child has exited.
      pollfd p{pidfd_.get(), POLLIN, 0};
      if (::poll(&p, 1, ms) < 0 && errno != EINTR) return std::unexpected(last_error());
    } else {
      ::poll(nullptr, 0, std::min(ms, 10));
    }
  }
}

runtime::awaitable<std::expected<ExitStatus, std::error_code>> Child::wait() {
  if (status_) co_return *status_;
  if (pid_ <= 0) co_return std::unexpected(std::error_code(ECHILD, std::generic_category()));
  if (pidfd_) {
    // The pidfd turns readable once the child has exited; the waitpid that follows cannot block.
    int dup = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
    if (dup >= 0) {
      boost::asio::posix::stream_descriptor d(co_await boost::asio::this_coro::executor, dup);
      for (;;) {
        auto op = d.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
        co_await std::move(op);
        auto r = try_wait();
        if (!r) co_return std::unexpected(r.error());
        if (*r) co_return **r;
      }
    }
  }
  pid_t pid = pid_;
  bool group = group_;
  auto op = runtime::spawn_blocking([pid, group]() -> std::pair<int, int> {
    int raw = 0;
    pid_t r = reap_pid(pid, group, raw, true);
    return {r < 0 ? errno : 0, raw};
  });
  auto [err, raw] = co_await std::move(op);
  if (err != 0) co_return std::unexpected(std::error_code(err, std::generic_category()));
  status_ = decode(raw);
  pidfd_.reset();
  co_return *status_;
}

namespace {
runtime::awaitable<void> reap_later(std::shared_ptr<Child> child) {
  auto op = child->wait();
  co_await std::move(op);
}
}  // namespace

void Child::reap_in_background() {
  if (pid_ <= 0 || status_) return;
  // Not ended here: the process runs on, and its exit is collected so that no zombie stays.
  auto taken = std::make_shared<Child>();
  taken->pid_ = std::exchange(pid_, -1);
  taken->group_ = group_;
  taken->pidfd_ = std::move(pidfd_);
  if (auto r = taken->try_wait(); r && *r) return;
  runtime::spawn(reap_later(std::move(taken))).detach();
}

std::expected<Captured, std::error_code> run_captured(SpawnOptions options, std::chrono::milliseconds limit,
                                                      std::size_t max_bytes) {
  options.pipe_stdin = false;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  // A wrapper's own children are killed with it at the limit.
  options.own_process_group = true;
  auto spawned = Child::spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  Captured out;
  std::array<UniqueFd*, 2> fds{&spawned->stdout_fd, &spawned->stderr_fd};
  std::array<std::string*, 2> sinks{&out.out, &out.err};
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  std::error_code failure;
  while (*fds[0] || *fds[1]) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      break;
    }
    std::array<pollfd, 2> p{};
    nfds_t n = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!*fds[i]) continue;
      p[n] = pollfd{fds[i]->get(), POLLIN, 0};
      which[n++] = i;
    }
    int rc = ::poll(p.data(), n, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      failure = last_error();
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i]->get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i]->reset();
        continue;
      }
      std::size_t room = max_bytes > sinks[i]->size() ? max_bytes - sinks[i]->size() : 0;
      sinks[i]->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    }
  }
  // Both outputs closed is not the end: the program may run on, so its exit is awaited within
  // the same limit.
  if (!failure && !out.timed_out) {
    auto ended = spawned->child.wait_until(deadline);
    if (!ended)
      failure = ended.error();
    else if (!*ended)
      out.timed_out = true;
  }
  if (failure || out.timed_out) spawned->child.kill();
  auto st = spawned->child.wait_blocking();
  if (failure) return std::unexpected(failure);
  if (!st) return std::unexpected(st.error());
  out.status = *st;
  return out;
}

}  // namespace vorla::process
