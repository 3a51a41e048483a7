#include "platform/shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <fmt/format.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/shell/gtk/gl_probe.hpp"
#include "platform/system/system.hpp"

#if VORLA_AUTOMATION && VORLA_RELEASE_CHECKS
#error "a release build cannot be driven by WebDriver: configure it with VORLA_AUTOMATION=OFF"
#endif

namespace vorla::shell {

using runtime::main_invoke;
using runtime::main_post;
using runtime::on_main_thread;

bool init_gtk(int* argc, char*** argv) {
  // Focus, always-on-top and the focused-program query all assume X11.
  gdk_set_allowed_backends("x11");
  return gtk_init_check(argc, argv);
}

namespace {

constexpr const char* HANDLER_NAME = "vorla";
// The name an automation session reports as its browser.
constexpr const char* AUTOMATION_NAME = "vorla-contest-engine";

// Milliseconds from `since` to now, for the debug records of start-up and of a window's way to the screen.
long long ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Ends each event in the text a page is handed its events in.
constexpr char EVENT_END = '\x01';

struct Win {
  GtkShell* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool loaded = false;
  bool destroying = false;
  std::optional<std::string> theme;  // set by the page; none follows the system
  bool dragging = false;             // a file drag is over the page
  bool dropping = false;             // its data has been asked for
  std::string secret;                // what the top frame's bridge sends with every message
  CrashReloads reloads;              // whether a crashed page is loaded again
  bool crashed = false;              // its web process ended; a new one comes with the reload
  bool mapped = false;               // shown on the screen once
  // Events for the page, as JSON texts each ended by EVENT_END. While one call with events is
  // being run in the page, the next ones gather here and go in one call: a script per event costs
  // the page memory that its engine may keep until a full collection, which a flood of thousands
  // of events a second can put off for as long as it lasts.
  std::string undelivered;
  int delivering = 0;           // calls with events handed to the page and not yet run
  unsigned delivery_epoch = 0;  // moves on when the page's process ends: older calls count no more
  // What a call's completion finds its window by; gone with the window.
  std::shared_ptr<Win*> delivery_token = std::make_shared<Win*>(this);
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

  long long ms_since_created() const { return ms_since(created); }
};

// A drag of files from outside the page: one offering a URI list whose source is not a web
// view (WebKit keeps its own in-page drags).
bool file_drag(GdkDragContext* context) {
  GtkWidget* source = gtk_drag_get_source_widget(context);
  if (source && WEBKIT_IS_WEB_VIEW(source)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

std::string drag_envelope(const char* kind, const std::vector<std::string>& paths, int x, int y) {
  return Value{{"type", "drag-drop"}, {"kind", kind}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump(
      -1, ' ', false, Value::error_handler_t::replace);
}

std::string reply_text(const CommandReply& r) {
  std::string body = r.json ? *r.json : json::write_value(r.value);
  return (r.ok ? std::string(R"({"ok":true,"value":)") : std::string(R"({"ok":false,"error":)")) + body + "}";
}

std::string system_theme() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

}  // namespace

struct GtkShell::Impl;
namespace {
GtkShell::Impl* g_current_shell = nullptr;
}

struct GtkShell::Impl {
  GtkShell* self;
  GtkShellConfig config;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool automation = false;

  // Main thread only.
  std::map<std::string, std::unique_ptr<Win>> windows;
  // Until the first window is shown: the start-up steps on its way are logged.
  bool first_shown = false;
  // A copy of the labels for queries from any thread, in creation order.
  mutable std::mutex labels_mutex;
  std::vector<std::string> labels;

  Win* find(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() || it->second->destroying ? nullptr : it->second.get();
  }
  Win* find_by_view(WebKitWebView* view) {
    for (auto& [l, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  // Hands the page its gathered events in one call, unless one is still being run (`even_if_running`:
  // anyway, so that what the page gets next, a script or an answer, comes after them). The
  // function's text never changes, so the page's engine compiles it once; the events come as its
  // argument, and each is read on its own, so one the page cannot read costs only itself.
  static void send_deliveries(Win* w, bool even_if_running) {
    if (w->undelivered.empty() || (w->delivering > 0 && !even_if_running)) return;
    static constexpr const char* BODY =
        "var v=window.__VORLA__;if(!v)return;var a=e.split('\\x01');a.pop();"
        "for(var i=0;i<a.length;i++){var m;try{m=JSON.parse(a[i])}catch(x){console.error('an event that is not "
        "JSON was dropped');continue}try{v.__deliver(m)}catch(x){console.error(x)}}";
    // The text is written once, where the argument takes it over.
    const std::size_t size = w->undelivered.size();
    auto* list = static_cast<char*>(g_malloc(size + 1));
    std::memcpy(list, w->undelivered.data(), size);
    list[size] = '\0';
    w->undelivered = std::string();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "e", g_variant_new_take_string(list));
    // Held here: the call does not take over a floating reference, which would leave every list.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&arguments));
    ++w->delivering;
    struct Call {
      std::weak_ptr<Win*> win;
      unsigned epoch;
    };
    webkit_web_view_call_async_javascript_function(
        w->view, BODY, -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error))
            g_object_unref(value);
          if (error) g_error_free(error);
          auto token = call->win.lock();
          Win* win = token ? *token : nullptr;
          if (!win || win->destroying || call->epoch != win->delivery_epoch) return;
          if (win->delivering > 0) --win->delivering;
          send_deliveries(win, false);
        },
        new Call{w->delivery_token, w->delivery_epoch});
    g_variant_unref(args);
  }

  // A start-up step on the way to the first window, with the milliseconds since the start.
  void startup_step(std::string_view what, std::string_view label) {
    if (first_shown || !config.started) return;
    log::debug(LOG_TARGET, "start-up: {} {} at {} ms", what, label, ms_since(*config.started));
  }

  // --- scheme ---
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_request(request);
  }

  void finish_error(WebKitURISchemeRequest* request, int code, const char* text) {
    GError* error = g_error_new_literal(g_quark_from_static_string("vorla-shell"), code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, std::string_view type,
               std::string_view policy = CONTENT_SECURITY_POLICY) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers set, WebKit reads the type from them rather than from the response.
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  void serve_request(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    auto route = route_app_request(config.assets, uri, path, [&](const std::string& file) {
      Win* w = find_by_view(webkit_uri_scheme_request_get_web_view(request));
      return w && self->file_grants().allowed(w->label, file);
    });
    if (route.kind == AppRoute::Kind::forbidden) return finish_error(request, 403, "forbidden");
    if (route.kind == AppRoute::Kind::not_found) return finish_error(request, 404, "not found");
    if (route.kind == AppRoute::Kind::file) {
      GFile* f = g_file_new_for_path(route.file.c_str());
      GError* error = nullptr;
      GFileInputStream* in = g_file_read(f, nullptr, &error);
      g_object_unref(f);
      if (!in) {
        g_error_free(error);
        return finish_error(request, 404, "not found");
      }
      respond(request, G_INPUT_STREAM(in), -1, route.type, granted_file_policy(route.type));
      g_object_unref(in);
      return;
    }
    // Inflated piece by piece as WebKit reads it: the main loop never stops for a whole file,
    // and no inflated copy is held (a damaged stream fails the read, as a short one would).
    const Asset* asset = route.asset;
    GInputStream* packed = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->compressed_size), nullptr);
    GZlibDecompressor* zlib = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
    GInputStream* stream = g_converter_input_stream_new(packed, G_CONVERTER(zlib));
    g_object_unref(zlib);
    g_object_unref(packed);
    respond(request, stream, static_cast<gint64>(asset->size), route.type);
    g_object_unref(stream);
  }

  // --- signals ---
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->impl_->close_sequence(w->label);
    return TRUE;  // we destroy the window ourselves when the close goes ahead
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    bool focused = event->in != 0;
    w->shell->deliver(w->label, Value{{"type", "focus"}, {"focused", focused}}.dump());
    WindowEvent e{WindowEvent::Kind::FocusChanged, w->label, focused};
    w->shell->raise_window_event(std::move(e));
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->impl_->window_gone(w->label);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !navigation_allowed(uri)) {
        log::warn(LOG_TARGET, "navigation away from the application refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // What the view cannot show would become a download: refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      log::warn(LOG_TARGET, "response the page cannot show refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->crashed = false;
      w->shell->impl_->startup_step("page committed in window", w->label);
      log::debug(LOG_TARGET, "page of window {} committed, {} ms after the window was created", w->label,
                 w->ms_since_created());
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->shell->impl_->startup_step("page loaded in window", w->label);
    w->loaded = true;
    log::debug(LOG_TARGET, "page of window {} loaded, {} ms after the window was created", w->label,
               w->ms_since_created());
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!file_drag(context)) return FALSE;
    if (!w->dragging) {
      w->dragging = true;
      w->shell->deliver(w->label, drag_envelope("enter", {}, x, y));
    }
    w->shell->deliver(w->label, drag_envelope("over", {}, x, y));
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!w->dragging || !file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK reports a leave just before a drop: decide once the drop had its chance.
    GtkShell* shell = w->shell;
    std::string label = w->label;
    main_post([shell, label] {
      Win* win = shell->impl_->find(label);
      if (!win || win->dropping || !win->dragging) return;
      win->dragging = false;
      shell->deliver(label, drag_envelope("leave", {}, 0, 0));
    });
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!file_drag(context)) return FALSE;
    w->dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!w->dropping) return;
    w->dropping = false;
    w->dragging = false;
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // Dropped files become loadable by this window, as chosen ones do.
    for (const auto& path : paths) w->shell->file_grants().grant(w->label, path);
    w->shell->deliver(w->label, drag_envelope("drop", paths, x, y));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->impl_->startup_step("first window shown:", w->label);
    w->shell->impl_->first_shown = true;
    w->mapped = true;
    log::debug(LOG_TARGET, "window {} shown, {} ms after it was created", w->label, w->ms_since_created());
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->crashed = true;
    // The reloaded page reads its state again; what was on its way to the dead one, and what
    // that one still reports, no longer counts.
    w->delivering = 0;
    ++w->delivery_epoch;
    w->undelivered = std::string();
    log::error(LOG_TARGET, "web process of window {} ended (reason {})", w->label, static_cast<int>(reason));
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->destroying) return;
    // The candidate cannot reload a dead page, so the window does it: the page comes back
    // as after a start, reading its state from the native side again.
    if (!w->reloads.allow(CrashReloads::Clock::now())) {
      log::error(LOG_TARGET, "window {} left without its page after repeated crashes", w->label);
      return;
    }
    GtkShell* shell = w->shell;
    main_post([shell, label = w->label] {
      if (Win* win = shell->impl_->find(label)) {
        log::warn(LOG_TARGET, "reloading the page of window {}", label);
        webkit_web_view_reload(win->view);
      }
    });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Win*>(data);
    const char* uri = webkit_web_view_get_uri(w->view);
    // Only our own pages talk to the native side.
    if (!uri || !is_app_address(uri)) {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
      return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    // Our own reader: the depth limit and the rules for repeated keys apply to command arguments.
    auto parsed = text ? json::parse(text) : json::ReadResult<Value>(Value());
    Value message = parsed ? std::move(*parsed) : Value();
    g_free(text);
    // Only the top frame's bridge knows the secret: a frame inside the page is refused.
    if (!take_bridge_secret(message, w->secret)) {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
      return TRUE;
    }
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    GtkShell* shell = w->shell;
    std::string label = w->label;
    // Its name only: arguments never reach the log.
    std::string name;
    // A window on its way to the screen: what its page asks for, and when, is its way there.
    std::optional<std::chrono::steady_clock::time_point> unshown;
    if (!w->mapped) unshown = w->created;
    if (!shell->impl_->first_shown || unshown) {
      for (const char* key : {"cmd", "op", "event"})
        if (auto it = message.find(key); it != message.end() && it->is_string()) name = it->get<std::string>();
      shell->impl_->startup_step(fmt::format("page message {} from window", name), label);
      if (unshown) log::debug(LOG_TARGET, "page message {} from window {}, {} ms after it was created", name, label,
                              w->ms_since_created());
    }
    // Outside the signal: a dialog or a nested loop must not run inside WebKit's callback.
    main_post([shell, label, name, unshown, message = std::move(message), js, reply] {
      shell->handle_page_message(label, message, [shell, label, name, unshown, js, reply](CommandReply r) {
        std::string json = reply_text(r);
        main_post([shell, label, name, unshown, js, reply, json = std::move(json)] {
          if (!name.empty()) shell->impl_->startup_step(fmt::format("answer to {} for window", name), label);
          if (unshown)
            log::debug(LOG_TARGET, "answer to {} for window {}, {} ms after it was created", name, label,
                       ms_since(*unshown));
          // Events emitted before the answer reach the page before it.
          if (Win* win = shell->impl_->find(label)) Impl::send_deliveries(win, true);
          JSCValue* v = jsc_value_new_from_json(js, json.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        });
      });
    });
    return TRUE;
  }

  // --- automation (development and test builds) ---
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    log::info(LOG_TARGET, "automation session started");
    // The driver matches a requested browserName against this name.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, AUTOMATION_NAME);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }

  // The driver asks for a browsing context: it gets our newest window, not a new one, since
  // the client alone decides which windows exist. Before the first window there is none.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::vector<std::string> order;
    {
      std::lock_guard lock(impl->labels_mutex);
      order = impl->labels;
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (Win* w = impl->find(*it)) return w->view;
    log::warn(LOG_TARGET, "automation asked for a window before the first one exists");
    return nullptr;
  }

  // Asked once: the driver does not change while the process runs.
  static bool software_gl() {
    static const bool software = [] {
      std::string driver = egl_driver_name();
      bool soft = is_software_gl_driver(driver);
      log::debug(LOG_TARGET, "GL driver {}: {}", driver.empty() ? "unknown" : driver,
                 soft ? "software, web views paint without hardware acceleration" : "kept");
      return soft;
    }();
    return software;
  }

  // --- windows ---
  void window_gone(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    std::unique_ptr<Win> w = std::move(it->second);
    windows.erase(it);
    // Nothing may reach the record after this point.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    {
      std::lock_guard lock(labels_mutex);
      labels.erase(std::remove(labels.begin(), labels.end(), label), labels.end());
    }
    if (w->content) g_object_unref(w->content);
    log::debug(LOG_TARGET, "window {} closed", label);
    self->forget_window(label);
    self->raise_window_event(WindowEvent{WindowEvent::Kind::Destroyed, label});
    if (windows.empty() && !exiting) exit_requested(std::nullopt);
  }

  void destroy_now(const std::string& label) {
    Win* w = find(label);
    if (!w) return;
    w->destroying = true;
    gtk_widget_destroy(w->window);
  }

  void close_sequence(const std::string& label) {
    Win* w = find(label);
    if (!w) return;
    switch (self->begin_close(label, w->options.closable)) {
      case CloseStep::Refused:
        break;
      case CloseStep::AskPage:
        self->deliver(label, R"({"type":"close-requested"})");
        break;
      case CloseStep::Destroy:
        destroy_now(label);
        break;
    }
  }

  void exit_requested(std::optional<int> code) {
    if (exiting) return;
    auto event = self->raise_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
    if (event.exit_prevented()) return;
    exiting = true;
    exit_code = code.value_or(0);
    self->raise_run_event(RunEvent{RunEvent::Kind::Exit, exit_code});
    if (loop) g_main_loop_quit(loop);
  }

  void apply_functions(Win* w) {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return;
    int functions = GDK_FUNC_MOVE;
    if (w->options.resizable) functions |= GDK_FUNC_RESIZE;
    if (w->options.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (w->options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (w->options.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  }

  // The view of the newest window whose page runs: a new window's page joins its web process,
  // so that no process has to start first (seconds on a loaded machine, before a popup at the
  // exam's end can show) and the engine's memory is not paid twice. None: a new process.
  WebKitWebView* related_view() {
    std::lock_guard lock(labels_mutex);
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
      if (Win* other = find(*it); other && other->view && !other->crashed) return other->view;
    return nullptr;
  }

  Result<void> create(const WindowOptions& o) {
    if (windows.contains(o.label))
      return std::unexpected(shell_error("a window with the label `" + o.label + "` already exists"));
    auto w = std::make_unique<Win>();
    w->shell = self;
    w->label = o.label;
    w->options = o;

    w->content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, script);
      webkit_user_script_unref(script);
    };
    w->secret = new_bridge_secret();
    add_script(bridge_script(o.label, w->secret), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    add_script(guard_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    add_script(opener_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, HANDLER_NAME, nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::vorla", G_CALLBACK(on_message), w.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (software_gl()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Developer aid: page console messages on standard output.
    if (std::getenv("VORLA_WEBKIT_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // A related view brings its web context along; WebKit refuses both at once.
    WebKitWebView* related = related_view();
    const char* first = related ? "related-view" : "web-context";
    gpointer first_value = related ? static_cast<gpointer>(related) : static_cast<gpointer>(context);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, first, first_value, "user-content-manager", w->content,
                                           "settings", settings, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_deletable(win, o.closable);
    gtk_window_set_keep_above(win, o.always_on_top);
    if (o.inner_size) {
      gtk_window_set_default_size(win, o.inner_size->width, o.inner_size->height);
      if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), o.inner_size->width, o.inner_size->height);
    }
    if (o.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = o.min_inner_size->width;
      hints.min_height = o.min_inner_size->height;
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, o.resizable);
    if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map), w.get());
    gtk_widget_realize(w->window);
    apply_functions(w.get());
    if (o.maximized) gtk_window_maximize(win);
    if (o.fullscreen) gtk_window_fullscreen(win);
    if (o.content_protected)
      log::warn(LOG_TARGET, "window {} cannot be excluded from screen capture on this platform", o.label);

    Win* raw = w.get();
    windows.emplace(o.label, std::move(w));
    {
      std::lock_guard lock(labels_mutex);
      labels.push_back(o.label);
    }
    webkit_web_view_load_uri(raw->view, page_address(o.route).c_str());
    startup_step("window created:", o.label);
    if (o.visible) gtk_widget_show(raw->window);
    return {};
  }

  void show_now(Win* w) {
    if (!gtk_widget_get_visible(w->window)) {
      startup_step("show asked for window", w->label);
      log::debug(LOG_TARGET, "show asked for window {}, {} ms after it was created", w->label, w->ms_since_created());
    }
    gtk_widget_show(w->window);
    apply_functions(w);
  }

  void focus_now(Win* w) {
    if (!gtk_widget_get_visible(w->window)) show_now(w);
    gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
  }

  WindowState state_of(Win* w) {
    WindowState s;
    GtkWindow* win = GTK_WINDOW(w->window);
    s.visible = gtk_widget_get_visible(w->window);
    s.focused = gtk_window_is_active(win);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    s.maximized = gtk_window_is_maximized(win);
    s.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0 || (w->options.fullscreen && !s.visible);
    s.resizable = gtk_window_get_resizable(win);
    s.minimizable = w->options.minimizable;
    s.maximizable = w->options.maximizable;
    s.closable = w->options.closable;
    s.always_on_top = w->options.always_on_top;
    return s;
  }
};

GtkShell::GtkShell(GtkShellConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->context = webkit_web_context_get_default();
  g_current_shell = impl_.get();
  // A scheme can be registered once per context; later shells (tests) take it over.
  static bool registered = false;
  if (!registered) {
    registered = true;
    webkit_web_context_register_uri_scheme(
        impl_->context, std::string(APP_SCHEME).c_str(),
        [](WebKitURISchemeRequest* request, gpointer) {
          if (g_current_shell) return Impl::serve(request, g_current_shell);
          GError* error = g_error_new_literal(g_quark_from_static_string("vorla-shell"), 503, "no shell");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
        },
        nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
    // No page downloads anything, whatever link or script asks for it.
    g_signal_connect(impl_->context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       log::warn(LOG_TARGET, "download refused");
                       webkit_download_cancel(download);
                     }),
                     nullptr);
  }
  if (impl_->config.automation && AUTOMATION_BUILD) {
    impl_->automation = true;
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(Impl::on_automation_started), impl_.get());
    log::warn(LOG_TARGET, "automation allowed: WebDriver may drive every window");
  }
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  // Pages that follow the system hear when its colour preference changes.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       std::string theme = system_theme();
                       for (auto& [label, w] : impl->windows)
                         if (!w->theme && !w->destroying)
                           impl->self->deliver(label, Value{{"type", "theme"}, {"theme", theme}}.dump());
                     }),
                     impl_.get());
}

GtkShell::~GtkShell() {
  if (g_current_shell == impl_.get()) g_current_shell = nullptr;
  if (impl_->automation) {
    g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
    webkit_web_context_set_automation_allowed(impl_->context, FALSE);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, impl_.get());
  for (auto& [label, w] : impl_->windows) {
    w->destroying = true;
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
    if (w->content) g_object_unref(w->content);
  }
  impl_->windows.clear();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

int GtkShell::run(SetupHook setup) {
  auto* hook = new SetupHook(std::move(setup));
  main_post([this, hook] {
    raise_run_event(RunEvent{RunEvent::Kind::Ready});
    std::unique_ptr<SetupHook> owned(hook);
    if (*owned) (*owned)();
  });
  if (!impl_->exiting) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

void GtkShell::notify_resumed() {
  main_post([this] { raise_run_event(RunEvent{RunEvent::Kind::Resumed}); });
}

void GtkShell::notify_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  raise_second_instance(args, cwd);
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
  return main_invoke([&]() { return impl_->create(options); });
}

bool GtkShell::window_exists(std::string_view label) const {
  std::lock_guard lock(impl_->labels_mutex);
  return std::find(impl_->labels.begin(), impl_->labels.end(), label) != impl_->labels.end();
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels;
}

Result<void> GtkShell::show(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  auto run = [this, l = std::string(label)] {
    if (Win* w = impl_->find(l)) impl_->show_now(w);
  };
  if (on_main_thread())
    run();
  else
    main_post(run);
  return {};
}

Result<void> GtkShell::focus(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  auto run = [this, l = std::string(label)] {
    if (Win* w = impl_->find(l)) impl_->focus_now(w);
  };
  if (on_main_thread())
    run();
  else
    main_post(run);
  return {};
}

Result<void> GtkShell::destroy(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  main_post([this, l = std::string(label)] { impl_->destroy_now(l); });
  return {};
}

Result<WindowState> GtkShell::window_state(std::string_view label) const {
  return main_invoke([&]() -> Result<WindowState> {
    Win* w = impl_->find(label);
    if (!w) return std::unexpected(shell_error("window not found"));
    return impl_->state_of(w);
  });
}

void GtkShell::request_exit(int code) {
  main_post([this, code] { impl_->exit_requested(code); });
}

void GtkShell::restart() {
  log::info(LOG_TARGET, "restarting");
  log::flush();
  std::fflush(nullptr);
  std::vector<char*> argv;
  for (auto& a : impl_->config.argv) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>("vorla-contest-engine"));
  argv.push_back(nullptr);
  // Descriptors are close-on-exec, so the single-instance socket is free for the new image.
  execv("/proc/self/exe", argv.data());
  log::error(LOG_TARGET, "restart failed: {}", std::strerror(errno));
  exit_now(1);
}

void GtkShell::exit_now(int code) {
  log::flush();
  std::fflush(nullptr);
  _exit(code);
}

bool GtkShell::message_dialog(const MessageDialog& d) {
  return main_invoke([&]() {
    GtkWindow* parent = nullptr;
    if (d.parent)
      if (Win* w = impl_->find(*d.parent)) parent = GTK_WINDOW(w->window);
    GtkMessageType type = d.kind == MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                          : d.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    if (d.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label->c_str(), GTK_RESPONSE_REJECT);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter answers with the confirming button (retry), never with the one that quits.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_widget_grab_focus(ok);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
  });
}

std::optional<std::vector<std::string>> GtkShell::open_file_dialog(const FileDialog& d) {
  return main_invoke([&]() -> std::optional<std::vector<std::string>> {
    GtkWindow* parent = nullptr;
    if (d.parent)
      if (Win* w = impl_->find(*d.parent)) parent = GTK_WINDOW(w->window);
    // The page's texts are plain: an underscore in them is a character, not a mnemonic.
    auto plain = [](const std::string& text, const char* fallback) {
      if (text.empty()) return std::string(fallback);
      std::string out;
      for (char c : text) out += c == '_' ? std::string("__") : std::string(1, c);
      return out;
    };
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        d.title.empty() ? "Open" : d.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
        plain(d.accept_label, "_Open").c_str(), plain(d.cancel_label, "_Cancel").c_str());
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), d.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Exactly the extensions the commands accept: "zip" lists neither "ZIP" nor "Zip", which
      // the file answer would refuse.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    std::optional<std::vector<std::string>> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      result.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
      for (GSList* it = files; it; it = it->next) {
        result->emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
    }
    g_object_unref(chooser);
    return result;
  });
}

Result<void> GtkShell::clipboard_set_text(std::string text) {
  main_invoke([&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size())); });
  return {};
}

Result<void> GtkShell::clipboard_clear() {
  // Not awaited: the caller goes on (a removal, the exam's end) while a busy loop catches up,
  // and whatever it posts to the windows afterwards still comes after the clearing.
  auto clear = [] {
    // Both X11 selections: text merely selected somewhere is pasted with the middle button.
    for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY}) {
      GtkClipboard* clipboard = gtk_clipboard_get(selection);
      // Owning an empty text replaces whatever another program put there.
      gtk_clipboard_set_text(clipboard, "", 0);
    }
    // A clipboard manager keeps the empty text when we end.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  };
  if (on_main_thread())
    clear();
  else
    main_post(clear);
  return {};
}

std::optional<std::string> GtkShell::clipboard_text() {
  return main_invoke([]() -> std::optional<std::string> {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
  });
}

Result<void> GtkShell::open_url(std::string_view url) {
  if (!opener_allows(url)) return std::unexpected(shell_error("Not allowed to open url " + std::string(url)));
  return main_invoke([&]() -> Result<void> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "unknown failure";
      if (error) g_error_free(error);
      return std::unexpected(shell_error("cannot open the address: " + text));
    }
    return {};
  });
}

Result<void> GtkShell::reveal_in_folder(const std::string& path) {
  return main_invoke([&]() -> Result<void> {
    // The folder's own address, built by GIO: no shell and no text of the page in a command.
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* folder = g_file_get_parent(file);
    g_object_unref(file);
    if (!folder) return std::unexpected(shell_error("the file has no folder"));
    gchar* uri = g_file_get_uri(folder);
    g_object_unref(folder);
    GError* error = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!ok) {
      std::string text = error ? error->message : "unknown failure";
      if (error) g_error_free(error);
      return std::unexpected(shell_error("cannot open the folder: " + text));
    }
    return {};
  });
}

Result<std::vector<Monitor>> GtkShell::monitors() const {
  return main_invoke([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(shell_error("no display"));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const char* model = gdk_monitor_get_model(m);
      out.push_back(Monitor{model ? model : "", r.x, r.y, r.width, r.height});
    }
    return out;
  });
}

OsInfo GtkShell::os_info() const { return OsInfo{system::os_locale(), "linux"}; }

// Deliveries are posted in order, so this runs after every one posted before it has been handed
// to its page (run, or gathered behind the script that runs).
void GtkShell::after_deliveries(std::function<void()> done) { main_post(std::move(done)); }

void GtkShell::deliver(std::optional<std::string> label, std::string envelope) {
  // The events go to the page as one text argument, which must be UTF-8, each ended by a byte
  // that JSON text never holds raw: a text that holds it, or is not UTF-8, is no JSON the page
  // could read, and could pass for more than one event.
  if (envelope.find(EVENT_END) != std::string::npos ||
      !g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) {
    log::warn(LOG_TARGET, "an event for the pages is not JSON text; dropped");
    return;
  }
  main_post([this, label = std::move(label), envelope = std::move(envelope)] {
    for (auto& [l, w] : impl_->windows) {
      if (w->destroying || (label && *label != l)) continue;
      w->undelivered += envelope;
      w->undelivered += EVENT_END;
      Impl::send_deliveries(w.get(), false);
    }
  });
}

CommandReply GtkShell::window_op(const std::string& label, const std::string& op, const Value& args) {
  // Page messages are handled on the main thread.
  Win* w = impl_->find(label);
  if (!w) return CommandReply::failure("window not found");
  GtkWindow* win = GTK_WINDOW(w->window);
  auto number = [&](const char* key) { return args.is_object() && args.contains(key) && args[key].is_number() ? args[key].get<double>() : 0.0; };
  auto ok = CommandReply::success(nullptr);
  if (op == "show") return impl_->show_now(w), ok;
  if (op == "setFocus") return impl_->focus_now(w), ok;
  if (op == "setTitle") {
    gtk_window_set_title(win, args.is_object() ? args.value("title", "").c_str() : "");
    return ok;
  }
  if (op == "setSize") {
    auto width = window_extent(number("width")), height = window_extent(number("height"));
    if (!width || !height) return CommandReply::failure("invalid size");
    if (!gtk_window_get_resizable(win)) gtk_widget_set_size_request(GTK_WIDGET(w->view), *width, *height);
    gtk_window_resize(win, *width, *height);
    return ok;
  }
  if (op == "center") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(win, &width, &height);
      gtk_window_move(win, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    }
    return ok;
  }
  if (op == "minimize") {
    if (w->options.minimizable) gtk_window_iconify(win);
    return ok;
  }
  if (op == "toggleMaximize") {
    if (!w->options.maximizable) return ok;
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return ok;
  }
  if (op == "close") {
    std::string l = label;
    main_post([this, l] { impl_->close_sequence(l); });
    return ok;
  }
  if (op == "destroy") {
    if (page_destroy_allowed(label, w->options.closable)) (void)destroy(label);
    return ok;
  }
  if (op == "closeListeners") {
    set_page_close_listeners(label, args.is_object() && args.value("active", false));
    return ok;
  }
  if (op == "startDragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return CommandReply::failure("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    return ok;
  }
  if (op == "theme") return CommandReply::success(w->theme ? *w->theme : system_theme());
  if (op == "setTheme") {
    const Value& t = args.is_object() && args.contains("theme") ? args["theme"] : Value();
    if (t.is_string() && (t == "light" || t == "dark"))
      w->theme = t.get<std::string>();
    else
      w->theme.reset();
    deliver(label, Value{{"type", "theme"}, {"theme", w->theme ? *w->theme : system_theme()}}.dump());
    return ok;
  }
  if (op == "innerSize") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
    int scale = gtk_widget_get_scale_factor(w->window);
    return CommandReply::success(Value{{"width", a.width * scale}, {"height", a.height * scale}});
  }
  if (op == "scaleFactor") return CommandReply::success(static_cast<double>(gtk_widget_get_scale_factor(w->window)));
  if (op == "state") {
    auto s = impl_->state_of(w);
    return CommandReply::success(Value{{"visible", s.visible},         {"focused", s.focused},
                                       {"maximized", s.maximized},     {"minimized", s.minimized},
                                       {"fullscreen", s.fullscreen},   {"resizable", s.resizable},
                                       {"minimizable", s.minimizable}, {"maximizable", s.maximizable},
                                       {"closable", s.closable}});
  }
  return CommandReply::failure("unknown window operation " + op);
}

std::optional<unsigned long> GtkShell::x11_window(std::string_view label) const {
  return main_invoke([&]() -> std::optional<unsigned long> {
    Win* w = impl_->find(label);
    if (!w) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::nullopt;
    return gdk_x11_window_get_xid(gdk);
  });
}

bool GtkShell::page_loaded(std::string_view label) const {
  return main_invoke([&]() {
    Win* w = impl_->find(label);
    return w && w->loaded;
  });
}

Result<Value> GtkShell::evaluate(std::string_view label, std::string_view script) {
  struct State {
    bool done = false;
    Result<Value> result = std::unexpected(shell_error("not evaluated"));
  };
  auto state = std::make_shared<State>();
  main_invoke([&] {
    Win* w = impl_->find(label);
    if (!w) {
      state->done = true;
      state->result = std::unexpected(shell_error("window not found"));
      return;
    }
    // After the events already gathered for the page, as before they were gathered.
    Impl::send_deliveries(w, true);
    auto* holder = new std::shared_ptr<State>(state);
    webkit_web_view_evaluate_javascript(
        w->view, std::string(script).c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            (*s)->result = std::unexpected(shell_error(error ? error->message : "evaluation failed"));
            if (error) g_error_free(error);
          } else {
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            // A result that our reader refuses counts as none.
            auto parsed = json ? json::parse(json) : json::ReadResult<Value>(Value());
            (*s)->result = parsed ? std::move(*parsed) : Value();
            g_free(json);
            g_object_unref(value);
          }
          (*s)->done = true;
          runtime::main_wakeup();
        },
        holder);
  });
  runtime::block_until([&] { return main_invoke([&] { return state->done; }); });
  return state->result;
}

Result<GtkShell::Snapshot> GtkShell::snapshot(std::string_view label) {
  struct State {
    bool done = false;
    Result<Snapshot> result = std::unexpected(shell_error("no snapshot"));
  };
  auto state = std::make_shared<State>();
  main_invoke([&] {
    Win* w = impl_->find(label);
    if (!w) {
      state->done = true;
      return;
    }
    auto* holder = new std::shared_ptr<State>(state);
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!surface) {
            (*s)->result = std::unexpected(shell_error(error ? error->message : "snapshot failed"));
            if (error) g_error_free(error);
          } else {
            cairo_surface_flush(surface);
            Snapshot shot;
            shot.width = cairo_image_surface_get_width(surface);
            shot.height = cairo_image_surface_get_height(surface);
            int stride = cairo_image_surface_get_stride(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            if (data && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
                (data && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24)) {
              for (int y = 0; y < shot.height; ++y) {
                auto row = reinterpret_cast<const uint32_t*>(data + y * stride);
                shot.pixels.insert(shot.pixels.end(), row, row + shot.width);
              }
            }
            cairo_surface_destroy(surface);
            (*s)->result = std::move(shot);
          }
          (*s)->done = true;
          runtime::main_wakeup();
        },
        holder);
  });
  runtime::block_until([&] { return main_invoke([&] { return state->done; }); });
  return state->result;
}

}  // namespace vorla::shell
