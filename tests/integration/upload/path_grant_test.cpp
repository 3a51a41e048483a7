// The two commands that upload a file the page names take only a file that the candidate chose
// in that window's file dialog: through the window shell's page-message path, its dialog and its
// record of grants, against the fake contest server. Any other path is refused before anything
// looks at the file, so a misbehaving page cannot send the candidate's files to the storage.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/shell/fake/fake_shell.hpp"
#include "services/auth/http.hpp"
#include "services/auth/init.hpp"
#include "services/contest/exam_state.hpp"
#include "services/contest/file_answer.hpp"
#include "services/live/init.hpp"
#include "services/socket/socket.hpp"
#include "services/socket/supervisor.hpp"
#include "services/upload/upload_state.hpp"
#include "services/user/certificate.hpp"
#include "services/user/user.hpp"
#include "upload/upload_fixture.hpp"

namespace vorla::test {
namespace {

using shell::CommandReply;
using shell::Value;

// The program's wiring over the fake window shell: the shell checks each window's permissions
// and hands the call to the command registry, as at start-up.
struct ShellWired {
  explicit ShellWired(FakeContestServer& server) : server(server), app(runtime, app::make_shell_port(fake)) {
    services::auth::HttpSettings http;
    http.base_url = server.base_url();
    http.store = store;
    http.release_checks = false;
    EXPECT_TRUE(services::auth::init_http(app, std::move(http)));
    EXPECT_TRUE(store->write(services::auth::token_entry(), server.issue_token()));
    services::user::init_user_state(app);
    services::socket::SocketSettings socket;
    socket.timings = short_timings();
    EXPECT_TRUE(services::live::init_socket_state(app, std::move(socket)));
    EXPECT_TRUE(services::upload::init_upload_state(app, short_upload_settings()));
    EXPECT_TRUE(services::contest::init_exam_state(app));
    services::user::register_certificate_command(core::commands(app));
    services::contest::register_file_answer_command(core::commands(app));
    fake.set_command_handler(
        [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
        [a = app](const std::string& label, const std::string& command, Value args, shell::Reply reply) {
          core::commands(a).dispatch(a, core::CallContext{label}, command, args, [reply](core::Reply r) {
            reply(CommandReply::written(r.ok, std::move(r.json)));
          });
        });
    for (std::string label : {"setup", "exam"}) {
      shell::WindowOptions window;
      window.label = label;
      EXPECT_TRUE(fake.create_window(window));
    }
    auto accepted = server.websocket_connections();
    run(services::socket::start_supervisor(app));
    EXPECT_TRUE(server.wait_for_websocket_connections(accepted + 1, std::chrono::seconds(10)));
  }
  ~ShellWired() {
    // Every upload that started has ended before the runtime goes.
    EXPECT_TRUE(eventually([&] {
      auto events = fake.page_events("exam");
      std::size_t started = 0, ended = 0;
      for (const auto& [name, payload] : events) {
        if (name != "file_progress") continue;
        started += payload["status"] == "PENDING";
        ended += payload["status"] == "COMPLETED" || payload["status"] == "ERROR";
      }
      return started == ended;
    }));
    run(services::socket::stop_supervisor(app));
    runtime.shutdown();
  }

  template <class T>
  T run(runtime::awaitable<T> task) {
    auto r = app.spawn(std::move(task)).blocking_join();
    EXPECT_TRUE(r.has_value());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  // The candidate picks `path` in the file dialog that the page of `label` opened.
  void choose(const std::string& label, const std::string& path) {
    fake.set_file_dialog_answer(std::vector<std::string>{path});
    auto r = fake.simulate_page_message(
        label, Value{{"kind", "plugin"}, {"plugin", "dialog"}, {"op", "open"}, {"args", {{"multiple", false}}}});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value, path);
  }
  CommandReply submit_file(const std::string& path) {
    return fake.simulate_invoke("exam", "submit_file", Value{{"problemId", "p-file"}, {"path", path}});
  }
  CommandReply upload_certificate(const std::string& path) {
    return fake.simulate_invoke("setup", "upload_certificate", Value{{"path", path}});
  }
  std::size_t uploads_started() {
    std::size_t n = 0;
    for (const auto& [name, payload] : fake.page_events("exam")) n += name == "file_progress" && payload["status"] == "PENDING";
    return n;
  }
  std::size_t frames(const std::string& type) {
    std::size_t n = 0;
    for (const auto& f : server.frames()) n += f.type() == type;
    return n;
  }
  std::size_t certificate_requests() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/api/user/certificate";
    return n;
  }

  FakeContestServer& server;
  log::Capture logs;
  shell::FakeShell fake;
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  runtime::Runtime runtime{runtime::RuntimeOptions{4}};
  core::App app;
  TempDir files;
};

bool refused(const CommandReply& r) {
  return !r.ok && r.json && *r.json == "\"" + std::string(core::PATH_NOT_ALLOWED_TEXT) + "\"";
}

TEST(PathGrant, AFileAnswerIsTakenOnlyFromThePathChosenInTheExamWindow) {
  FakeContestServer server(quiet());
  ShellWired w(server);
  std::string chosen = w.files.file("solution.zip", 5000);
  std::string other = w.files.file("other.zip", 5000);
  std::string in_setup = w.files.file("setup.zip", 5000);
  std::filesystem::create_symlink(chosen, w.files.path("alias.zip"));
  w.choose("exam", chosen);
  w.choose("setup", in_setup);

  // Nothing but the exact path the dialog gave: not another file, not the same file by another
  // name, not a file chosen in another window, not a file the page names but nobody chose.
  for (const std::string& path : {other, w.files.path("alias.zip"), w.files.path("./solution.zip"),
                                   w.files.path("x/../solution.zip"), chosen + "/", in_setup, std::string("/etc/passwd"),
                                   w.files.path("missing.zip"), std::string("")}) {
    EXPECT_TRUE(refused(w.submit_file(path))) << path;
  }
  EXPECT_EQ(w.uploads_started(), 0u);
  EXPECT_EQ(w.frames("SUBMIT_FILE"), 0u);
  EXPECT_TRUE(w.logs.contains("Refused a path that window exam was not handed"));
  // The refused paths never reach the log.
  EXPECT_FALSE(w.logs.contains("other.zip"));

  // The chosen one goes through, as often as the candidate hands it in.
  for (int round = 0; round < 2; ++round) {
    auto r = w.submit_file(chosen);
    ASSERT_TRUE(r.ok) << (r.json ? *r.json : r.value.dump());
  }
  EXPECT_EQ(w.frames("SUBMIT_FILE"), 2u);
  // Each upload's "PENDING" reaches the page through the shell's main loop, which may still
  // hold the second when the command's answer is in.
  EXPECT_TRUE(eventually([&] { return w.uploads_started() >= 2; }));
  EXPECT_EQ(w.uploads_started(), 2u);
}

TEST(PathGrant, AnIdentityDocumentIsTakenOnlyFromThePathChosenInTheSetupWindow) {
  FakeContestServer server(quiet());
  ShellWired w(server);
  std::string chosen = w.files.file("id.png", 3000);
  std::string other = w.files.file("other.png", 3000);
  std::string in_exam = w.files.file("exam.png", 3000);
  w.choose("setup", chosen);
  w.choose("exam", in_exam);

  for (const std::string& path : {other, in_exam, w.files.path("./id.png")})
    EXPECT_TRUE(refused(w.upload_certificate(path))) << path;
  EXPECT_EQ(w.certificate_requests(), 0u);
  EXPECT_EQ(w.uploads_started(), 0u);

  auto r = w.upload_certificate(chosen);
  ASSERT_TRUE(r.ok) << (r.json ? *r.json : r.value.dump());
  EXPECT_EQ(w.certificate_requests(), 1u);
}

// A window's grants go with the window: a new window of the same label starts with none.
TEST(PathGrant, GrantsEndWithTheirWindow) {
  FakeContestServer server(quiet());
  ShellWired w(server);
  std::string chosen = w.files.file("solution.zip", 100);
  w.choose("exam", chosen);
  ASSERT_TRUE(w.fake.destroy("exam"));
  w.fake.flush();
  shell::WindowOptions window;
  window.label = "exam";
  ASSERT_TRUE(w.fake.create_window(window));
  EXPECT_TRUE(refused(w.submit_file(chosen)));
}

}  // namespace
}  // namespace vorla::test
