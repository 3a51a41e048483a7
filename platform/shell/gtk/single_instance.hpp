#pragma once
// One running instance per user: the first start listens on a private socket; a later start
// hands its arguments and working folder to it and ends.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "error/result.hpp"

namespace vorla::shell {

// $XDG_RUNTIME_DIR/org.vorla.contest.instance when that folder is private to us (and the path
// fits a socket address), else an abstract socket name that carries the user id.
std::string default_instance_address();

using InstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Watches the socket from the GLib main loop; `callback` runs on the main thread.
  void start(InstanceCallback callback);

  struct State;

 private:
  friend Result<std::variant<std::unique_ptr<InstanceListener>, bool>> claim_instance(
      const std::string&, const std::vector<std::string>&, const std::string&);
  explicit InstanceListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Either this process is now the running instance (the listener), or another instance of the
// same user took our arguments (true: end with code 0). A socket that another user holds is
// an error, and so is any other failure to claim: the program must not start without the lock.
Result<std::variant<std::unique_ptr<InstanceListener>, bool>> claim_instance(const std::string& address,
                                                                             const std::vector<std::string>& args,
                                                                             const std::string& cwd);

}  // namespace vorla::shell
