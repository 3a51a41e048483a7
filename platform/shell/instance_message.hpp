#pragma once
// The message a second start hands to the running instance: its arguments and working folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::shell {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

std::string write_instance_message(const InstanceMessage& message);
// None unless the text is one JSON object (our strict reader); members of the wrong type are
// left out.
std::optional<InstanceMessage> read_instance_message(std::string_view text);

}  // namespace vorla::shell
