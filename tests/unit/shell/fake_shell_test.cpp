/*
 * Drives FakeShell through its simulate_* calls, as a page or the system would, and checks five
 * areas: the command path (permission check, dispatch, single reply), event delivery between
 * native listeners and pages, window close rules, exit rules, and the plugin operations pages
 * reach by message. Page messages are Values with a kind of "invoke", "emit", "window" or "plugin"
 * plus fields for that kind; replies carry ok and value. Queued effects such as events and
 * destroys show only after flush(), so tests call it before inspecting windows or delivered
 * events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/shell/fake/fake_shell.hpp"

namespace vorla::shell {
namespace {

// Builds hidden-window options whose route is the label with a leading slash.
WindowOptions window(std::string label) {
  WindowOptions o;
  o.label = std::move(label);
  o.route = "/" + o.label;
  o.visible = false;
  return o;
}

// One dispatched command as the dispatcher saw it, with the native window label.
struct Call {
  std::string label, command;
  Value args;
};

// A checker with one grant per window and a dispatcher that records calls and answers
// with the command's name, from another thread.
class ShellCommandPath : public ::testing::Test {
 protected:
  // The checker grants login only get_time, and grants exam every command except login.
  void SetUp() override {
    ASSERT_TRUE(shell.create_window(window("login")));
    ASSERT_TRUE(shell.create_window(window("exam")));
    shell.set_command_handler(
        [](std::string_view label, std::string_view command) {
          return (label == "login" && command == "get_time") || (label == "exam" && command != "login");
        },
        [this](const std::string& label, const std::string& command, Value args, Reply reply) {
          {
            std::lock_guard lock(mutex);
            calls.push_back({label, command, args});
          }
          // Replies from a detached thread, and replies twice; the tests expect the first reply to
          // be the one seen (value equal to the command name).
          std::thread([reply, command] {
            reply(CommandReply::success(command));
            reply(CommandReply::success("second reply"));
          }).detach();
        });
  }
  // Copies under the lock, since the dispatcher appends from the shell's side.
  std::vector<Call> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }

  FakeShell shell;
  std::mutex mutex;
  std::vector<Call> calls;
};

TEST_F(ShellCommandPath, PermittedCommandRunsWithTheNativeLabel) {
  // A label named by the page is only an argument, never the caller's identity.
  auto reply = shell.simulate_invoke("login", "get_time", Value{{"label", "exam"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "get_time");
  auto calls = recorded();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].label, "login");
  // The args reach the dispatcher unchanged, the label field included.
  EXPECT_EQ(calls[0].args, (Value{{"label", "exam"}}));
}

TEST_F(ShellCommandPath, RefusalTextsAndNoDispatch) {
  // submit_code is not granted to login, so it is refused before dispatch.
  auto refused = shell.simulate_invoke("login", "submit_code");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command submit_code not allowed by ACL");
  // A window that does not exist gets the same refusal text as an ungranted command.
  auto unknown_window = shell.simulate_invoke("popup-1", "get_time");
  EXPECT_EQ(unknown_window.value, "Command get_time not allowed by ACL");
  EXPECT_TRUE(recorded().empty());

  // Missing arguments are an empty object; a malformed message is refused without a dispatch.
  auto no_args = shell.simulate_page_message("exam", Value{{"kind", "invoke"}, {"cmd", "get_user"}});
  EXPECT_TRUE(no_args.ok);
  EXPECT_EQ(recorded().back().args, Value::object());
  // A non-string cmd is refused; so is a message that is not an object.
  EXPECT_FALSE(shell.simulate_page_message("exam", Value{{"kind", "invoke"}, {"cmd", 5}}).ok);
  EXPECT_FALSE(shell.simulate_page_message("exam", Value::array()).ok);
  // Only the no-args message reached the dispatcher.
  EXPECT_EQ(recorded().size(), 1u);
}

TEST(ShellCommandPathDefaults, NoCheckerRefusesAndNoDispatcherIsNotFound) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("login")));
  // With no checker set, every command is refused.
  EXPECT_EQ(shell.simulate_invoke("login", "get_time").value, "Command get_time not allowed by ACL");
  // The checker allows everything, but with no dispatcher the command is reported as not found.
  shell.set_command_handler([](auto, auto) { return true; }, nullptr);
  auto r = shell.simulate_invoke("login", "fetch_problem_list");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Command fetch_problem_list not found");
}

TEST(ShellCommandPathDefaults, WindowAndPluginOperationsPassTheOperationChecker) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("exam")));
  auto title = Value{{"kind", "window"}, {"op", "setTitle"}, {"args", {{"title", "t"}}}};
  auto read = Value{{"kind", "plugin"}, {"plugin", "clipboard"}, {"op", "readText"}, {"args", Value::object()}};
  // No checker yet: the shell on its own lets the page use them.
  EXPECT_TRUE(shell.simulate_page_message("exam", title).ok);
  std::vector<std::string> asked;
  // The checker is asked with names like "window.setTitle" for window operations and
  // "clipboard.readText" for plugin operations.
  shell.set_operation_checker([&](std::string_view label, std::string_view op) {
    asked.push_back(std::string(label) + " " + std::string(op));
    return op == "window.setTitle";
  });
  EXPECT_TRUE(shell.simulate_page_message("exam", title).ok);
  auto refused = shell.simulate_page_message("exam", read);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "clipboard.readText not allowed by ACL");
  // Both operations were checked, in order, with the sending window's label.
  EXPECT_EQ(asked, (std::vector<std::string>{"exam window.setTitle", "exam clipboard.readText"}));
}

TEST(ShellCommandPathDefaults, AThrowingDispatcherStillRepliesOnce) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("exam")));
  shell.set_command_handler([](auto, auto) { return true; },
                            [](const std::string&, const std::string&, Value, Reply) { throw std::runtime_error("x"); });
  auto r = shell.simulate_invoke("exam", "get_user");
  EXPECT_FALSE(r.ok);
  // The page still gets exactly one reply: a failure whose message is MODULE_ERROR.
  EXPECT_EQ(r.value.value("message", ""), "MODULE_ERROR");
}

TEST(ShellEvents, DeliveredToTheirTargetWindowsOnly) {
  FakeShell shell;
  for (auto l : {"login", "exam", "popup-1"}) ASSERT_TRUE(shell.create_window(window(l)));
  shell.emit_to("exam", "notice", "hello");
  shell.emit_all("update_time", "2026-01-01T00:00:00Z");
  // "setup" has no window, so this event reaches no page.
  shell.emit_to("setup", "notice", "nobody");
  // Events are queued until flushed.
  shell.flush();
  EXPECT_EQ(shell.page_events("exam"),
            (std::vector<std::pair<std::string, Value>>{{"notice", "hello"}, {"update_time", "2026-01-01T00:00:00Z"}}));
  EXPECT_EQ(shell.page_events("login"),
            (std::vector<std::pair<std::string, Value>>{{"update_time", "2026-01-01T00:00:00Z"}}));
  // popup-1 got only the broadcast.
  EXPECT_EQ(shell.page_events("popup-1").size(), 1u);
}

TEST(ShellEvents, PageEmitsReachNativeListenersWithTheEmittingLabel) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("exam")));
  ASSERT_TRUE(shell.create_window(window("login")));
  std::vector<std::pair<std::string, Value>> heard;
  // The returned id is what unlisten takes.
  auto id = shell.listen("language_lsp_out", [&](const std::string& label, const Value& payload) {
    heard.emplace_back(label, payload);
  });
  auto r = shell.simulate_page_message(
      "exam", Value{{"kind", "emit"}, {"event", "language_lsp_out"}, {"payload", {{"server_id", 1}}}, {"target", nullptr}});
  EXPECT_TRUE(r.ok);
  // A page cannot push an event into another window.
  shell.simulate_page_message(
      "login", Value{{"kind", "emit"}, {"event", "language_status"}, {"payload", 1}, {"target", "exam"}});
  shell.unlisten(id);
  // Sent after unlisten, so payload 2 is not heard.
  shell.simulate_page_message("exam", Value{{"kind", "emit"}, {"event", "language_lsp_out"}, {"payload", 2}});
  shell.flush();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, "exam");
  EXPECT_EQ(heard[0].second, (Value{{"server_id", 1}}));
  EXPECT_TRUE(shell.page_events("login").empty());
  // Page emits never come back as page events, for either window.
  EXPECT_TRUE(shell.page_events("exam").empty());
}

TEST(ShellWindows, DuplicateLabelFailsWithTheShellError) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("login")));
  auto again = shell.create_window(window("login"));
  ASSERT_FALSE(again);
  // The failure carries the WindowShell error kind, and the first window is kept unchanged.
  EXPECT_EQ(again.error().kind(), error::AppError::Kind::WindowShell);
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"login"});
}

TEST(ShellWindows, CloseRequestsFollowTheHandlerAndThePage) {
  FakeShell shell;
  std::vector<std::string> destroyed;
  shell.set_window_event_handler([&](WindowEvent& e) {
    // The handler refuses closing exam and records every destroyed window.
    if (e.kind == WindowEvent::Kind::CloseRequested && e.label == "exam") e.prevent_close();
    if (e.kind == WindowEvent::Kind::Destroyed) destroyed.push_back(e.label);
  });
  for (auto l : {"exam", "login", "popup-1"}) ASSERT_TRUE(shell.create_window(window(l)));
  // A prevented close request returns false and leaves the window.
  EXPECT_FALSE(shell.simulate_close_request("exam"));
  EXPECT_TRUE(shell.simulate_close_request("login"));

  // A page that listens for close requests decides itself.
  shell.simulate_page_message("popup-1", Value{{"kind", "window"}, {"op", "closeListeners"}, {"args", {{"active", true}}}});
  EXPECT_FALSE(shell.simulate_close_request("popup-1"));
  auto last = shell.deliveries().back();
  EXPECT_EQ(last.label, "popup-1");
  EXPECT_EQ(last.envelope, (Value{{"type", "close-requested"}}));
  // The page answers by destroying its own window.
  shell.simulate_page_message("popup-1", Value{{"kind", "window"}, {"op", "destroy"}, {"args", Value::object()}});
  shell.flush();
  EXPECT_FALSE(shell.window_exists("popup-1"));

  // Destroy raises no close request, so even the refusing window goes.
  ASSERT_TRUE(shell.destroy("exam"));
  shell.flush();
  // Destroyed events arrive in the order the windows went.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"login", "popup-1", "exam"}));
}

TEST(ShellWindows, ANotClosableWindowRefusesEveryCloseRequestAndMinimizeFollowsItsFlag) {
  FakeShell shell;
  int requests = 0;
  shell.set_window_event_handler([&](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) ++requests;
  });
  auto fixed = window("exam");
  // Neither closable nor minimizable.
  fixed.closable = false;
  fixed.minimizable = false;
  ASSERT_TRUE(shell.create_window(fixed));
  ASSERT_TRUE(shell.create_window(window("login")));
  auto page = [&](const std::string& label, const std::string& op) {
    return shell.simulate_page_message(label, Value{{"kind", "window"}, {"op", op}, {"args", Value::object()}});
  };

  // The system's close request, the page's "close" and the page's own "destroy" all pass the
  // guard (the handler still hears them) and all are refused.
  EXPECT_FALSE(shell.simulate_close_request("exam"));
  page("exam", "close");
  page("exam", "destroy");
  shell.flush();
  EXPECT_TRUE(shell.window_exists("exam"));
  // Three requests: the system close, the page's close and the page's destroy each reached the
  // handler, and each was refused.
  EXPECT_EQ(requests, 3);
  page("exam", "minimize");
  // minimize is ignored on a window that is not minimizable.
  EXPECT_FALSE(shell.window_state("exam")->minimized);

  // The same from a window built with the defaults.
  page("login", "minimize");
  EXPECT_TRUE(shell.window_state("login")->minimized);
  // The destroy passes through the handler (requests becomes 4), which does not prevent it, so
  // login goes.
  page("login", "destroy");
  shell.flush();
  EXPECT_FALSE(shell.window_exists("login"));
  EXPECT_EQ(requests, 4);
}

TEST(ShellWindows, APagesDestroyPassesTheHandlersGuardUnlessItAnswersAClosePassedToIt) {
  FakeShell shell;
  bool refuse = true;
  std::vector<std::string> requests;
  shell.set_window_event_handler([&](WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    requests.push_back(e.label);
    if (refuse) e.prevent_close();
  });
  ASSERT_TRUE(shell.create_window(window("exam")));
  auto destroy = Value{{"kind", "window"}, {"op", "destroy"}, {"args", Value::object()}};
  // The page's destroy asks the handler, which refuses while refuse is true.
  shell.simulate_page_message("exam", destroy);
  shell.flush();
  EXPECT_TRUE(shell.window_exists("exam"));

  // A close request handed to the page, answered with "destroy", is not asked twice.
  refuse = false;
  // From here on, close requests are handed to the page first.
  shell.simulate_page_message("exam", Value{{"kind", "window"}, {"op", "closeListeners"}, {"args", {{"active", true}}}});
  EXPECT_FALSE(shell.simulate_close_request("exam"));
  // The page answers the handed-over close with destroy; together they add a single request entry,
  // and the window goes.
  shell.simulate_page_message("exam", destroy);
  shell.flush();
  EXPECT_FALSE(shell.window_exists("exam"));
  EXPECT_EQ(requests, (std::vector<std::string>{"exam", "exam"}));
}

TEST(ShellApplication, ExitIsPreventedWhileTheHandlerSaysSo) {
  FakeShell shell;
  shell.set_run_event_handler([&](RunEvent& e) {
    // Exit is refused while an exam window exists.
    if (e.kind == RunEvent::Kind::ExitRequested && shell.window_exists("exam")) e.prevent_exit();
  });
  ASSERT_TRUE(shell.create_window(window("exam")));
  ASSERT_TRUE(shell.create_window(window("popup-1")));
  shell.request_exit(0);
  shell.flush();
  // A refused exit leaves no exit code.
  EXPECT_EQ(shell.exit_code(), std::nullopt);
  ASSERT_TRUE(shell.destroy("exam"));
  // With exam gone the handler allows it, and code 3 is kept.
  shell.request_exit(3);
  shell.flush();
  EXPECT_EQ(shell.exit_code(), 3);
}

TEST(ShellApplication, LastWindowClosingAsksToExitWithoutACode) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window(window("login")));
  // Closing the last window requests an exit with no code, which ends with code 0.
  EXPECT_TRUE(shell.simulate_close_request("login"));
  EXPECT_EQ(shell.exit_requests(), (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(ShellPlugins, StoreOpenerAndFileDialogThroughPageMessages) {
  // A per-process temporary directory, cleared first so files from an earlier run cannot leak in.
  auto dir = std::filesystem::temp_directory_path() / ("vorla-fake-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  FakeShell shell;
  shell.set_store(std::make_shared<KeyValueStore>(dir / "config.json"));
  ASSERT_TRUE(shell.create_window(window("exam")));
  ASSERT_TRUE(shell.create_window(window("setup")));
  auto plugin = [&](const char* label, const char* name, const char* op, Value args) {
    return shell.simulate_page_message(label, Value{{"kind", "plugin"}, {"plugin", name}, {"op", op}, {"args", args}});
  };
  EXPECT_TRUE(plugin("exam", "store", "set", {{"key", "language"}, {"value", "ko-KR"}}).ok);
  EXPECT_TRUE(plugin("exam", "store", "save", Value::object()).ok);
  // save writes the file; a fresh store reading it sees the value.
  EXPECT_EQ(KeyValueStore(dir / "config.json").get("language"), "ko-KR");
  // Another window reads the same store.
  EXPECT_EQ(plugin("setup", "store", "get", {{"key", "language"}}).value, "ko-KR");

  EXPECT_TRUE(plugin("exam", "opener", "openUrl", {{"url", "https://example.com/"}}).ok);
  // A file URL is refused and not recorded in opened_urls.
  EXPECT_FALSE(plugin("exam", "opener", "openUrl", {{"url", "file:///etc/passwd"}}).ok);
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/"});

  // The next file dialog answers with this path.
  shell.set_file_dialog_answer(std::vector<std::string>{"/tmp/answer.zip"});
  EXPECT_EQ(plugin("exam", "dialog", "open", Value::object()).value, "/tmp/answer.zip");
  // The chosen file is granted only to the window that opened the dialog.
  EXPECT_TRUE(shell.file_grants().allowed("exam", "/tmp/answer.zip"));
  EXPECT_FALSE(shell.file_grants().allowed("setup", "/tmp/answer.zip"));
  // nullopt answers like a cancelled dialog: the page gets null.
  shell.set_file_dialog_answer(std::nullopt);
  EXPECT_TRUE(plugin("exam", "dialog", "open", Value::object()).value.is_null());
  // The dialog's texts come from the page, in the interface's language.
  EXPECT_TRUE(plugin("exam", "dialog", "open",
                     {{"title", "파일 선택"}, {"acceptLabel", "열기"}, {"cancelLabel", "취소"},
                      {"filters", Value::array({{{"name", "ZIP 압축 파일"}, {"extensions", Value::array({"zip"})}}})}})
                  .value.is_null());
  // The dialog's parent and texts are recorded as the page sent them.
  auto asked = shell.file_dialogs().back();
  EXPECT_EQ(asked.parent, "exam");
  EXPECT_EQ(asked.title, "파일 선택");
  EXPECT_EQ(asked.accept_label, "열기");
  EXPECT_EQ(asked.cancel_label, "취소");
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "ZIP 압축 파일");
  EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"zip"});
  // Only a file granted to the asking window is revealed in its folder.
  EXPECT_TRUE(plugin("exam", "opener", "revealItemInDir", {{"path", "/tmp/answer.zip"}}).ok);
  EXPECT_FALSE(plugin("setup", "opener", "revealItemInDir", {{"path", "/tmp/answer.zip"}}).ok);
  EXPECT_FALSE(plugin("exam", "opener", "revealItemInDir", {{"path", "/etc/passwd"}}).ok);
  EXPECT_EQ(shell.revealed_paths(), std::vector<std::string>{"/tmp/answer.zip"});

  shell.set_locale("ko-KR");
  EXPECT_EQ(plugin("exam", "os", "locale", Value::object()).value, "ko-KR");
  // An unknown plugin is refused.
  EXPECT_FALSE(plugin("exam", "nothing", "x", Value::object()).ok);

  // Forgetting the records empties them; the windows, grants and store stay.
  shell.clear_records();
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_TRUE(shell.revealed_paths().empty());
  EXPECT_TRUE(shell.deliveries().empty());
  EXPECT_TRUE(shell.file_grants().allowed("exam", "/tmp/answer.zip"));
  EXPECT_EQ(plugin("setup", "store", "get", {{"key", "language"}}).value, "ko-KR");
  // Removes the temporary directory so nothing is left behind.
  std::filesystem::remove_all(dir);
}

TEST(ShellPlugins, MessageDialogAnswersSynchronously) {
  FakeShell shell;
  // The answer function returns false for the dialog titled "quit?" and true for any other.
  shell.set_dialog_answer([](const MessageDialog& d) { return d.title != "quit?"; });
  MessageDialog d;
  d.title = "quit?";
  d.cancel_label = "Stay";
  EXPECT_FALSE(shell.message_dialog(d));
  d.title = "retry?";
  EXPECT_TRUE(shell.message_dialog(d));
  // Both dialogs were recorded, whatever their answers.
  EXPECT_EQ(shell.dialogs().size(), 2u);
}

}  // namespace
}  // namespace vorla::shell
