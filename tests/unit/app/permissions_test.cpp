/*
 * Checks the window access rules against tables written by hand. MATRIX gives the kinds of window
 * that may call each command, OPERATIONS does the same for page operations, and WINDOWS gives one
 * sample label per kind letter. The tests compare permitted and operation_permitted with every
 * cell of these tables. They check that the matrix, the names granted by the permission sets and
 * the command table agree, and they pin label matching, the declared order of the sets and the
 * refusal text.
 */
#include "core/commands.hpp"
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorla::app {
namespace {

// Who may call what, spelled out per name: L login, S setup, P popup, E exam.
struct Row {
  const char* command;
  const char* windows;
};
// A command is allowed from a window exactly when that window's letter appears in its string.
constexpr Row MATRIX[] = {
    {"login", "L"},
    {"logout", "SP"},
    {"fetch_contest_list", "L"},
    {"get_time", "LSE"},
    {"get_user", "SE"},
    {"refetch_user", "SE"},
    {"upload_certificate", "S"},
    {"recreate_window", "S"},
    {"close_popup", "P"},
    {"is_exam_session_active", "E"},
    {"get_stored_problems", "E"},
    {"get_stored_submissions", "E"},
    {"get_stored_test_codes", "E"},
    {"submit_choice", "E"},
    {"submit_text", "E"},
    {"send_chat", "E"},
    {"submit_code", "E"},
    {"submit_file", "E"},
    {"test_code", "E"},
    {"exit_contest", "E"},
    {"get_test_code_info", "E"},
    {"get_code_submission_info", "E"},
    {"language_start", "E"},
    {"language_stop", "E"},
    {"language_status", "E"},
    {"language_is_available", "E"},
    // Granted to the exam window, answered by no command.
    {"fetch_problem_list", "E"},
    {"fetch_submission_list", "E"},
};

struct Window {
  char kind;
  const char* label;
};
// One label per kind; the popup label has a suffix after popup-, which exercises prefix matching.
constexpr Window WINDOWS[] = {
    {'L', "login"},
    {'S', "setup"},
    {'P', "popup-1b4e28ba-2fa1-41d2-883f-0016d3cca427"},
    {'E', "exam"},
};

TEST(Permissions, EveryCommandFromEveryKindOfWindow) {
  for (const auto& row : MATRIX) {
    for (const auto& w : WINDOWS) {
      // For example, get_user with SE is expected to be allowed from setup and exam and refused
      // from login and the popup.
      bool expected = std::string(row.windows).find(w.kind) != std::string::npos;
      EXPECT_EQ(permitted(w.label, row.command), expected) << row.command << " from " << w.label;
    }
  }
}

// Set equality catches a name that is granted but has no matrix row, and a row for a name that no
// set grants. The loop then requires a row for each of the 26 table commands, which leaves the two
// fetch list rows as grants without a command.
TEST(Permissions, TheMatrixCoversEveryCommandAndEveryGrantedName) {
  std::set<std::string> matrix;
  for (const auto& row : MATRIX) matrix.insert(row.command);
  std::set<std::string> granted;
  for (const auto& s : permission_sets())
    for (auto c : s.commands) granted.emplace(c);
  EXPECT_EQ(matrix, granted);
  EXPECT_EQ(core::command_table().size(), 26u);
  for (const auto& c : core::command_table()) EXPECT_TRUE(matrix.contains(std::string(c.name))) << c.name;
}

// Only the popup label matches by prefix, and case-sensitively: popup and popupx pass, while
// Popup-1 fails. Other labels must match whole, and an empty label gets nothing.
TEST(Permissions, LabelsMatchExactlyOrByThePopupPrefix) {
  EXPECT_TRUE(permitted("popup", "close_popup"));
  EXPECT_TRUE(permitted("popupx", "close_popup"));
  EXPECT_FALSE(permitted("Popup-1", "close_popup"));
  EXPECT_FALSE(permitted("exam2", "submit_code"));
  EXPECT_FALSE(permitted("Exam", "submit_code"));
  EXPECT_FALSE(permitted("xlogin", "login"));
  EXPECT_FALSE(permitted("", "get_time"));
  EXPECT_EQ(sets_for_window("exam"), (std::vector<std::string_view>{"cmd-exam"}));
  // A label of no known kind maps to no set rather than to an error.
  EXPECT_TRUE(sets_for_window("survey").empty());
}

// Indexes are positions in declared order: set 3 is the exam set, its eighth entry is
// fetch_problem_list, and set 1 ends with recreate_window.
TEST(Permissions, TheSetsKeepTheirDeclaredOrder) {
  const auto& sets = permission_sets();
  ASSERT_EQ(sets[3].name, "cmd-exam");
  ASSERT_EQ(sets[3].commands.size(), 22u);
  EXPECT_EQ(sets[3].commands[7], "fetch_problem_list");
  EXPECT_EQ(sets[1].commands.back(), "recreate_window");
  EXPECT_EQ(not_allowed_text("get_user"), "Command get_user not allowed by ACL");
}

}  // namespace
}  // namespace vorla::app

namespace vorla::app {
namespace {

// The page's window and plugin operations, per kind of window: A for all four.
constexpr Row OPERATIONS[] = {
    {"window.show", "LSPE"},       {"window.setTitle", "LSPE"},   {"window.close", "LSPE"},
    {"window.destroy", "LSPE"},    {"window.closeListeners", "LSPE"}, {"window.setTheme", "LSPE"},
    {"window.startDragging", "LSPE"}, {"store.get", "LSPE"},      {"store.save", "LSPE"},
    {"os.locale", "LSPE"},
    {"window.setSize", "P"},
    {"opener.openUrl", "LPE"},
    {"opener.revealItemInDir", "SE"},
    {"dialog.open", "SE"},
    {"clipboard.writeText", "E"},
    // No screen reads the clipboard or shows a native message box.
    {"clipboard.readText", ""},
    {"dialog.message", ""},
    {"window.unknown", ""},
};

// An empty string marks an operation no window may use, including a name that is not an operation
// at all.
TEST(Permissions, EveryOperationFromEveryKindOfWindow) {
  for (const auto& row : OPERATIONS) {
    for (const auto& w : WINDOWS) {
      bool expected = std::string(row.windows).find(w.kind) != std::string::npos;
      EXPECT_EQ(operation_permitted(w.label, row.command), expected) << row.command << " from " << w.label;
    }
  }
  // Labels of no known kind, and the empty label, get no operations either.
  EXPECT_FALSE(operation_permitted("survey", "window.show"));
  EXPECT_FALSE(operation_permitted("", "store.get"));
}

}  // namespace
}  // namespace vorla::app
