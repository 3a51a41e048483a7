// The baseline of the shell benchmarks: a bare GTK window with a WebKit view and no shell around
// it. Prints "shown" and "loaded" as they happen, then stays open until it is closed or killed.
//   shell_bare_window                     a one-line page, shown at once
//   shell_bare_window DIR ROUTE [ANSWERS] the bundle in DIR (index.html for any unknown path)
//                                         served under app://localhost and opened at ROUTE, as
//                                         the client does: with a stand-in bridge that answers
//                                         commands from ANSWERS (a JSON object by command name;
//                                         "get_time" and the every-second "update_time" event
//                                         are the clock's), the client's window size
//                                         for the route, and the window shown when the page asks
//                                         for it after its first render
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/shell/gtk/gl_probe.hpp"

namespace {

std::string bundle_dir;
GtkWidget* window = nullptr;

// The least of the native bridge the pages need: commands answered from a table, no event but
// the clock's, the window shown on request, nothing stored.
constexpr const char* STAND_IN_BRIDGE = R"JS(
(function () {
  var answers = __ANSWERS__;
  var done = function (v) { return Promise.resolve(v); };
  var none = function () { return function () {}; };
  var win = {
    label: __LABEL__,
    show: function () { window.webkit.messageHandlers.bare.postMessage("show"); return done(); },
    setTitle: done, setSize: done, center: done, setFocus: done, minimize: done, toggleMaximize: done,
    close: done, startDragging: done, setTheme: done,
    theme: function () { return done(null); },
    innerSize: function () { return done({ width: window.innerWidth, height: window.innerHeight }); },
    scaleFactor: function () { return done(window.devicePixelRatio || 1); },
    onCloseRequested: none, onDragDropEvent: none, onFocusChanged: none, onThemeChanged: none
  };
  var bridge = {
    invoke: function (cmd) {
      if (cmd === "get_time") return done(new Date().toISOString());
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) return done(JSON.parse(JSON.stringify(answers[cmd])));
      return Promise.reject("Command " + cmd + " not allowed by ACL");
    },
    // The clock's event comes every second, as the client sends it: the page's clock ticks
    // (and paints) here too.
    listen: function (event, cb) {
      if (event !== "update_time") return function () {};
      var timer = setInterval(function () { cb(new Date().toISOString()); }, 1000);
      return function () { clearInterval(timer); };
    },
    emit: function () { return done(); },
    window: win,
    convertFileSrc: function (p) { return "app://localhost/__file" + p; },
    dialog: { open: function () { return done(null); }, message: done },
    clipboard: { writeText: done, readText: function () { return done(null); } },
    store: { get: function () { return done(null); }, set: done, "delete": done, save: done },
    opener: { openUrl: done, revealItemInDir: done },
    os: { locale: function () { return done("en-US"); }, platform: function () { return done("linux"); } }
  };
  Object.defineProperty(window, "__VORLA__", { value: bridge, configurable: false, writable: false });
})();
)JS";

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

// The client's window for a label: its size, and whether it opens maximized.
struct Size {
  int width, height;
  bool maximized;
};
Size window_size(const std::string& label) {
  if (label == "exam") return {1280, 800, true};
  if (label == "setup") return {600, 540, false};
  if (label.rfind("popup", 0) == 0) return {320, 200, false};
  return {360, 440, false};
}

// The window label the page sees: the route's first segment.
std::string label_of(const std::string& route) {
  auto start = route.find_first_not_of('/');
  if (start == std::string::npos) return "login";
  auto end = route.find_first_of("/?", start);
  return route.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

const char* type_of(const std::string& path) {
  auto ends = [&](const char* s) { return g_str_has_suffix(path.c_str(), s); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.find("..") != std::string::npos) path = "/";
  std::string file = bundle_dir + path;
  if (path == "/" || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) file = bundle_dir + "/index.html";
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &data, &length, nullptr)) {
    GError* error = g_error_new_literal(g_quark_from_static_string("bare"), 404, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_of(file));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) return 1;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bool bundle = argc >= 3;
  // The size of the client's window for the route: the memory of a page follows its size.
  Size size = window_size(bundle ? label_of(argv[2]) : "login");
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
  if (size.maximized) gtk_window_maximize(GTK_WINDOW(window));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bundle) {
    bundle_dir = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    gchar* answers = nullptr;
    if (argc >= 4 && !g_file_get_contents(argv[3], &answers, nullptr, nullptr)) {
      std::fprintf(stderr, "shell_bare_window: cannot read %s\n", argv[3]);
      return 1;
    }
    gchar* label = g_strescape(label_of(argv[2]).c_str(), nullptr);
    std::string script = replaced(replaced(STAND_IN_BRIDGE, "__ANSWERS__", answers ? answers : "{}"), "__LABEL__",
                                  std::string("\"") + label + "\"");
    g_free(label);
    g_free(answers);
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    g_signal_connect(content, "script-message-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                       gtk_widget_show(window);
                     }),
                     nullptr);
  }
  // Painted as the client paints: without acceleration on a software GL driver.
  WebKitSettings* settings = webkit_settings_new();
  if (vorla::shell::is_software_gl_driver(vorla::shell::egl_driver_name()))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("shown\n");
                     std::fflush(stdout);
                     return FALSE;
                   }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::printf("loaded\n");
                     std::fflush(stdout);
                   }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (bundle) {
    std::string route = argv[2];
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("app://localhost" + route).c_str());
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style=\"background:#00c000\"><p>login</p></body></html>",
                              "about:blank");
    gtk_widget_show(window);
  }
  gtk_main();
  return 0;
}
