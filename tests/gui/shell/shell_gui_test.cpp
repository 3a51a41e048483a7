// The GTK/WebKit shell under a real X server (scripts/with-session.sh): pages from app://,
// the command path, events, window-manager state, the guards, single instance and the
// focused-program query.

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "app/permissions.hpp"
#include "app/shell_port.hpp"
#include "log/log.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include <gtk/gtkx.h>
#include "platform/shell/gtk/resume.hpp"
#include "platform/shell/gtk/single_instance.hpp"
#include <gio/gio.h>
#include "platform/system/system.hpp"
#include "support/gui_loop.hpp"

namespace vorla::shell {
const AssetBundle& test_assets();
}

namespace vorla::shell {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using test::shell_output;
using test::find_window;
using test::gtk_ready;

// Generous: a slow CI machine starts WebKit's processes in seconds, not milliseconds.
constexpr auto LIMIT = 90s;

WindowOptions page_window(std::string label, std::string route = "/login") {
  WindowOptions o;
  o.label = std::move(label);
  o.route = std::move(route);
  o.title = "Test " + o.label;
  o.inner_size = Size{480, 360};
  o.visible = false;  // the page shows itself
  return o;
}

// A client message from another X client: WM_DELETE_WINDOW straight to the window, as any
// program may send it, or _NET_CLOSE_WINDOW to the window manager, as a pager or a task bar does.
enum class CloseBy { DeleteWindowMessage, WindowManagerRequest };
void send_close(unsigned long window, CloseBy how) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  auto atom = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  if (how == CloseBy::DeleteWindowMessage) {
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  } else {
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has it
  xcb_disconnect(c);
}

class GuiShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
    GtkShellConfig config;
    config.assets = test_assets();
    shell = std::make_unique<GtkShell>(config);
  }
  void TearDown() override {
    if (!shell) return;
    for (const auto& label : shell->window_labels()) (void)shell->destroy(label);
    pump_until([&] { return shell->window_labels().empty(); }, 30s);
    shell.reset();
  }

  Value eval(const std::string& label, const std::string& script) {
    auto r = shell->evaluate(label, script);
    return r ? *r : Value();
  }
  // Opens a window and waits until its page has shown and focused it.
  void open_ready(const WindowOptions& options) {
    ASSERT_TRUE(shell->create_window(options));
    ASSERT_TRUE(pump_until([&] { return eval(options.label, "window.__test ? window.__test.ready : false") == true; }))
        << "the page of " << options.label << " never became ready";
  }
  // Runs a promise-returning expression in the page and waits for how it settled.
  Value settle(const std::string& label, const std::string& expression) {
    eval(label, "window.__r = undefined; Promise.resolve().then(function () { return " + expression +
                    "; }).then(function (v) { window.__r = { ok: true, v: v === undefined ? null : v }; },"
                    " function (e) { window.__r = { ok: false, e: e }; }); 0");
    Value result;
    pump_until([&] {
      result = eval(label, "window.__r === undefined ? null : window.__r");
      return !result.is_null();
    });
    return result;
  }
  std::vector<Value> page_events(const std::string& label) {
    Value v = eval(label, "window.__test.events");
    return v.is_array() ? std::vector<Value>(v.begin(), v.end()) : std::vector<Value>{};
  }

  std::unique_ptr<GtkShell> shell;
};

TEST_F(GuiShell, PageLoadsFromTheAppSchemeAndACommandRoundTrips) {
  std::mutex mutex;
  std::vector<std::string> callers;
  shell->set_command_handler(
      [](std::string_view label, std::string_view command) { return label == "login" && command == "get_time"; },
      [&](const std::string& label, const std::string&, Value args, Reply reply) {
        {
          std::lock_guard lock(mutex);
          callers.push_back(label);
        }
        // Answered from another thread, as commands on the runtime are.
        std::thread([reply, args] { reply(CommandReply::success(Value{{"echo", args}})); }).detach();
      });
  open_ready(page_window("login", "/login"));
  EXPECT_EQ(eval("login", "location.href"), "app://localhost/login");
  // Every route loads the same application.
  EXPECT_EQ(eval("login", "document.getElementById('route').textContent"), "/login");
  EXPECT_EQ(eval("login", "getComputedStyle(document.getElementById('fill')).backgroundColor"), "rgb(0, 192, 0)");
  EXPECT_EQ(eval("login", "window.__VORLA__.window.label"), "login");

  auto r = settle("login", "window.__VORLA__.invoke('get_time', { label: 'exam', n: 1 })");
  EXPECT_EQ(r, (Value{{"ok", true}, {"v", {{"echo", {{"label", "exam"}, {"n", 1}}}}}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(callers, std::vector<std::string>{"login"});
}

TEST_F(GuiShell, RefusalTextsOfTheProgramsPermissionSets) {
  core::App application(runtime::Runtime::global(), app::make_shell_port(*shell));
  shell->set_command_handler(
      [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
      [application](const std::string& label, const std::string& command, Value args, Reply reply) {
        core::commands(application).dispatch(application, core::CallContext{label}, command, args,
                                            [reply](core::Reply r) { reply(CommandReply::written(r.ok, std::move(r.json))); });
      });
  open_ready(page_window("login", "/login"));
  open_ready(page_window("exam", "/exam"));
  EXPECT_EQ(settle("login", "window.__VORLA__.invoke('submit_code', {})"),
            (Value{{"ok", false}, {"e", "Command submit_code not allowed by ACL"}}));
  EXPECT_EQ(settle("exam", "window.__VORLA__.invoke('fetch_problem_list')"),
            (Value{{"ok", false}, {"e", "Command fetch_problem_list not found"}}));
}

TEST_F(GuiShell, EventsReachOnlyTheirTargetWindows) {
  open_ready(page_window("exam", "/exam"));
  open_ready(page_window("login", "/login"));
  shell->emit_to("exam", "notice", "only exam");
  shell->emit_all("update_time", "2026-12-14T10:00:00Z");
  shell->emit_all("ping", 1);  // arrives last everywhere
  ASSERT_TRUE(pump_until([&] { return page_events("exam").size() == 3 && page_events("login").size() == 2; }));
  auto exam = page_events("exam");
  EXPECT_EQ(exam[0], (Value{{"event", "notice"}, {"payload", "only exam"}}));
  EXPECT_EQ(exam[1], (Value{{"event", "update_time"}, {"payload", "2026-12-14T10:00:00Z"}}));
  auto login = page_events("login");
  EXPECT_EQ(login[0], (Value{{"event", "update_time"}, {"payload", "2026-12-14T10:00:00Z"}}));
  EXPECT_EQ(login[1], (Value{{"event", "ping"}, {"payload", 1}}));

  // A page's emit reaches native listeners with the emitting window's label.
  std::vector<std::string> heard;
  shell->listen("language_lsp_out", [&](const std::string& label, const Value&) { heard.push_back(label); });
  EXPECT_EQ(settle("exam", "window.__VORLA__.emit('language_lsp_out', { server_id: 1 })"),
            (Value{{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(heard, std::vector<std::string>{"exam"});
  // The page's own listeners hear its emit; the other window does not.
  EXPECT_EQ(settle("exam", "window.__VORLA__.emit('ping', 'own')"), (Value{{"ok", true}, {"v", nullptr}}));
  ASSERT_TRUE(pump_until([&] { return page_events("exam").size() == 4; }));
  EXPECT_EQ(page_events("exam")[3], (Value{{"event", "ping"}, {"payload", "own"}}));
  shell->emit_all("ping", 2);
  ASSERT_TRUE(pump_until([&] { return page_events("login").size() == 3; }));
  EXPECT_EQ(page_events("login")[2], (Value{{"event", "ping"}, {"payload", 2}}));
}

// Events that come while the page is still busy with earlier ones reach it together, and every
// event arrives once, in order, also ahead of a script run after them.
TEST_F(GuiShell, EventsGatheredWhileThePageIsBusyArriveInOrderAndBeforeALaterScript) {
  open_ready(page_window("exam", "/exam"));
  // The first event keeps the page busy for a second: what follows it gathers meanwhile.
  ASSERT_EQ(eval("exam", "window.__seen = []; window.__VORLA__.listen('seq', function (n) {"
                         " if (n === 0) { var t = performance.now(); while (performance.now() - t < 1000) {} }"
                         " window.__seen.push(n); }); true"),
            true);
  constexpr int BUSY = 100;
  for (int i = 0; i < BUSY; ++i) shell->emit_to("exam", "seq", i);
  bool handed = false;
  shell->after_deliveries([&] { handed = true; });
  ASSERT_TRUE(pump_until([&] { return handed; }));
  // Sent after events the page has not run yet: it finds them all delivered.
  EXPECT_EQ(eval("exam", "window.__seen.length"), BUSY);

  // A burst: all of it, in order, the last one included.
  constexpr int BURST = 3000;
  for (int i = BUSY; i < BUSY + BURST; ++i) shell->emit_to("exam", "seq", i);
  ASSERT_TRUE(pump_until([&] { return eval("exam", "window.__seen.length") == BUSY + BURST; }));
  EXPECT_EQ(eval("exam", "window.__seen.every(function (n, i) { return n === i; })"), true);
}

TEST_F(GuiShell, EnterInAQuestionAnswersWithTheConfirmingButton) {
  // The question runs its own loop on this thread; the key comes from another one.
  std::thread typist([] {
    std::string id = find_window("--name '^Lost connection probe$'");
    if (id.empty()) return;
    shell_output("xdotool windowactivate --sync " + id + " key --clearmodifiers Return");
  });
  MessageDialog question;
  question.title = "Lost connection probe";
  question.message = "Try again?";
  question.ok_label = "Retry";
  question.cancel_label = "Log out and quit";
  bool confirmed = shell->message_dialog(question);
  typist.join();
  EXPECT_TRUE(confirmed) << "Enter must not choose the button that quits";
}

TEST_F(GuiShell, ACloseRequestOnARefusingWindowLeavesItOpen) {
  bool refuse = true;
  int requests = 0;
  shell->set_window_event_handler([&](WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    ++requests;
    if (refuse) e.prevent_close();
  });
  open_ready(page_window("exam", "/exam"));
  auto xid = shell->x11_window("exam");
  ASSERT_TRUE(xid);
  // The window manager's close (Alt+F4 in openbox) sends the close request.
  auto close_by_wm = [&] {
    shell_output("xdotool windowactivate --sync " + std::to_string(*xid) + " key --clearmodifiers alt+F4");
  };
  close_by_wm();
  ASSERT_TRUE(pump_until([&] { return requests >= 1; }));
  pump_until([&] { return eval("exam", "1") == 1; }, 5s);  // let any queued destroy run
  EXPECT_TRUE(shell->window_exists("exam"));

  refuse = false;
  close_by_wm();
  EXPECT_TRUE(pump_until([&] { return !shell->window_exists("exam"); }));
}

TEST_F(GuiShell, ANotClosableWindowStaysOpenWhateverAsksItToClose) {
  int requests = 0;
  shell->set_window_event_handler([&](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) ++requests;
  });
  auto fixed = page_window("exam", "/exam");
  fixed.closable = false;
  open_ready(fixed);
  auto xid = shell->x11_window("exam");
  ASSERT_TRUE(xid);

  // Each way is tried on the fixed window, then on a closable one: once that one is gone, the
  // request to the fixed window has been handled too (one window manager, one connection).
  int controls = 0;
  auto closes_only_the_control = [&](const std::function<void(unsigned long)>& close) {
    std::string label = "control" + std::to_string(++controls);
    open_ready(page_window(label, "/login"));
    auto control = shell->x11_window(label);
    if (!control) return false;
    close(*xid);
    close(*control);
    return pump_until([&] { return !shell->window_exists(label); }) && shell->window_exists("exam");
  };
  EXPECT_TRUE(closes_only_the_control([](unsigned long w) { send_close(w, CloseBy::DeleteWindowMessage); }))
      << "WM_DELETE_WINDOW sent by another program";
  EXPECT_TRUE(closes_only_the_control([](unsigned long w) { send_close(w, CloseBy::WindowManagerRequest); }))
      << "_NET_CLOSE_WINDOW to the window manager";
  EXPECT_TRUE(closes_only_the_control([](unsigned long w) {
    shell_output("xdotool windowactivate --sync " + std::to_string(w) + " key --clearmodifiers alt+F4");
  })) << "the window manager's close key";

  // The page's own close, and the bridge's destroy after a close request nobody handed it:
  // the same guard.
  int before = requests;
  auto closed = settle("exam", "window.__VORLA__.window.close()");
  EXPECT_EQ(closed["ok"], true);
  ASSERT_TRUE(pump_until([&] { return requests == before + 1; }));
  EXPECT_TRUE(shell->window_exists("exam"));
  eval("exam", "window.__VORLA__.__deliver({type: 'close-requested'}); 0");
  ASSERT_TRUE(pump_until([&] { return requests == before + 2; }));
  EXPECT_TRUE(shell->window_exists("exam"));
  // A message posted past the bridge carries no secret and is not even looked at.
  auto destroyed = settle("exam", "window.webkit.messageHandlers.vorla.postMessage({kind: 'window', op: 'destroy', args: {}})");
  EXPECT_EQ(destroyed["ok"], false);
  EXPECT_EQ(requests, before + 2);
  EXPECT_TRUE(shell->window_exists("exam"));
}

TEST_F(GuiShell, ThePagesMinimizeFollowsTheWindowsFlag) {
  auto fixed = page_window("exam", "/exam");
  fixed.minimizable = false;
  open_ready(fixed);
  open_ready(page_window("login", "/login"));
  EXPECT_EQ(settle("exam", "window.__VORLA__.window.minimize()")["ok"], true);
  // The same request from a minimizable window, after it, is carried out.
  EXPECT_EQ(settle("login", "window.__VORLA__.window.minimize()")["ok"], true);
  ASSERT_TRUE(pump_until([&] {
    auto state = shell->window_state("login");
    return state && state->minimized;
  }));
  auto state = shell->window_state("exam");
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->minimized);
  EXPECT_TRUE(state->visible);
}

// What another program had put in either X11 selection is gone after a clear (the exam's end and
// a removal clear them).
TEST_F(GuiShell, ClearingTheClipboardEmptiesThePrimarySelectionToo) {
  const char* argv[] = {VORLA_SELECTION_PROBE, "answer-from-elsewhere", nullptr};
  GPid pid = 0;
  gint out = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                       &pid, nullptr, &out, nullptr, nullptr));
  char ready[6] = {};
  ASSERT_EQ(read(out, ready, 5), 5);
  close(out);
  auto text = [](GdkAtom selection) {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(selection));
    std::string s = t ? t : "";
    g_free(t);
    return s;
  };
  EXPECT_EQ(text(GDK_SELECTION_PRIMARY), "answer-from-elsewhere");
  EXPECT_EQ(text(GDK_SELECTION_CLIPBOARD), "answer-from-elsewhere");

  ASSERT_TRUE(shell->clipboard_clear());
  EXPECT_EQ(text(GDK_SELECTION_PRIMARY), "");
  EXPECT_EQ(text(GDK_SELECTION_CLIPBOARD), "");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
}

TEST_F(GuiShell, AlwaysOnTopAndFullscreenReachTheWindowManager) {
  auto o = page_window("exam", "/exam/algorithm/0");
  o.visible = true;
  o.always_on_top = true;
  o.fullscreen = true;
  o.maximized = true;
  o.resizable = o.minimizable = o.maximizable = o.closable = false;
  o.decorations = false;
  open_ready(o);
  auto xid = shell->x11_window("exam");
  ASSERT_TRUE(xid);
  std::string state;
  EXPECT_TRUE(pump_until([&] {
    state = shell_output("xprop -id " + std::to_string(*xid) + " _NET_WM_STATE");
    return state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  })) << state;
  auto s = shell->window_state("exam");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->fullscreen);
  EXPECT_FALSE(s->closable);
}

TEST_F(GuiShell, GuardedKeysArePreventedAndCtrlShiftFIsNot) {
  open_ready(page_window("login", "/login"));
  auto xid = shell->x11_window("login");
  ASSERT_TRUE(xid);
  shell_output("xdotool windowactivate --sync " + std::to_string(*xid));
  eval("login", "document.getElementById('field').focus(); window.__test.keys = []; 0");
  shell_output("xdotool key --clearmodifiers ctrl+shift+i ctrl+f F5 ctrl+shift+f Tab shift+Tab ctrl+p");
  const char* keys =
      "window.__test.keys.filter(function (k) { return ['Control', 'Shift', 'Alt', 'Meta'].indexOf(k.key) < 0; })"
      ".map(function (k) { return (k.code === 9 ? 'tab' : k.key.toLowerCase()) + ':' + k.prevented; })";
  Value seen;
  ASSERT_TRUE(pump_until([&] {
    seen = eval("login", keys);
    return seen.is_array() && seen.size() >= 7;
  })) << seen.dump();
  EXPECT_EQ(seen, (Value{"i:true", "f:true", "f5:true", "f:false", "tab:false", "tab:true", "p:true"}));
  // A right click opens no menu: the page sees the event already cancelled.
  eval("login", "window.__menu = null; window.addEventListener('contextmenu', function (e) { window.__menu = e.defaultPrevented; }); 0");
  shell_output("xdotool mousemove --window " + std::to_string(*xid) + " 100 100 click 3");
  ASSERT_TRUE(pump_until([&] { return !eval("login", "window.__menu").is_null(); }));
  EXPECT_EQ(eval("login", "window.__menu"), true);
}

TEST_F(GuiShell, NavigationToAnotherOriginIsRefused) {
  log::Capture capture;
  open_ready(page_window("login", "/login"));
  eval("login", "window.__marker = 42; location.href = 'https://example.com/'; 0");
  ASSERT_TRUE(pump_until([&] { return capture.contains("navigation away from the application refused"); }));
  EXPECT_EQ(eval("login", "location.href"), "app://localhost/login");
  EXPECT_EQ(eval("login", "window.__marker"), 42);
  // A new window from the page is refused too.
  eval("login", "window.__opened = window.open('app://localhost/setup'); 0");
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"login"});
}

TEST_F(GuiShell, ASecondInstanceHandsOverAndExitsZero) {
  auto address = (std::filesystem::temp_directory_path() / ("vorla-gui-instance-" + std::to_string(getpid()))).string();
  std::vector<std::string> received;
  {
    auto claimed = claim_instance(address, {}, "/");
    ASSERT_TRUE(claimed) << claimed.error().display();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*claimed));
    auto listener = std::move(std::get<std::unique_ptr<InstanceListener>>(*claimed));
    listener->start([&](std::vector<std::string> args, std::string cwd) {
      received = std::move(args);
      received.push_back(cwd);
    });
    auto spawn = [&](int* status) {
      const char* argv[] = {VORLA_INSTANCE_PROBE, address.c_str(), "--flag", "second", nullptr};
      GPid pid = 0;
      GError* error = nullptr;
      bool started = g_spawn_async("/tmp", const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                   nullptr, &pid, &error);
      if (!started) {
        g_error_free(error);
        return false;
      }
      *status = -1;
      g_child_watch_add(pid, [](GPid p, gint s, gpointer data) {
        *static_cast<int*>(data) = s;
        g_spawn_close_pid(p);
      }, status);
      return true;
    };
    int status = -1;
    ASSERT_TRUE(spawn(&status));
    ASSERT_TRUE(pump_until([&] { return status != -1 && !received.empty(); }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received, (std::vector<std::string>{"--flag", "second", "/tmp"}));
  }
  // With the first instance gone, the next start becomes the running instance.
  const char* argv[] = {VORLA_INSTANCE_PROBE, address.c_str(), nullptr};
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, &status, nullptr));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  std::filesystem::remove(address);
}

TEST_F(GuiShell, FocusedProgramPathFollowsAFocusSwitch) {
  auto o = page_window("login", "/login");
  o.visible = true;
  open_ready(o);
  auto xid = shell->x11_window("login");
  ASSERT_TRUE(xid);
  const char* argv[] = {"/usr/bin/xmessage", "-name", "vorlaprobe", "focus probe", nullptr};
  GPid pid = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  std::string other = find_window("--classname vorlaprobe");
  ASSERT_FALSE(other.empty());

  std::optional<std::string> path;
  shell_output("xdotool windowactivate --sync " + other);
  EXPECT_TRUE(pump_until([&] {
    path = system::foreground_process_path();
    return path == "/usr/bin/xmessage";
  })) << path.value_or("(none)");

  auto self = std::filesystem::canonical("/proc/self/exe").string();
  shell_output("xdotool windowactivate --sync " + std::to_string(*xid));
  EXPECT_TRUE(pump_until([&] {
    path = system::foreground_process_path();
    return path == self;
  })) << path.value_or("(none)");
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
}

TEST_F(GuiShell, AScreenshotOfTheWindowShowsThePage) {
  auto o = page_window("login", "/login");
  o.visible = true;
  open_ready(o);
  Result<GtkShell::Snapshot> shot = std::unexpected(shell_error("none"));
  // Wait for a painted frame: the page's green fill at the lower middle.
  auto green = [](uint32_t argb) {
    return ((argb >> 16) & 0xff) < 0x40 && ((argb >> 8) & 0xff) > 0xa0 && (argb & 0xff) < 0x40;
  };
  EXPECT_TRUE(pump_until([&] {
    shot = shell->snapshot("login");
    if (!shot || shot->pixels.empty()) return false;
    return green(shot->pixels[static_cast<size_t>(shot->height * 3 / 4) * shot->width + shot->width / 2]);
  }));
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->width, 100);
  EXPECT_GT(shot->height, 100);
}

// The opener's click rule runs in the page; the shell's opener records instead of launching.
class RecordingShell : public GtkShell {
 public:
  using GtkShell::GtkShell;
  Result<void> open_url(std::string_view url) override {
    if (!opener_allows(url)) return std::unexpected(shell_error("refused"));
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

class GuiOpener : public GuiShell {
 protected:
  void SetUp() override {
    if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
    GtkShellConfig config;
    config.assets = test_assets();
    recording = new RecordingShell(config);
    shell.reset(recording);
  }
  RecordingShell* recording = nullptr;
};

TEST_F(GuiOpener, LinksToOtherOriginsOpenOutsideOnlyWhenAskedTo) {
  log::Capture capture;
  open_ready(page_window("login", "/login"));
  // Clicks on fresh anchors; a trailing marker link tells when every earlier click was handled.
  eval("login", R"(window.__click = function (href, target, mods) {
      var a = document.createElement('a'); a.href = href; if (target) a.target = target;
      var span = document.createElement('span'); a.appendChild(span); document.body.appendChild(a);
      var e = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, mods || {}));
      span.dispatchEvent(e); a.remove(); return e.defaultPrevented; }; 0)");
  struct Case {
    const char* href;
    const char* target;
    const char* mods;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/a", "_blank", "{}", true},
      {"mailto:judge@example.com", "_blank", "{}", true},
      {"https://example.com/ctrl", "", "{ ctrlKey: true }", true},
      {"https://example.com/shift", "", "{ shiftKey: true }", true},
      {"https://example.com/alt", "_blank", "{ altKey: true }", false},
      {"https://example.com/meta", "_blank", "{ metaKey: true }", false},
      {"app://localhost/setup", "_blank", "{}", false},
      {"ftp://example.com/", "_blank", "{}", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto prevented = eval("login", std::string("window.__click(") + Value(c.href).dump() + ", " +
                                       Value(c.target).dump() + ", " + c.mods + ")");
    if (c.opened) {
      expected.emplace_back(c.href);
      EXPECT_EQ(prevented, true) << c.href;
    }
  }
  ASSERT_TRUE(pump_until([&] { return recording->opened.size() >= expected.size(); }));
  EXPECT_EQ(recording->opened, expected);
  // Without _blank or a modifier the click navigates in the window, which the shell refuses.
  eval("login", "window.__click('https://example.com/inside', '', {}); 0");
  ASSERT_TRUE(pump_until([&] { return capture.contains("navigation away from the application refused"); }));
  EXPECT_EQ(recording->opened, expected);
  EXPECT_EQ(eval("login", "location.href"), "app://localhost/login");
}

TEST_F(GuiShell, APageLoadsOnlyTheFilesGrantedToItsWindowAndOnlyAsImagesOrPdfsInASandbox) {
  auto dir = std::filesystem::temp_directory_path() / ("vorla-files-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto granted = (dir / "answer one.png").string();
  auto other = (dir / "other.png").string();
  auto page = (dir / "page.html").string();
  {
    std::ofstream(granted) << "granted content";
    std::ofstream(other) << "secret";
    std::ofstream(page) << "<script>alert(1)</script>";
  }
  open_ready(page_window("exam", "/exam"));
  open_ready(page_window("setup", "/setup"));
  shell->file_grants().grant("exam", granted);
  shell->file_grants().grant("exam", page);
  auto fetch = [&](const std::string& label, const std::string& path) {
    return settle(label, "fetch(window.__VORLA__.convertFileSrc(" + Value(path).dump() +
                             ")).then(function (r) { return r.ok ? [r.headers.get('content-type'),"
                             " r.headers.get('content-security-policy'), r.text()] : 'status ' + r.status; })"
                             ".then(function (v) { return Array.isArray(v) ? Promise.all(v) : v; })");
  };
  auto served = fetch("exam", granted);
  ASSERT_EQ(served.value("ok", false), true) << served.dump();
  EXPECT_EQ(served["v"][0], "image/png");
  EXPECT_EQ(served["v"][1].get<std::string>().rfind("sandbox", 0), 0u) << served.dump();
  EXPECT_EQ(served["v"][2], "granted content");
  EXPECT_EQ(fetch("exam", other).value("ok", true), false);
  EXPECT_EQ(fetch("setup", granted).value("ok", true), false);
  // Granted, but not a type the pages show.
  EXPECT_EQ(fetch("exam", page).value("ok", true), false);
  std::filesystem::remove_all(dir);
}

TEST_F(GuiShell, AFrameInsideThePageCannotTalkToTheNativeSide) {
  open_ready(page_window("exam", "/exam"));
  eval("exam", "var f = document.createElement('iframe'); f.id = 'inner'; f.src = '/frame.html';"
               " document.body.appendChild(f); 0");
  Value outcome;
  ASSERT_TRUE(pump_until([&] {
    outcome = eval("exam", "(function () { var f = document.getElementById('inner');"
                           " var w = f && f.contentWindow; return w && w.__frame && w.__frame.done ? w.__frame.outcome : null; })()");
    return !outcome.is_null();
  }));
  // The handler may not even be reachable from the frame; when it is, every message is refused.
  if (outcome.is_array()) {
    for (const auto& o : outcome) EXPECT_EQ(o.get<std::string>().rfind("refused", 0), 0u) << outcome.dump();
  } else {
    EXPECT_EQ(outcome, "no handler");
  }
  EXPECT_TRUE(shell->window_exists("exam"));
  // The page's own bridge still works.
  EXPECT_EQ(settle("exam", "window.__VORLA__.window.setTitle('still here')").value("ok", false), true);
}

TEST_F(GuiShell, DownloadsAreRefused) {
  log::Capture capture;
  open_ready(page_window("exam", "/exam"));
  eval("exam", "var a = document.createElement('a'); a.href = '/app.js'; a.download = 'app.js';"
               " document.body.appendChild(a); a.click(); 0");
  EXPECT_TRUE(pump_until([&] {
    return capture.contains("download refused") || capture.contains("response the page cannot show refused");
  }));
  EXPECT_TRUE(shell->window_exists("exam"));
}

// The web processes this test started (WebKit's page processes are our children).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.starts_with("WebKitWebProces")) out.push_back(child);
    }
  }
  return out;
}

TEST_F(GuiShell, APageWhoseWebProcessCrashedIsLoadedAgain) {
  log::Capture capture;
  open_ready(page_window("login", "/login"));
  // The page dies while it runs an event and more wait behind it.
  eval("login", "window.__before = 1; window.__VORLA__.listen('seq', function () {"
                " var t = performance.now(); while (performance.now() - t < 5000) {} }); 0");
  for (int i = 0; i < 10; ++i) shell->emit_to("login", "seq", i);
  bool handed = false;
  shell->after_deliveries([&] { handed = true; });
  ASSERT_TRUE(pump_until([&] { return handed; }));
  auto processes = web_processes();
  ASSERT_FALSE(processes.empty());
  for (pid_t p : processes) kill(p, SIGKILL);
  EXPECT_TRUE(pump_until([&] { return capture.contains("reloading the page of window login"); }, LIMIT));
  // A fresh page: ready again, without what the dead one held.
  EXPECT_TRUE(pump_until([&] { return eval("login", "window.__test ? window.__test.ready : false") == true; }, LIMIT));
  EXPECT_EQ(eval("login", "window.__before === undefined"), true);
  EXPECT_TRUE(shell->window_exists("login"));

  // Events reach the new page: the page's echo is awaited without running a script in it, which
  // would send what waits on its own.
  std::vector<int> echoed;
  auto echo = shell->listen("echo", [&](const std::string&, const Value& n) { echoed.push_back(n.get<int>()); });
  eval("login", "window.__VORLA__.listen('seq', function (n) { window.__VORLA__.emit('echo', n); }); 0");
  shell->emit_to("login", "seq", 100);
  shell->emit_to("login", "seq", 101);
  EXPECT_TRUE(pump_until([&] { return echoed.size() == 2; }, LIMIT));
  EXPECT_EQ(echoed, (std::vector<int>{100, 101}));
  shell->unlisten(echo);
}

// The page's theme: the system's until the page sets one; system changes reach pages that follow it.
TEST_F(GuiShell, ThemeFollowsTheSystemUntilThePageSetsOne) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  open_ready(page_window("login", "/login"));
  open_ready(page_window("setup", "/setup"));
  eval("login", "window.__themes = []; window.__VORLA__.window.onThemeChanged(function (t) { window.__themes.push(t); }); 0");
  eval("setup", "window.__themes = []; window.__VORLA__.window.onThemeChanged(function (t) { window.__themes.push(t); }); 0");
  EXPECT_EQ(settle("login", "window.__VORLA__.window.theme()").value("v", Value()), "light");
  EXPECT_EQ(settle("setup", "window.__VORLA__.window.setTheme('light')").value("ok", false), true);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_TRUE(pump_until([&] { return eval("login", "window.__themes") == Value{"dark"}; }));
  EXPECT_EQ(settle("login", "window.__VORLA__.window.theme()").value("v", Value()), "dark");
  // The page that chose "light" keeps it.
  EXPECT_EQ(settle("setup", "window.__VORLA__.window.theme()").value("v", Value()), "light");
  EXPECT_EQ(eval("setup", "window.__themes"), Value{"light"});
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// The open-file dialog as the page asks for it: its title, buttons and filter names are the page's
// own texts (in the interface's language), and a filter lists only the exact extension, as the
// commands accept it ("project.ZIP" would be refused by the file answer).
TEST_F(GuiShell, TheFileDialogTakesThePagesTextsAndListsOnlyTheExactExtension) {
  open_ready(page_window("exam", "/exam"));
  struct Seen {
    bool found = false;
    std::string title, accept, cancel;
    std::vector<std::string> filters;
    std::vector<std::string> listed;
  } seen;
  // The dialog runs a loop of its own: it is read from inside that loop, then cancelled.
  auto look = [](gpointer data) -> gboolean {
    auto* seen = static_cast<Seen*>(data);
    GtkWidget* dialog = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* it = tops; it; it = it->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
    g_list_free(tops);
    if (!dialog) return G_SOURCE_CONTINUE;
    seen->found = true;
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen->title = title ? title : "";
    auto label = [dialog](int response) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      const char* text = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
      return std::string(text ? text : "");
    };
    seen->accept = label(GTK_RESPONSE_ACCEPT);
    seen->cancel = label(GTK_RESPONSE_CANCEL);
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = filters; f; f = f->next) {
      GtkFileFilter* filter = GTK_FILE_FILTER(f->data);
      const char* name = gtk_file_filter_get_name(filter);
      seen->filters.emplace_back(name ? name : "");
      for (const char* file : {"project.zip", "project.ZIP", "project.Zip", "project.tar.gz"}) {
        GtkFileFilterInfo info{};
        info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
        info.display_name = file;
        info.filename = file;
        if (gtk_file_filter_filter(filter, &info)) seen->listed.emplace_back(file);
      }
    }
    g_slist_free(filters);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  };
  guint source = g_timeout_add(50, look, &seen);
  auto chosen = settle("exam",
                       "window.__VORLA__.dialog.open({ title: '파일 선택', acceptLabel: '열기', cancelLabel: '취소',"
                       " filters: [{ name: 'ZIP 압축 파일', extensions: ['zip'] }], multiple: false })");
  if (!seen.found) g_source_remove(source);
  ASSERT_TRUE(seen.found) << "no file dialog was shown";
  EXPECT_EQ(chosen, (Value{{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(seen.title, "파일 선택");
  EXPECT_EQ(seen.accept, "열기");
  EXPECT_EQ(seen.cancel, "취소");
  EXPECT_EQ(seen.filters, std::vector<std::string>{"ZIP 압축 파일"});
  EXPECT_EQ(seen.listed, std::vector<std::string>{"project.zip"});
}

// A file dragged from another window and dropped on the page: enter and over while it moves,
// then the drop with its path, which the window may then load.
TEST_F(GuiShell, ADroppedFileReachesThePageWithItsPath) {
  auto file = (std::filesystem::temp_directory_path() / ("vorla-drop-" + std::to_string(getpid()) + ".zip")).string();
  { std::ofstream(file) << "zip"; }
  auto o = page_window("exam", "/exam");
  o.visible = true;
  open_ready(o);
  auto target = shell->x11_window("exam");
  ASSERT_TRUE(target);

  // The drag source: a plain GTK window offering the file's URI.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
  gtk_window_move(GTK_WINDOW(source), 1200, 100);
  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  std::string uri = std::string("file://") + file;
  g_signal_connect(source, "drag-data-get", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                            guint, gpointer u) {
                     gchar* uris[] = {static_cast<gchar*>(u), nullptr};
                     gtk_selection_data_set_uris(data, uris);
                   })), uri.data());
  // The drag waits on what GTK and the page have seen, not on fixed pauses: on a loaded machine
  // the loop can fall behind the pointer, and a release it has not caught up with ends no drag.
  std::atomic<bool> began{false};
  std::atomic<bool> over{false};
  g_signal_connect(source, "drag-begin", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, gpointer u) {
                     static_cast<std::atomic<bool>*>(u)->store(true);
                   })), &began);
  // On the screen, as the X server reports it: GTK's own mapped flag is set before the window
  // manager has shown the window, and a press before that misses it, so no drag would begin.
  bool shown = false;
  bool pressed = false;
  auto note = +[](GtkWidget*, GdkEvent*, gpointer u) -> gboolean {
    *static_cast<bool*>(u) = true;
    return FALSE;
  };
  g_signal_connect(source, "map-event", G_CALLBACK(note), &shown);
  g_signal_connect(source, "button-press-event", G_CALLBACK(note), &pressed);
  gtk_widget_show_all(source);
  ASSERT_TRUE(pump_until([&] { return shown; }));
  auto source_id = gdk_x11_window_get_xid(gtk_widget_get_window(source));
  shell_output("xdotool windowactivate --sync " + std::to_string(*target));

  // Press on the source, move in steps onto the page, release; the loop runs meanwhile.
  std::thread drag([&] {
    auto run = [](const std::string& c) { std::system(c.c_str()); };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    run("xdotool mousemove --window " + std::to_string(source_id) + " 100 100 mousedown 1");
    for (int i = 1; i <= 10 || (!began && std::chrono::steady_clock::now() < deadline); ++i) {
      run("xdotool mousemove --window " + std::to_string(source_id) + " " + std::to_string(100 - (i % 10 + 1) * 8) + " 100");
      std::this_thread::sleep_for(30ms);
    }
    for (int i = 0; i < 10 || (!over && std::chrono::steady_clock::now() < deadline); ++i) {
      run("xdotool mousemove --window " + std::to_string(*target) + " " + std::to_string(150 + i % 10 * 5) + " 150");
      std::this_thread::sleep_for(30ms);
    }
    run("xdotool mouseup 1");
  });
  bool dropped = pump_until([&] {
    Value drops = eval("exam", "window.__test.drops");
    if (drops.is_array() && std::find(drops.begin(), drops.end(), Value("over:")) != drops.end()) over = true;
    return drops.is_array() && !drops.empty() && drops.back().get<std::string>().starts_with("drop:");
  });
  drag.join();
  gtk_widget_destroy(source);
  ASSERT_TRUE(dropped) << eval("exam", "window.__test.drops").dump() << " (press on the source seen: " << pressed
                       << ", drag begun: " << began << ")";
  Value drops = eval("exam", "window.__test.drops");
  EXPECT_EQ(drops.front(), "enter:");
  EXPECT_EQ(drops.back(), "drop:" + file);
  // No leave between the last move and the drop, or the page would forget its target.
  EXPECT_EQ(drops[drops.size() - 2], "over:");
  EXPECT_TRUE(shell->file_grants().allowed("exam", file));
  // And so may the commands that upload what the page names.
  EXPECT_TRUE(shell->file_granted("exam", file));
  EXPECT_FALSE(shell->file_granted("setup", file));
  std::filesystem::remove(file);
}

// logind's PrepareForSleep(false) is the resume; (true) is not. The session bus stands in for
// the system bus, with a second connection owning logind's name.
// WebDriver reaches only the windows of a shell made for it (a development or test build started
// with --automation): the pages themselves say whether an automation controls them.
TEST(ShellAutomation, OnlyAShellMadeForItHasControllableWindows) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  ASSERT_TRUE(AUTOMATION_BUILD) << "the test build is a development build";
  for (bool automation : {false, true}) {
    GtkShellConfig config;
    config.assets = test_assets();
    config.automation = automation;
    auto shell = std::make_unique<GtkShell>(config);
    ASSERT_TRUE(shell->create_window(page_window("login")));
    Value controlled;
    ASSERT_TRUE(pump_until([&] {
      auto v = shell->evaluate("login", "window.__test && window.__test.ready ? navigator.webdriver === true : null");
      controlled = v ? *v : Value();
      return !controlled.is_null();
    }));
    EXPECT_EQ(controlled, automation) << "automation " << automation;
    (void)shell->destroy("login");
    ASSERT_TRUE(pump_until([&] { return shell->window_labels().empty(); }, 30s));
  }
}

TEST(ShellResume, PrepareForSleepFalseIsAResume) {
  runtime::main_thread_init();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) GTEST_SKIP() << "no session bus: run inside scripts/with-session.sh";
  GDBusConnection* watcher = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(watcher, nullptr);
  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(logind, nullptr);
  bool owned = false;
  guint owner = g_bus_own_name_on_connection(
      logind, LOGIND_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &owned, nullptr);
  ASSERT_TRUE(pump_until([&] { return owned; }, 30s));

  int resumed = 0;
  auto watch = watch_resume([&] { ++resumed; }, watcher);
  auto emit = [&](bool sleeping) {
    g_dbus_connection_emit_signal(logind, nullptr, LOGIND_PATH, LOGIND_MANAGER, "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // A round trip on the watcher's connection: the bus has its match rule after it.
  GVariant* id = g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  // Signals of one sender arrive in order, so the going-to-sleep one has been seen (and
  // ignored) by the time the resume arrives.
  emit(true);
  emit(false);
  ASSERT_TRUE(pump_until([&] { return resumed > 0; }));
  EXPECT_EQ(resumed, 1);
  emit(true);
  emit(false);
  ASSERT_TRUE(pump_until([&] { return resumed > 1; }));
  EXPECT_EQ(resumed, 2);
  watch.reset();
  g_bus_unown_name(owner);
  g_object_unref(logind);
  g_object_unref(watcher);
}

// Restart replaces the process image in place, and the new image gets the instance socket.
TEST(ShellRestart, TheNewImageClaimsTheInstanceAgain) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  auto address = (std::filesystem::temp_directory_path() / ("vorla-restart-" + std::to_string(getpid()))).string();
  const char* argv[] = {VORLA_RESTART_PROBE, address.c_str(), nullptr};
  GPid pid = 0;
  int status = -1;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, nullptr));
  g_child_watch_add(pid, [](GPid p, gint s, gpointer d) {
    *static_cast<int*>(d) = s;
    g_spawn_close_pid(p);
  }, &status);
  ASSERT_TRUE(pump_until([&] { return status != -1; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no display, 4: first claim failed, 5: the restarted image could not claim, 6: no exec";
  std::filesystem::remove(address);
}

// The program itself: its first window appears, and a second start ends with 0 at once.
TEST(ShellClient, SecondStartHandsOverAndTheFirstKeepsRunning) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  auto data = std::filesystem::temp_directory_path() / ("vorla-client-" + std::to_string(getpid()));
  std::filesystem::create_directories(data / "run");
  std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all);
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_DATA_HOME", (data / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (data / "run").c_str(), TRUE);
  auto spawn = [&](GPid* pid, int* status) {
    const char* argv[] = {VORLA_CLIENT, nullptr};
    *status = -1;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, pid,
                       nullptr))
      return false;
    g_child_watch_add(*pid, [](GPid, gint s, gpointer d) { *static_cast<int*>(d) = s; }, status);
    return true;
  };
  GPid first = 0, second = 0;
  int first_status = -1, second_status = -1;
  ASSERT_TRUE(spawn(&first, &first_status));
  std::string window;
  ASSERT_TRUE(pump_until([&] {
    window = shell_output("xdotool search --pid " + std::to_string(first) + " 2>/dev/null; xdotool search --classname vorla-contest-engine 2>/dev/null");
    return !window.empty() || first_status != -1;
  }));
  ASSERT_EQ(first_status, -1) << "the first start ended";
  ASSERT_TRUE(spawn(&second, &second_status));
  ASSERT_TRUE(pump_until([&] { return second_status != -1; }));
  EXPECT_TRUE(WIFEXITED(second_status));
  EXPECT_EQ(WEXITSTATUS(second_status), 0);
  EXPECT_EQ(first_status, -1);
  // The log folder of the running instance exists under the data folder.
  EXPECT_TRUE(std::filesystem::exists(data / "data" / "org.vorla.contest" / "logs"));
  kill(first, SIGTERM);
  pump_until([&] { return first_status != -1; }, 30s);
  g_spawn_close_pid(first);
  g_spawn_close_pid(second);
  g_strfreev(env);
  std::filesystem::remove_all(data);
}

// A second client must not run beside the first: when the single-instance name is held by a
// program of another user, the program refuses to start.
TEST(ShellClient, AStartWhoseInstanceNameIsHeldByAnotherUserIsRefused) {
  if (!gtk_ready()) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  if (geteuid() != 0) GTEST_SKIP() << "holding a socket under another user id needs root";
  auto data = std::filesystem::temp_directory_path() / ("vorla-squatted-" + std::to_string(getpid()));
  std::filesystem::create_directories(data / "run");
  std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all);
  auto address = (data / "run" / "org.vorla.contest.instance").string();

  // The holder binds the name, then listens as user "nobody": connecting peers see that user.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address.c_str(), address.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    if (listen(fd, 8) != 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    for (;;) {
      int peer = accept(fd, nullptr, nullptr);
      if (peer >= 0) close(peer);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder could not take the name";
  close(ready[0]);

  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_DATA_HOME", (data / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (data / "run").c_str(), TRUE);
  // Bounded: a client that starts anyway would run until it is ended.
  const char* argv[] = {"timeout", "120", VORLA_CLIENT, nullptr};
  gchar* err = nullptr;
  gint status = 0;
  bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err,
                          &status, nullptr);
  std::string stderr_text = err ? err : "";
  g_free(err);
  g_strfreev(env);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  std::filesystem::remove_all(data);

  ASSERT_TRUE(ran);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << stderr_text;
  EXPECT_NE(stderr_text.find("single-instance lock"), std::string::npos) << stderr_text;
  EXPECT_NE(stderr_text.find("another user"), std::string::npos) << stderr_text;
}

}  // namespace
}  // namespace vorla::shell

// GTK, fontconfig and WebKit keep allocations for the life of the process, which the leak
// checker would report: run once more with it off.
int main(int argc, char** argv) {
  if (!std::getenv("VORLA_GUI_TEST_CHILD")) {
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    setenv("VORLA_GUI_TEST_CHILD", "1", 1);
    execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
