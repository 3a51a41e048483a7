#pragma once
// The window shell on GTK 3 and WebKitGTK (X11). Create it on the main thread after
// gtk_init; run() hands the main thread to the GLib loop until the application exits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/core.hpp"

namespace vorla::shell {

// Whether this build may be driven by WebDriver (development and test builds only).
#ifndef VORLA_AUTOMATION
#error "VORLA_AUTOMATION comes from the build (platform/shell/CMakeLists.txt)"
#endif
inline constexpr bool AUTOMATION_BUILD = VORLA_AUTOMATION;

struct GtkShellConfig {
  AssetBundle assets;
  std::vector<std::string> argv;   // for restart
  bool developer_tools = false;
  // WebDriver drives the windows: automation is allowed on the web context, a started session
  // is answered with our newest window, and every window's view is controllable. Ignored
  // unless AUTOMATION_BUILD.
  bool automation = false;
  // When the process started: until the first window is shown, the steps on the way to it are
  // logged at debug level with the milliseconds since then.
  std::optional<std::chrono::steady_clock::time_point> started;
};

// Chooses GDK's X11 backend and initialises GTK. False when there is no display.
bool init_gtk(int* argc, char*** argv);

class GtkShell : public ShellCore {
 public:
  explicit GtkShell(GtkShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the loop: Ready, then `setup` from the loop's first idle turn, until the
  // application exits. Returns the exit code.
  int run(SetupHook setup);
  // Raises Resumed (from the resume watch, or a test).
  void notify_resumed();
  // Hands a second start's arguments to the second-instance handler (main thread).
  void notify_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  // --- Shell ---
  Result<void> create_window(const WindowOptions& options) override;
  bool window_exists(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<WindowState> window_state(std::string_view label) const override;
  void request_exit(int code) override;
  void after_deliveries(std::function<void()> done) override;
  void restart() override;
  void exit_now(int code) override;
  bool message_dialog(const MessageDialog& dialog) override;
  std::optional<std::vector<std::string>> open_file_dialog(const FileDialog& dialog) override;
  Result<void> clipboard_set_text(std::string text) override;
  Result<void> clipboard_clear() override;
  std::optional<std::string> clipboard_text() override;
  Result<void> open_url(std::string_view url) override;
  Result<void> reveal_in_folder(const std::string& path) override;
  Result<std::vector<Monitor>> monitors() const override;
  OsInfo os_info() const override;

  // --- for tests and tools (main thread) ---
  // The X11 window id of a window.
  std::optional<unsigned long> x11_window(std::string_view label) const;
  // Runs `script` in the page and returns its value as JSON (waits, keeping the loop running).
  Result<Value> evaluate(std::string_view label, std::string_view script);
  // ARGB32 pixels of the visible page.
  struct Snapshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
  };
  Result<Snapshot> snapshot(std::string_view label);
  // True once the page of `label` finished loading.
  bool page_loaded(std::string_view label) const;

  struct Impl;

 protected:
  void deliver(std::optional<std::string> label, std::string envelope) override;
  CommandReply window_op(const std::string& label, const std::string& op, const Value& args) override;

 private:
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
};

}  // namespace vorla::shell
