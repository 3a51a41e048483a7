// The identity document in the real shell with the built interface: the setup window's pages lead
// an unverified candidate to the identity step, the document chosen in the file dialog travels to
// the fake contest server's storage, and the now verified candidate moves on to the exam window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "platform/shell/store.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/guard/guard.hpp"
#include "services/live/init.hpp"
#include "services/popup/popup.hpp"
#include "services/session/wiring.hpp"
#include "services/socket/supervisor.hpp"
#include "services/time/time.hpp"
#include "services/time/time_state.hpp"
#include "services/upload/upload_state.hpp"
#include "services/user/user.hpp"
#include "services/window/window.hpp"
#include "support/fake_contest_server.hpp"
#include "support/gui_loop.hpp"
#include "support/wait.hpp"

namespace vorla::shell {
const AssetBundle& ui_assets();
}

namespace vorla::test {
namespace {

using namespace std::chrono_literals;

// The real shell, with the person at the file dialog replaced: it chooses the given file. The
// shell itself grants the chosen file to the asking window, as it does for the real dialog.
class ChoosingShell final : public shell::GtkShell {
 public:
  ChoosingShell(shell::GtkShellConfig config, std::string chosen)
      : GtkShell(std::move(config)), chosen_(std::move(chosen)) {}
  std::optional<std::vector<std::string>> open_file_dialog(const shell::FileDialog&) override {
    return std::vector<std::string>{chosen_};
  }

 private:
  std::string chosen_;
};

std::string document_bytes() {
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  return bytes;
}

TEST(UploadGui, IdentityDocumentFromTheSetupWindowLeadsToTheExam) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  // Without ui/dist at configure time the build packs the shell's own test pages instead.
  if (shell::find_asset(shell::ui_assets(), "/app.js")) GTEST_SKIP() << "the interface was not built before configuring";

  FakeContestServer::Options options;
  options.verify_on_certificate = true;
  options.push_lists_on_connect = true;
  FakeContestServer server(options);
  server.update_contest([](ContestData& d) { d.verified = false; });

  std::string document = (std::filesystem::temp_directory_path() / ("vorla-id-" + std::to_string(::getpid()) + ".png")).string();
  std::ofstream(document, std::ios::binary) << document_bytes();

  shell::GtkShellConfig config;
  config.assets = shell::ui_assets();
  // A runtime of the test's own, stopped at the end before anything goes: no task outlives the
  // shell, and the states that the shell's handlers keep go before the runtime.
  runtime::Runtime rt(runtime::RuntimeOptions{4});
  auto shell = std::make_unique<ChoosingShell>(std::move(config), document);
  core::App app(rt, app::make_shell_port(*shell));
  shell->set_operation_checker(app::operation_permitted);
  shell->set_command_handler(
      [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
      [app](const std::string& label, const std::string& command, shell::Value args, shell::Reply reply) {
        core::commands(app).dispatch(app, core::CallContext{label}, command, args, [reply](core::Reply r) {
          reply(shell::CommandReply::written(r.ok, std::move(r.json)));
        });
      });
  shell->set_window_event_handler([app](shell::WindowEvent& e) { services::guard::on_window_event(app, e); });
  // The pages speak English, whatever the machine's language.
  std::string settings = document + ".json";
  std::ofstream(settings) << R"({"language":"en"})";
  shell->set_store(std::make_shared<shell::KeyValueStore>(settings));

  // The program's start-up, against the fake server.
  auto store = std::make_shared<credentials::MemoryStore>();
  ASSERT_TRUE(store->write(services::auth::token_entry(), server.issue_token()));
  services::auth::HttpSettings http;
  http.base_url = server.base_url();
  http.store = store;
  http.release_checks = false;
  ASSERT_TRUE(services::auth::init_http(app, http));
  ASSERT_TRUE(services::popup::init_popup_state(app));
  ASSERT_TRUE(services::time::sync_server_time(app, [](const auto&) { return false; }, [](int) { FAIL(); }));
  services::user::init_user_state(app);
  ASSERT_TRUE(services::user::current_user(app));
  ASSERT_FALSE(services::user::current_user(app)->verified);
  ASSERT_TRUE(services::live::init_socket_state(app));
  ASSERT_TRUE(services::upload::init_upload_state(app));
  ASSERT_TRUE(services::contest::init_exam_state(app));
  services::window::install_session_hooks(app);
  services::register_http_commands(core::commands(app));
  services::contest::register_exam_commands(app);
  services::popup::register_popup_commands(core::commands(app));
  services::window::register_window_commands(core::commands(app));
  services::window::init_window_service(app);
  ASSERT_TRUE(shell->window_exists("setup"));

  auto holds = [&](const std::string& label, const std::string& script) {
    return pump_until([&] {
      auto r = shell->evaluate(label, script);
      return r && *r == true;
    });
  };
  auto run = [&](const std::string& label, const std::string& script) {
    auto r = shell->evaluate(label, "(() => { " + script + "; return true; })()");
    EXPECT_TRUE(r && *r == true) << script;
  };
  const std::string last_footer_button = "[...document.querySelectorAll('footer button')].pop()";

  // Admission card, then the terms, then the identity step.
  ASSERT_TRUE(holds("setup", "!!document.querySelector('[data-testid=admission-card]')"));
  run("setup", last_footer_button + ".click()");
  ASSERT_TRUE(holds("setup", "!!document.getElementById('terms-agree')"));
  run("setup", "document.getElementById('terms-agree').click()");
  ASSERT_TRUE(holds("setup", "!" + last_footer_button + ".disabled"));
  run("setup", last_footer_button + ".click()");
  ASSERT_TRUE(holds("setup", "!!document.getElementById('identity-agree')"));

  // The file dialog's choice, the agreement, the submission.
  run("setup", "document.querySelector('[data-testid=file-drop] button').click()");
  ASSERT_TRUE(holds("setup", "document.querySelector('[data-testid=file-drop]').innerText.includes('vorla-id-')"));
  run("setup", "document.getElementById('identity-agree').click()");
  ASSERT_TRUE(holds("setup", "!" + last_footer_button + ".disabled"));
  run("setup", last_footer_button + ".click()");

  // Back at the admission card with the verified record; the document reached the storage.
  ASSERT_TRUE(holds("setup", "!!document.querySelector('[data-testid=admission-card]') && "
                             "!document.getElementById('identity-agree')"));
  ASSERT_TRUE(services::user::current_user(app)->verified);
  auto certificate = server.wait_for_request([](const RecordedRequest& r) { return r.path == "/api/user/certificate"; }, 60s);
  ASSERT_TRUE(certificate);
  std::string file_id = nlohmann::json::parse(certificate->body)["id"];
  EXPECT_EQ(server.wait_for_upload(file_id, 60s), document_bytes());
  EXPECT_TRUE(server.wait_for_frame(
      [&](const RecordedFrame& f) { return f.type() == "UPLOAD_FINISHED" && f.json.value("fileId", "") == file_id; }, 60s));

  // The contest has started: the candidate goes on to the exam window.
  ASSERT_TRUE(holds("setup", last_footer_button + ".innerText.trim() === 'Start Exam'"));
  // This click ends the setup window: the script returns before it, so that its result cannot be
  // lost with the window.
  run("setup", "setTimeout(() => " + last_footer_button + ".click(), 0)");
  EXPECT_TRUE(pump_until([&] { return shell->window_exists("exam") && !shell->window_exists("setup"); }));

  // Leave nothing running that would reach the server or the windows after the test.
  (void)runtime::block_on(runtime::spawn_future(app.runtime(), services::socket::stop_supervisor(app)));
  app.state<services::time::TimeState>()->disarm();
  for (const auto& label : shell->window_labels()) (void)shell->destroy(label);
  pump_until([&] { return shell->window_labels().empty(); }, 30s);
  rt.shutdown();
  std::filesystem::remove(document);
  std::filesystem::remove(settings);
}

}  // namespace
}  // namespace vorla::test
