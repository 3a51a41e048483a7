#pragma once
// The window shell: windows by label, events between the native side and the pages, the
// command path from the pages, run events and the plugins (dialogs, clipboard, store, opener,
// OS information). Two backends implement it: gtk/ (GTK 3 + WebKitGTK) and fake/ (headless).
//
// Every method may be called from any thread unless it says otherwise. Handlers and listeners
// are called on the main thread (the fake backend calls them on the thread that triggers them).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace vorla::shell {

using Value = nlohmann::json;

inline constexpr std::string_view LOG_TARGET = "vorla_contest_engine_lib::shell";

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A window to create. Defaults are those of a plain system window; the client's windows set
// what they need (hidden, undecorated, ...).
struct WindowOptions {
  std::string label;
  std::string route = "/";             // path inside the embedded interface
  std::string title;
  std::optional<Size> inner_size;      // logical pixels
  std::optional<Size> min_inner_size;
  bool centered = false;
  bool visible = true;                 // false: hidden until shown
  bool decorations = true;
  bool shadow = true;                  // of an undecorated window (no effect on X11)
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool maximized = false;
  bool always_on_top = false;
  bool fullscreen = false;             // borderless, on the window's current monitor
  bool content_protected = false;      // excluded from screen capture where the platform can
};

struct WindowState {
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool always_on_top = false;
};

struct WindowEvent {
  enum class Kind : uint8_t { CloseRequested, FocusChanged, Destroyed };
  WindowEvent(Kind k, std::string l, bool f = false) : kind(k), label(std::move(l)), focused(f) {}
  Kind kind;
  std::string label;
  bool focused = false;  // FocusChanged: gained (true) or lost

  // CloseRequested only: refuse the close being handled.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

struct RunEvent {
  enum class Kind : uint8_t { Ready, ExitRequested, Resumed, Exit };
  explicit RunEvent(Kind k, std::optional<int> c = std::nullopt) : kind(k), code(c) {}
  Kind kind;
  // ExitRequested: the code asked for; none when the last window has closed.
  std::optional<int> code;

  // ExitRequested only.
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  bool exit_prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;
using RunEventHandler = std::function<void(RunEvent&)>;
// A page emitted `event`: the label of the emitting window and the payload.
using EventListener = std::function<void(const std::string& label, const Value& payload)>;
using ListenerId = uint64_t;

// The outcome of a command: ok with its value, or refused/failed with the error value the page
// receives (a command error object, or a plain text for the shell's own refusals).
struct CommandReply {
  bool ok = true;
  Value value;
  // The value already written as JSON text (command results, written in their own key order);
  // when present it is sent as it stands and `value` is unused.
  std::optional<std::string> json;
  static CommandReply success(Value v) { return {true, std::move(v), std::nullopt}; }
  static CommandReply failure(Value error) { return {false, std::move(error), std::nullopt}; }
  static CommandReply written(bool ok, std::string json) { return {ok, Value(), std::move(json)}; }
};
// Called exactly once per call, from any thread.
using Reply = std::function<void(CommandReply)>;
// The window `label` (the native label of the sending web view) may call `command`.
using PermissionChecker = std::function<bool(std::string_view label, std::string_view command)>;
// Runs a permitted command and replies once.
using CommandDispatcher =
    std::function<void(const std::string& label, const std::string& command, Value args, Reply reply)>;
// A second start of the program: its arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
// Called once on the main thread when the loop is ready, before any window exists.
using SetupHook = std::function<void()>;

struct MessageDialog {
  enum class Kind : uint8_t { Info, Warning, Error };
  std::optional<std::string> parent;   // window label
  std::string title;
  std::string message;
  Kind kind = Kind::Info;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // two buttons when set
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched exactly, as the commands check them
};
// The texts come from the page, in the interface's language; empty ones keep the defaults.
struct FileDialog {
  std::optional<std::string> parent;   // the window that receives the chosen files
  std::vector<FileFilter> filters;
  bool multiple = false;
  std::string title;
  std::string accept_label;
  std::string cancel_label;
};

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

struct OsInfo {
  std::optional<std::string> locale;   // BCP-47, e.g. "ko-KR"
  std::string platform = "linux";
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- windows ---
  // Fails with WindowShell when the label is in use or the window cannot be built; no window
  // is left behind then.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  // Labels of every open window, in creation order.
  virtual std::vector<std::string> window_labels() const = 0;
  // On the main thread carried out at once; from another thread queued to the loop.
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  // Always queued; raises no close request; the window then reports Destroyed.
  virtual Result<void> destroy(std::string_view label) = 0;
  virtual Result<WindowState> window_state(std::string_view label) const = 0;

  // --- events to the pages ---
  // The payload is serialised on the calling thread; delivery happens on the main thread, to
  // the named window only / to every window. A missing window is ignored.
  virtual void emit_to(std::string_view label, std::string_view event, const Value& payload) = 0;
  virtual void emit_all(std::string_view event, const Value& payload) = 0;
  // The same with the payload already written as JSON text (records, in their own key order).
  virtual void emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_json_all(std::string_view event, std::string_view payload_json) = 0;
  // Calls `done` once every event emitted before this call has been handed to the pages, or
  // gathered for a page still running earlier ones (on the main thread, after them): lets an
  // emitter bound what it has queued there.
  virtual void after_deliveries(std::function<void()> done) { done(); }

  // --- events from the pages ---
  virtual ListenerId listen(std::string event, EventListener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // --- hooks (set before run) ---
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;
  virtual void set_command_handler(PermissionChecker checker, CommandDispatcher dispatcher) = 0;

  // --- application ---
  // Asks the loop to exit with `code`: raises ExitRequested, which the handler may prevent.
  virtual void request_exit(int code) = 0;
  // Replaces the process image with a fresh start of the program; cannot be prevented.
  virtual void restart() = 0;
  // Ends the process at once, without an exit request.
  virtual void exit_now(int code) = 0;

  // --- plugins ---
  // Answered synchronously: true for the first (ok) button, false for the second or a
  // dismissed dialog. Runs a nested loop on the main thread.
  virtual bool message_dialog(const MessageDialog& dialog) = 0;
  // The chosen files (granted to the parent window for convertFileSrc), or none when cancelled.
  virtual std::optional<std::vector<std::string>> open_file_dialog(const FileDialog& dialog) = 0;
  virtual Result<void> clipboard_set_text(std::string text) = 0;
  // Empties the clipboard and, on X11, the primary selection.
  virtual Result<void> clipboard_clear() = 0;
  // http, https, mailto and tel addresses only, with the system's default handler.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Opens the folder that holds a local file with the system's file manager.
  virtual Result<void> reveal_in_folder(const std::string& path) = 0;
  // The page of window `label` was handed this exact path by the native file dialog or a drop.
  virtual bool file_granted(std::string_view /*label*/, const std::string& /*path*/) const { return false; }
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  virtual OsInfo os_info() const = 0;
};

// The window shell error for a failed operation.
error::AppError shell_error(std::string text);

}  // namespace vorla::shell
