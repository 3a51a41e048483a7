// The exit from the exam through the real shell: the exam page calls "exit_contest" over the
// bridge; the exam window closes under the call, the survey popup opens, and closing the survey
// ends the session on the server and lets the application exit with code 0.

#include <glib.h>
#include <gtest/gtest.h>

#include "exam_client.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
}  // namespace vorla::shell

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace services = vorla::services;

TEST(ExamExitGui, ExitClosesTheExamOpensTheSurveyAndClosingItEndsTheSessionAndTheApplication) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  FakeContestServer::Options options;
  options.push_lists_on_connect = false;
  FakeContestServer server(options);  // the contest started ten minutes ago
  // Answers stay queued until something sends them.
  ExamClient c(server, shell::test_assets());

  auto user = c.run(services::user::refresh_user(c.app));
  ASSERT_TRUE(user) << user.error().display();
  auto opened = c.run(services::window::create_initial_window(c.app));
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_TRUE(c.shell.window_exists("exam"));
  ASSERT_TRUE(pump_until([&] { return c.page_ready("exam"); })) << "the exam page never came up";

  // An answer from the page, still queued when the candidate leaves.
  c.invoke("exam", "submit_choice", "{problemId: 'p-choice', choice: 2}");
  ASSERT_TRUE(pump_until([&] { return c.reply_of("exam", "submit_choice").has_value(); }));
  EXPECT_EQ(*c.reply_of("exam", "submit_choice"), "ok null");

  // The call's own window goes while it runs; the reply still comes, to nobody.
  c.invoke("exam", "exit_contest");
  ASSERT_TRUE(pump_until([&] { return c.reply_of("exam", "exit_contest").has_value(); }));
  EXPECT_EQ(*c.reply_of("exam", "exit_contest"), "ok null");
  // The window's destruction runs on the main loop, which may not have reached it yet.
  ASSERT_TRUE(pump_until([&] { return !c.shell.window_exists("exam"); })) << "the exam window stayed open";
  auto survey = c.popup_label();
  ASSERT_TRUE(survey);
  std::vector<std::string> types;
  for (const auto& frame : server.frames()) types.push_back(frame.type());
  EXPECT_EQ(types, (std::vector<std::string>{"SUBMIT_ANSWER", "EXIT"}));
  EXPECT_TRUE(c.store->snapshot().empty());
  EXPECT_FALSE(c.exit_code.has_value());
  // The shell answered a page that is gone and goes on.
  ASSERT_TRUE(pump_until([&] { return c.page_ready(*survey); })) << "the survey page never came up";

  c.invoke(*survey, "close_popup", "{resolved: true}");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(c.mutex);
    return c.exit_code.has_value();
  })) << "the application never exited";
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_TRUE(c.shell.window_labels().empty());
  // The session was ended with the token that the exit took out of the store.
  std::size_t sign_outs = 0;
  for (const auto& r : server.requests())
    if (r.method == "DELETE" && r.path == "/api/session") {
      ++sign_outs;
      EXPECT_EQ(r.header("authorization"), "Bearer " + c.token);
    }
  EXPECT_EQ(sign_outs, 1u);
  // The server no longer accepts it.
  EXPECT_TRUE(c.store->write(services::auth::token_entry(), c.token));
  auto refetched = c.run(services::user::refresh_user(c.app));
  EXPECT_FALSE(refetched);
  EXPECT_TRUE(c.store->remove(services::auth::token_entry()));
}

}  // namespace
}  // namespace vorla::test
