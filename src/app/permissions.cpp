/*
 * Holds two fixed tables keyed by window-label patterns. Command grants map a pattern to a named
 * set of commands. Operation grants map a pattern directly to its extra operations, on top of the
 * common list. label_matches treats a trailing '*' as a prefix, so "popup*" matches both "popup"
 * and "popup-1". permitted tries every grant whose pattern matches, while operation_permitted
 * stops at the first matching pattern.
 */
#include "app/permissions.hpp"

#include <algorithm>

namespace vorla::app {

namespace {

constexpr std::array<std::string_view, 3> LOGIN_COMMANDS{"login", "fetch_contest_list", "get_time"};

constexpr std::array<std::string_view, 6> SETUP_COMMANDS{
    "get_user", "refetch_user", "logout", "upload_certificate", "get_time", "recreate_window"};

constexpr std::array<std::string_view, 2> POPUP_COMMANDS{"logout", "close_popup"};

// "fetch_problem_list" and "fetch_submission_list" are granted but no command answers them.
constexpr std::array<std::string_view, 22> EXAM_COMMANDS{
    "is_exam_session_active", "get_user",       "refetch_user",          "get_time",
    "get_stored_problems",    "get_stored_submissions", "get_stored_test_codes", "fetch_problem_list",
    "fetch_submission_list",  "submit_choice",  "submit_text",           "send_chat",
    "submit_code",            "submit_file",    "test_code",             "get_test_code_info",
    "get_code_submission_info", "exit_contest", "language_start",        "language_stop",
    "language_status",        "language_is_available"};

// Set names here must equal the set field of GRANTS; permitted looks sets up by name, so a set
// whose name no grant uses grants nothing.
const std::array<PermissionSet, 4> SETS{{
    {"cmd-login", LOGIN_COMMANDS},
    {"cmd-setup", SETUP_COMMANDS},
    {"cmd-popup", POPUP_COMMANDS},
    {"cmd-exam", EXAM_COMMANDS},
}};

// A label may match several patterns; permitted then accepts a command found in any of their sets.
constexpr std::array<Grant, 4> GRANTS{{
    {"login", "cmd-login"},
    {"setup", "cmd-setup"},
    {"popup*", "cmd-popup"},
    {"exam", "cmd-exam"},
}};

// Every window: its own window (the title bar, the theme, showing itself, the bridge's close
// answer), the stored settings and the system's language.
constexpr std::array<std::string_view, 21> COMMON_OPERATIONS{
    "window.show",      "window.setTitle",      "window.center",      "window.setFocus",
    "window.minimize",  "window.toggleMaximize", "window.close",      "window.startDragging",
    "window.theme",     "window.setTheme",      "window.innerSize",   "window.scaleFactor",
    "window.state",     "window.closeListeners", "window.destroy",    "store.get",
    "store.set",        "store.delete",         "store.save",         "os.locale",
    "os.platform"};

constexpr std::array<std::string_view, 1> LOGIN_OPERATIONS{"opener.openUrl"};
constexpr std::array<std::string_view, 2> SETUP_OPERATIONS{"dialog.open", "opener.revealItemInDir"};
constexpr std::array<std::string_view, 2> POPUP_OPERATIONS{"window.setSize", "opener.openUrl"};
constexpr std::array<std::string_view, 4> EXAM_OPERATIONS{"dialog.open", "opener.openUrl", "opener.revealItemInDir",
                                                           "clipboard.writeText"};

struct OperationGrant {
  std::string_view pattern;
  std::span<const std::string_view> operations;
};

// Order matters: operation_permitted uses only the first pattern that matches a label.
constexpr std::array<OperationGrant, 4> OPERATION_GRANTS{{
    {"login", LOGIN_OPERATIONS},
    {"setup", SETUP_OPERATIONS},
    {"popup*", POPUP_OPERATIONS},
    {"exam", EXAM_OPERATIONS},
}};

// Linear search; the longest list here holds 22 names.
bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::array<PermissionSet, 4>& permission_sets() { return SETS; }
const std::array<Grant, 4>& permission_grants() { return GRANTS; }

bool label_matches(std::string_view pattern, std::string_view label) {
  // An empty pattern falls through to exact comparison and matches only the empty label; "*" alone
  // matches every label.
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return label.starts_with(pattern);
  }
  return label == pattern;
}

// Set names come back in GRANTS order, and the result is empty for an unmatched label.
std::vector<std::string_view> sets_for_window(std::string_view label) {
  std::vector<std::string_view> out;
  for (const auto& g : GRANTS) {
    if (label_matches(g.pattern, label)) out.push_back(g.set);
  }
  return out;
}

bool permitted(std::string_view label, std::string_view command) {
  for (const auto& g : GRANTS) {
    if (!label_matches(g.pattern, label)) continue;
    for (const auto& s : SETS) {
      if (s.name != g.set) continue;
      // A command listed in several sets, such as get_time in three of them, is accepted at the
      // first hit.
      if (std::find(s.commands.begin(), s.commands.end(), command) != s.commands.end()) return true;
    }
  }
  return false;
}

bool operation_permitted(std::string_view label, std::string_view operation) {
  for (const auto& g : OPERATION_GRANTS) {
    if (!label_matches(g.pattern, label)) continue;
    // A label matching no pattern gets not even the common operations: "main" is refused
    // "store.get".
    return listed(COMMON_OPERATIONS, operation) || listed(g.operations, operation);
  }
  return false;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace vorla::app
