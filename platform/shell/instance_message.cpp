/*
 * Encodes and decodes the second-start message as a JSON object with an "args" string array and a
 * "cwd" string.
 */
#include "platform/shell/instance_message.hpp"

#include "json/json.hpp"

namespace vorla::shell {

std::string write_instance_message(const InstanceMessage& message) {
  json::Value value = json::Value::object();
  json::Value args = json::Value::array();
  for (const auto& a : message.args) args.push_back(a);
  value["args"] = std::move(args);
  value["cwd"] = message.cwd;
  return json::write_value(value);
}

std::optional<InstanceMessage> read_instance_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  InstanceMessage out;
  // A missing or wrongly typed member leaves its field empty, and non-string array entries are
  // skipped, so {} yields no arguments and an empty folder.
  if (auto it = parsed->find("args"); it != parsed->end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) out.args.push_back(a.get<std::string>());
  if (auto it = parsed->find("cwd"); it != parsed->end() && it->is_string()) out.cwd = it->get<std::string>();
  return out;
}

}  // namespace vorla::shell
