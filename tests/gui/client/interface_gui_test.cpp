// The built interface inside the real GTK/WebKit shell: the login page loads from app://,
// renders, shows its window and calls the native side through the real bridge.

#include <glib.h>
#include <pango/pangocairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/permissions.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/gtk/fonts.hpp"
#include "platform/shell/gtk/gtk_shell.hpp"
#include "services/window/config.hpp"
#include "support/gui_loop.hpp"

namespace vorla::shell {
// The packed asset bundle. Both tests look in it first and skip when it does not hold what they
// need.
const AssetBundle& ui_assets();
}

namespace vorla::shell {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using test::shell_output;

// Korean text of the native dialogs is drawn with the bundled face, whatever fonts the machine has.
TEST(InterfaceGui, NativeDialogTextFindsEveryGlyphInTheBundledFont) {
  // Without the bundled native font there is nothing to check.
  if (!find_asset(ui_assets(), NATIVE_FONT_ASSET)) GTEST_SKIP() << "the interface was not built before configuring";
  // Exactly one face is expected to come out of the bundle.
  EXPECT_EQ(register_bundled_fonts(ui_assets()), 1u);
  // The font map, context and layout are created only after the registration above, so the layout
  // is built on the font set as it stands then.
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("Sans 10");
  pango_layout_set_font_description(layout, font);
  // Each string, the three Korean ones and a Latin one, must lay out with zero unknown glyphs, so
  // every character resolves to a face.
  for (const char* text : {"연결 오류", "연결 실패", "서버와의 연결이 끊어졌습니다.", "Connection Error"}) {
    pango_layout_set_text(layout, text, -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << text;
  }
  // The description and the three GObjects created above are released here.
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);
}

TEST(InterfaceGui, LoginPageRendersShowsItsWindowAndCallsTheNativeSide) {
  // The main thread is set up before GTK is started.
  runtime::main_thread_init();
  int argc = 0;
  char** argv = nullptr;
  // With no DISPLAY, or when GTK cannot start on it, the test is skipped rather than failed.
  if (!std::getenv("DISPLAY") || !init_gtk(&argc, &argv)) GTEST_SKIP() << "no display: run inside scripts/with-session.sh";
  // Without ui/dist at configure time the build packs the shell's own test pages instead.
  if (find_asset(ui_assets(), "/app.js")) GTEST_SKIP() << "the interface was not built before configuring";

  GtkShellConfig config;
  config.assets = ui_assets();
  GtkShell shell(config);

  // The reply handler may run off the test's thread, so `calls` is appended to and searched only
  // under `m`.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> calls;  // window label, command
  shell.set_operation_checker(app::operation_permitted);
  // The first callback decides per window label and command whether a call is allowed. The second
  // serves the permitted calls.
  shell.set_command_handler(
      [](std::string_view label, std::string_view command) { return app::permitted(label, command); },
      [&](const std::string& label, const std::string& command, Value, Reply reply) {
        {
          std::lock_guard lock(m);
          calls.emplace_back(label, command);
        }
        // Canned replies, all successful: a fixed timestamp string for get_time, an empty list for
        // fetch_contest_list, and null for anything else.
        if (command == "get_time") return reply(CommandReply::written(true, R"("2026-12-14T10:00:00Z")"));
        if (command == "fetch_contest_list") return reply(CommandReply::written(true, "[]"));
        reply(CommandReply::written(true, "null"));
      });
  // Only calls made from the "login" window count.
  auto called = [&](const std::string& command) {
    std::lock_guard lock(m);
    for (const auto& [label, name] : calls)
      if (label == "login" && name == command) return true;
    return false;
  };

  auto options = services::window::login_window_options();
  // The options' sizes are rounded to whole pixels, e.g. 359.6 becomes 360. The window starts
  // hidden, so it can only become visible through the page itself.
  ASSERT_TRUE(shell.create_window(WindowOptions{.label = options.label,
                                                .route = options.route,
                                                .title = options.title,
                                                .inner_size = Size{static_cast<int>(std::lround(options.width)),
                                                                   static_cast<int>(std::lround(options.height))},
                                                .visible = false}));
  // The steps are checked in order: first the page's two bridge calls, then its showing of the
  // window, then its rendering.
  EXPECT_TRUE(pump_until([&] { return called("get_time") && called("fetch_contest_list"); }))
      << "the page never asked for the server time and the contests";
  EXPECT_TRUE(pump_until([&] {
    auto state = shell.window_state("login");
    return state && state->visible;
  })) << "the page never showed its window";
  EXPECT_TRUE(pump_until([&] {
    // The && yields the bridge's window label only when #root has children, and false otherwise,
    // so the comparison with "login" checks both at once.
    auto r = shell.evaluate("login", "document.getElementById('root').childElementCount > 0 && window.__VORLA__.window.label");
    return r && *r == "login";
  }));

  (void)shell.destroy("login");
  // Destruction runs on the main loop, so the loop is pumped for up to 30s until no window is
  // left. The result is not checked.
  pump_until([&] { return shell.window_labels().empty(); }, 30s);
}

}  // namespace
}  // namespace vorla::shell
