// The exam window of the built interface, in the real shell, with the real clangd and pyright
// through the native relay: a planted error becomes an error marker in the editor, and completion
// offers a standard-library member, for C++ and for Python.

#include <glib.h>
#include <gtest/gtest.h>

#include "editor_page.hpp"

namespace vorla::shell {
const AssetBundle& ui_assets();
}  // namespace vorla::shell

namespace vorla::test {
namespace {

using namespace std::chrono_literals;

// What the page shows, for a failure's message.
std::string page_state(ExamClient& c) {
  auto r = c.shell.evaluate("exam", "location.pathname + ' | status: ' + "
                                    "((document.querySelector('[data-testid=lsp-status]') || {}).outerHTML || 'none') + "
                                    "' | text: ' + " + editor_text_script() + ".slice(0, 400)");
  return r ? r->dump() : std::string("(no answer)");
}

bool status_is(ExamClient& c, const std::string& state, const std::string& name) {
  return page_says(c, "(() => { const s = document.querySelector('[data-testid=lsp-status]'); return !!s && s.dataset.state === '" +
                          state + "' && s.textContent.includes('" + name + "'); })()");
}

bool has_error_marker(ExamClient& c) {
  return page_says(c, "!!document.querySelector('.monaco-editor .squiggly-error')");
}

// Waits for the suggestion list to offer `label`, asking again now and then (a slow server may
// answer after the editor gave the list up).
bool offers_completion(ExamClient& c, const std::string& label) {
  auto asked = std::chrono::steady_clock::now();
  press_in_editor(c, KEY_SPACE, true);
  return pump_until([&] {
    if (page_says(c, "(() => { const w = document.querySelector('.monaco-editor .suggest-widget'); "
                     "return !!w && w.textContent.includes('" + label + "'); })()"))
      return true;
    if (std::chrono::steady_clock::now() - asked > 15s) {
      asked = std::chrono::steady_clock::now();
      press_in_editor(c, KEY_SPACE, true);
    }
    return false;
  }, 120s);
}

TEST(EditorLanguageServers, ClangdAndPyrightMarkAPlantedErrorAndCompleteAStandardLibraryMember) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  if (shell::find_asset(shell::ui_assets(), "/app.js")) GTEST_SKIP() << "the interface was not built before configuring";
  auto dir = std::filesystem::temp_directory_path() / ("vorla-editor-lsp-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);

  FakeContestServer server(FakeContestServer::Options{});  // the fourth problem is a code problem
  {
    ExamClient c(server, shell::ui_assets());
    install_language_services(c, dir, VORLA_CLIENT_DIR);
    auto user = c.run(services::user::refresh_user(c.app));
    ASSERT_TRUE(user) << user.error().display();
    auto opened = c.run(services::window::create_initial_window(c.app));
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(pump_until([&] { return page_says(c, "document.querySelectorAll('[data-testid=choice]').length === 4"); }))
        << page_state(c);

    ASSERT_TRUE(c.shell.evaluate("exam", "location.assign('/exam/algorithm/3'); true"));
    ASSERT_TRUE(pump_until([&] { return page_says(c, editor_text_script() + ".includes('#include')"); })) << page_state(c);

    // C++: clangd with the header pack.
    ASSERT_TRUE(pump_until([&] { return status_is(c, "running", "clangd"); })) << page_state(c);
    EXPECT_FALSE(has_error_marker(c)) << "the template has no error";
    ASSERT_TRUE(type_in_editor(c, "#include <vector>\nint planted = planted_error;\n"));
    ASSERT_TRUE(pump_until([&] { return page_says(c, editor_text_script() + ".includes('planted_error')"); })) << page_state(c);
    EXPECT_TRUE(pump_until([&] { return has_error_marker(c); })) << "no error marker: " << page_state(c);
    ASSERT_TRUE(press_in_editor(c, KEY_END, true));
    ASSERT_TRUE(type_in_editor(c, "\nvoid add(std::vector<int>& v) { v.push_ba"));
    EXPECT_TRUE(offers_completion(c, "push_back")) << page_state(c);

    // Python: pyright, on the same page after the language choice.
    ASSERT_TRUE(page_says(c, "(() => { const s = document.querySelector('[data-testid=language]'); "
                             "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'python3'); "
                             "s.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"));
    ASSERT_TRUE(pump_until([&] {
      return page_says(c, "(() => { const t = " + editor_text_script() + "; return t.includes('print(') && !t.includes('#include'); })()");
    })) << page_state(c);
    ASSERT_TRUE(pump_until([&] { return status_is(c, "running", "pyright"); })) << page_state(c);
    ASSERT_TRUE(type_in_editor(c, "planted_error\n"));
    EXPECT_TRUE(pump_until([&] { return has_error_marker(c); })) << "no error marker: " << page_state(c);
    ASSERT_TRUE(press_in_editor(c, KEY_END, true));
    ASSERT_TRUE(type_in_editor(c, "\nword = 'x'\nword.upp"));
    EXPECT_TRUE(offers_completion(c, "upper")) << page_state(c);

    stop_language_servers(c);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorla::test
