// The built exam screens in the real shell against the fake contest server: the answer sheet
// renders the choice problem and a click on a choice reaches the server as an answer; the code
// problem page renders its statement and the bundled editor with its template.

#include <glib.h>
#include <gtest/gtest.h>

#include "exam_client.hpp"

namespace vorla::shell {
const AssetBundle& ui_assets();
}  // namespace vorla::shell

namespace vorla::test {
namespace {

namespace services = vorla::services;

bool page_says(ExamClient& c, const std::string& script) {
  auto r = c.shell.evaluate("exam", script);
  return r && *r == true;
}

// What the page shows, for a failure's message.
std::string page_state(ExamClient& c) {
  auto r = c.shell.evaluate("exam", "location.pathname + ' | ' + document.getElementById('root').innerText.slice(0, 300)");
  std::string calls;
  {
    std::lock_guard lock(c.mutex);
    for (const auto& reply : c.replies) calls += reply.substr(0, 120) + "\n";
  }
  return (r ? r->dump() : std::string("(no answer)")) + "\nreplies:\n" + calls;
}

TEST(ExamInterfaceGui, AnswerSheetSendsAChoiceAndTheCodePageShowsTheEditor) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  // Without ui/dist at configure time the build packs the shell's own test pages instead.
  if (shell::find_asset(shell::ui_assets(), "/app.js")) GTEST_SKIP() << "the interface was not built before configuring";
  FakeContestServer server(FakeContestServer::Options{});  // the contest started ten minutes ago
  ExamClient c(server, shell::ui_assets(), 100ms);

  auto user = c.run(services::user::refresh_user(c.app));
  ASSERT_TRUE(user) << user.error().display();
  auto opened = c.run(services::window::create_initial_window(c.app));
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_TRUE(c.shell.window_exists("exam"));

  ASSERT_TRUE(pump_until([&] {
    return page_says(c, "document.querySelectorAll('[data-testid=choice]').length === 4");
  })) << "the answer sheet never showed the choice problem: " << page_state(c);
  EXPECT_TRUE(pump_until([&] {
    auto state = c.shell.window_state("exam");
    return state && state->visible;
  })) << "the page never showed its window";

  ASSERT_TRUE(c.shell.evaluate("exam", "document.querySelectorAll('[data-testid=choice]')[1].click(); true"));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& frame : server.frames())
      if (frame.type() == "SUBMIT_ANSWER") return true;
    return false;
  })) << "the choice never reached the server";
  EXPECT_EQ(*c.reply_of("exam", "submit_choice"), "ok null");
  // The merged list comes back and the page marks the choice.
  EXPECT_TRUE(pump_until([&] {
    return page_says(c, "document.querySelectorAll('[data-testid=choice]')[1].getAttribute('aria-pressed') === 'true'");
  }));

  // The code problem (the fourth) on its own page: the statement and the editor's template.
  ASSERT_TRUE(c.shell.evaluate("exam", "location.assign('/exam/algorithm/3'); true"));
  EXPECT_TRUE(pump_until([&] {
    return page_says(c, "!!document.querySelector('.monaco-editor .view-lines') && "
                        "document.querySelector('.monaco-editor .view-lines').textContent.includes('#include')");
  })) << "the code page never showed the editor: " << page_state(c);
  EXPECT_TRUE(page_says(c, "document.querySelector('[data-testid=statement]').textContent.includes('A plus B')"));

  // The candidate leaves, and the survey's answer ends the application, as in the program.
  c.invoke("exam", "exit_contest");
  ASSERT_TRUE(pump_until([&] { return c.reply_of("exam", "exit_contest").has_value(); }));
  EXPECT_EQ(*c.reply_of("exam", "exit_contest"), "ok null");
  auto survey = c.popup_label();
  ASSERT_TRUE(survey);
  ASSERT_TRUE(pump_until([&] {
    auto r = c.shell.evaluate(*survey, "!!window.__VORLA__");
    return r && *r == true;
  }));
  c.invoke(*survey, "close_popup", "{resolved: true}");
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(c.mutex);
    return c.exit_code.has_value();
  })) << "the application never exited";
}

}  // namespace
}  // namespace vorla::test
