#pragma once
// Which window may call which of the program's commands: four permission sets, each granted to
// the windows whose label matches one pattern. Nothing is denied explicitly.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::app {

struct PermissionSet {
  std::string_view name;
  std::span<const std::string_view> commands;  // in declaration order
};

struct Grant {
  std::string_view pattern;  // a label, or a prefix ending in '*'
  std::string_view set;
};

const std::array<PermissionSet, 4>& permission_sets();
const std::array<Grant, 4>& permission_grants();

bool label_matches(std::string_view pattern, std::string_view label);

// The names of the sets granted to a window label.
std::vector<std::string_view> sets_for_window(std::string_view label);

bool permitted(std::string_view label, std::string_view command);

// Window operations ("window.<op>") and plugin operations ("<plugin>.<op>") the window's screens
// use: every window its own window, settings and locale; the rest only where a screen needs it.
bool operation_permitted(std::string_view label, std::string_view operation);

// The refusal for a command outside the window's sets.
std::string not_allowed_text(std::string_view command);

}  // namespace vorla::app
