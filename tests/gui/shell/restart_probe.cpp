// Restart in place: the first run holds the instance socket and restarts; the new image must
// be able to claim the socket again (descriptors do not survive the exec).
//   shell_restart_probe <address>            -> restarts into: shell_restart_probe <address> again
// Exit 0 from the second run when it became the running instance; 5 when it did not.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/gtk/single_instance.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vorla::runtime::main_thread_init();
  std::vector<std::string> args(argv, argv + argc);
  bool second = argc > 2;
  auto claimed = vorla::shell::claim_instance(argv[1], {}, "/");
  if (!claimed || !std::holds_alternative<std::unique_ptr<vorla::shell::InstanceListener>>(*claimed)) return second ? 5 : 4;
  if (second) return 0;
  if (!vorla::shell::init_gtk(&argc, &argv)) return 3;
  vorla::shell::GtkShellConfig config;
  config.assets = vorla::shell::test_assets();
  config.argv = {args[0], args[1], "again"};
  vorla::shell::GtkShell shell(config);
  shell.restart();
  return 6;  // not reached
}
