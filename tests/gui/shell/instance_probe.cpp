// A second start of the program, reduced to the single-instance claim:
//   shell_instance_probe <address> [args...]
// Exit 0: handed over to the running instance; 3: became the running instance; 4: failed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/shell/gtk/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  auto claimed = vorla::shell::claim_instance(argv[1], args, cwd);
  if (!claimed) {
    std::fprintf(stderr, "%s\n", claimed.error().display().c_str());
    return 4;
  }
  return std::holds_alternative<bool>(*claimed) ? 0 : 3;
}
