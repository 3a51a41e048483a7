/*
 * Keeps one running instance per user over a Unix stream socket. claim_instance first connects to
 * the address; a listener of the same user gets the encoded arguments and working folder and must
 * answer before true is returned. Otherwise it binds and listens itself, returning an
 * InstanceListener whose State owns the socket. start then hooks that socket into the GLib main
 * loop, where each connection is read, parsed, acknowledged and handed to the callback. An address
 * starting with '@' is an abstract name; any other is a filesystem path, which the listener
 * removes when destroyed.
 */
#include "platform/shell/gtk/single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.hpp"
#include "platform/shell/instance_message.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::shell {
namespace {

constexpr std::size_t MAX_MESSAGE = 64 * 1024;
constexpr int ACK_WAIT_MS = 10'000;
constexpr int READ_WAIT_S = 2;

error::AppError instance_error(std::string text) {
  return error::AppError::wrap(error::AppError::Kind::WindowShell, "single instance: " + text);
}

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  bool abstract = false;
};

std::optional<Address> make_address(const std::string& text) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  if (text.size() + 1 > sizeof(a.addr.sun_path)) return std::nullopt;
  std::memcpy(a.addr.sun_path, text.data(), text.size());
  a.abstract = !text.empty() && text[0] == '@';
  // An abstract name starts with a NUL byte and has no terminator, so its length counts one byte
  // less: "@x" gives the offset of sun_path plus 2, "/run/x" that offset plus 7.
  if (a.abstract) a.addr.sun_path[0] = '\0';
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (a.abstract ? 0 : 1));
  return a;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the credentials of the process at the other end; a failed query counts as
  // another user.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

struct InstanceListener::State {
  int fd = -1;
  std::string path;  // unlinked on the way out (filesystem sockets only)
  guint watch = 0;
  InstanceCallback callback;
};

std::string default_instance_address() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 077) == 0) {
    std::string path = std::string(runtime) + "/org.vorla.contest.instance";
    // A path too long for a socket address would leave us without the lock.
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  }
  return "@org.vorla.contest.instance." + std::to_string(getuid());
}

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceListener::~InstanceListener() {
  // The source is removed before the descriptor is closed, so the main loop never watches a closed
  // or reused descriptor.
  if (state_->watch) g_source_remove(state_->watch);
  if (state_->fd >= 0) close(state_->fd);
  if (!state_->path.empty()) unlink(state_->path.c_str());
}

void InstanceListener::start(InstanceCallback callback) {
  state_->callback = std::move(callback);
  state_->watch = g_unix_fd_add(
      state_->fd, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* state = static_cast<State*>(data);
        int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return G_SOURCE_CONTINUE;
        if (!same_user(peer)) {
          log::warn(LOG_TARGET, "second-instance message from another user refused");
          close(peer);
          return G_SOURCE_CONTINUE;
        }
        timeval limit{READ_WAIT_S, 0};
        // The two-second receive limit keeps a peer that never closes its side from stalling the
        // main loop.
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string text;
        char buffer[4096];
        // Reading ends at end of input (the sender shuts down its write side), on an error or
        // timeout, or once more than 64 KiB have arrived.
        for (;;) {
          ssize_t n = read(peer, buffer, sizeof buffer);
          if (n <= 0) break;
          text.append(buffer, static_cast<std::size_t>(n));
          if (text.size() > MAX_MESSAGE) break;
        }
        auto message = read_instance_message(text);
        (void)!write(peer, "ok\n", 3);
        close(peer);
        if (message && state->callback) state->callback(std::move(message->args), std::move(message->cwd));
        return G_SOURCE_CONTINUE;
      },
      state_.get());
}

Result<std::variant<std::unique_ptr<InstanceListener>, bool>> claim_instance(const std::string& address,
                                                                             const std::vector<std::string>& args,
                                                                             const std::string& cwd) {
  auto addr = make_address(address);
  if (!addr) return std::unexpected(instance_error("address too long"));
  // A second attempt covers a rival start that bound the address between our failed connect and
  // our bind: it then connects to that rival.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Someone listening already?
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return std::unexpected(instance_error(std::strerror(errno)));
    if (connect(client, reinterpret_cast<sockaddr*>(&addr->addr), addr->length) == 0) {
      if (!same_user(client)) {
        close(client);
        return std::unexpected(instance_error("the instance socket belongs to another user"));
      }
      std::string message = write_instance_message(InstanceMessage{args, cwd});
      bool sent = send(client, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
      // Closing our write side gives the listener the end of input its read loop waits for.
      shutdown(client, SHUT_WR);
      // Wait for the running instance to take the message, so it has it when we end.
      pollfd p{client, POLLIN, 0};
      char ack[4] = {};
      bool acknowledged = sent && poll(&p, 1, ACK_WAIT_MS) == 1 && read(client, ack, 3) > 0;
      close(client);
      if (!acknowledged) return std::unexpected(instance_error("the running instance did not answer"));
      return true;
    }
    int connect_error = errno;
    close(client);

    if (!addr->abstract && connect_error == ECONNREFUSED) {
      // A socket file left by an instance that ended without cleaning up.
      struct stat st{};
      // Only a socket file owned by this user is removed; an abstract name leaves no file behind.
      if (lstat(address.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) unlink(address.c_str());
    }
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) return std::unexpected(instance_error(std::strerror(errno)));
    // The mask makes bind create the socket file without group or other access; it is restored at
    // once because umask applies to the whole process.
    mode_t old = umask(077);
    int bound = bind(server, reinterpret_cast<sockaddr*>(&addr->addr), addr->length);
    umask(old);
    if (bound == 0 && listen(server, 8) == 0) {
      auto state = std::make_unique<InstanceListener::State>();
      state->fd = server;
      if (!addr->abstract) state->path = address;
      return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(state)));
    }
    int bind_error = errno;
    close(server);
    if (bind_error != EADDRINUSE) return std::unexpected(instance_error(std::strerror(bind_error)));
    // Another start won the race: hand over to it.
  }
  return std::unexpected(instance_error("cannot claim the instance socket"));
}

}  // namespace vorla::shell
