/*
 * Answers operating-system questions for the client: the monitor count through GDK on the main
 * thread, the executable behind the focused window through one shared X connection, the per-user
 * XDG folders, and the locale as a BCP-47 tag. foreground_process_path holds g_xcb_mutex while it
 * reads _NET_ACTIVE_WINDOW from the first screen's root and asks the X-Resource extension for the
 * window's client pid. It reads _NET_WM_PID only when the server gave no answer and lets
 * focused_pid choose. The /proc lookup runs after the lock is released.
 */
#include "platform/system/system.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/runtime/main_thread.hpp"

namespace vorla::system {
namespace {

// A variable counts only when it holds an absolute path; otherwise HOME, then GLib's home
// directory, is joined with the fallback, e.g. unset XDG_DATA_HOME and HOME=/home/u give
// /home/u/.local/share.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = g_get_home_dir();
  return std::filesystem::path(home) / fallback;
}

// One connection for every query; reopened after an error.
std::mutex g_xcb_mutex;
xcb_connection_t* g_xcb = nullptr;

// The caller must hold g_xcb_mutex. A connection in error is dropped and a new one opened; if that
// also fails the result is null and the next call tries again.
xcb_connection_t* connection_locked() {
  if (g_xcb && xcb_connection_has_error(g_xcb)) {
    xcb_disconnect(g_xcb);
    g_xcb = nullptr;
  }
  if (!g_xcb) {
    g_xcb = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_xcb)) {
      xcb_disconnect(g_xcb);
      g_xcb = nullptr;
    }
  }
  return g_xcb;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // only_if_exists is 1, so a name the server does not know yet is not created and yields
  // XCB_ATOM_NONE.
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

std::optional<uint32_t> cardinal_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
  // Only a single 32-bit item is read; another type or format, or a value shorter than four bytes,
  // yields none.
  if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

ServerClientRecord server_record(xcb_connection_t* c, xcb_window_t window) {
  // answered stays false when the server lacks X-Resource or the query fails; once a reply arrives
  // it is true even if no pid entry is found.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
  if (!ext || !ext->present) return {};
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto cookie = xcb_res_query_client_ids(c, 1, &spec);
  std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&free)> reply(
      xcb_res_query_client_ids_reply(c, cookie, nullptr), &free);
  if (!reply) return {};
  ServerClientRecord record{true, std::nullopt};
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1)
      record.pid = *xcb_res_client_id_value_value(it.data);
  }
  return record;
}

}  // namespace

std::optional<int> monitor_count() {
  return runtime::main_invoke([]() -> std::optional<int> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    return gdk_display_get_n_monitors(display);
  });
}

std::optional<std::string> foreground_process_path() {
  std::optional<uint32_t> pid;
  {
    std::lock_guard lock(g_xcb_mutex);
    xcb_connection_t* c = connection_locked();
    if (!c) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return std::nullopt;
    xcb_window_t root = screens.data->root;
    auto active = cardinal_property(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
    auto server = server_record(c, *active);
    // _NET_WM_PID is queried only when the server could not be asked, because focused_pid ignores
    // it otherwise.
    auto claimed = server.answered ? std::nullopt
                                   : cardinal_property(c, *active, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    pid = focused_pid(server, claimed);
  }
  if (!pid) return std::nullopt;
  std::error_code ec;
  // Any error reading the link, such as a process that has already exited, gives none.
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return lossy_utf8(exe.native());
}

std::optional<uint32_t> focused_pid(const ServerClientRecord& server, std::optional<uint32_t> net_wm_pid) {
  // A pid of 0 is treated the same as no pid.
  auto usable = [](std::optional<uint32_t> pid) { return pid && *pid != 0 ? pid : std::nullopt; };
  // A client the server knows no local process of may name any process as its own.
  if (server.answered) return usable(server.pid);
  return usable(net_wm_pid);
}

std::filesystem::path data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / APP_IDENTIFIER; }
std::filesystem::path log_dir() { return data_dir() / "logs"; }
std::filesystem::path store_file() { return data_dir() / "config.json"; }

std::optional<std::string> bcp47_from_posix(std::string_view locale) {
  // Encoding and modifier suffixes are cut first: "sr_RS@latin" becomes "sr_RS", then "sr-RS".
  auto cut = locale.find_first_of(".@");
  locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag;
  for (char c : locale) {
    if (c == '_' || c == '-') {
      tag += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      tag += c;
    } else {
      return std::nullopt;
    }
  }
  // A leading or trailing separator, as in "_US", is refused.
  if (tag.front() == '-' || tag.back() == '-') return std::nullopt;
  return tag;
}

std::optional<std::string> os_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even when it converts to none; later variables are not
    // consulted.
    if (value && *value) return bcp47_from_posix(value);
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace vorla::system
