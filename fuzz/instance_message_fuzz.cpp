// Fuzz entry for the message a second start hands to the running instance over its socket: any
// text is refused or read, and what reads is written and read back to the same message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "platform/shell/instance_message.hpp"

using vorla::fuzz::check;
namespace shell = vorla::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = shell::read_instance_message(text);
  if (!message) return 0;
  auto again = shell::read_instance_message(shell::write_instance_message(*message));
  check(again.has_value() && again->args == message->args && again->cwd == message->cwd);
  return 0;
}
