/*
 * Adapts the window shell to core::WindowPort: each override forwards to the matching shell call
 * and converts payloads and window options where the two sides differ. The port holds the shell
 * only by reference.
 */
#include "app/shell_port.hpp"

#include <cmath>

namespace vorla::app {
namespace {

// Logical sizes are rounded to the nearest integer, with halves away from zero: 799.5 becomes 800.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

class ShellPort : public core::WindowPort {
 public:
  explicit ShellPort(shell::Shell& shell) : shell_(shell) {}

  // The shell's emit reports nothing back here, so this always returns success.
  Result<void> emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override {
    shell_.emit_json_to(label, event, payload_json);
    return {};
  }
  Result<void> emit_json_all(std::string_view event, std::string payload_json) override {
    shell_.emit_json_all(event, payload_json);
    return {};
  }
  void after_emitted(std::function<void()> done) override { shell_.after_deliveries(std::move(done)); }
  void listen(std::string event, InterfaceListener handler) override {
    // Each shell payload is serialized to JSON text before the core handler receives it.
    shell_.listen(std::move(event), [handler = std::move(handler)](const std::string& label, const shell::Value& payload) {
      handler(label, json::write_value(payload));
    });
  }
  bool exists(std::string_view label) override { return shell_.window_exists(label); }
  std::vector<std::string> labels() override { return shell_.window_labels(); }
  Result<void> create(const core::WindowOptions& options) override { return shell_.create_window(to_shell_options(options)); }
  Result<void> destroy(std::string_view label) override { return shell_.destroy(label); }
  Result<void> show(std::string_view label) override { return shell_.show(label); }
  Result<void> set_focus(std::string_view label) override { return shell_.focus(label); }
  bool file_granted(std::string_view label, const std::string& path) override { return shell_.file_granted(label, path); }
  Result<void> clear_clipboard() override { return shell_.clipboard_clear(); }
  // A failed monitor query passes its error through; otherwise the count is the number of monitors
  // listed.
  Result<std::size_t> display_count() override {
    auto monitors = shell_.monitors();
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    return monitors->size();
  }
  void request_exit(int code) override { shell_.request_exit(code); }
  void restart() override { shell_.restart(); }

 private:
  shell::Shell& shell_;
};

}  // namespace

// Copies the options field by field; width, height and the minimum size go through pixels, and the
// rest pass unchanged.
shell::WindowOptions to_shell_options(const core::WindowOptions& o) {
  shell::WindowOptions s;
  s.label = o.label;
  s.route = o.route;
  s.title = o.title;
  s.inner_size = shell::Size{pixels(o.width), pixels(o.height)};
  // min_inner_size is set only when a minimum size was given; otherwise the shell's default stays.
  if (o.min_size) s.min_inner_size = shell::Size{pixels(o.min_size->first), pixels(o.min_size->second)};
  s.visible = o.visible;
  s.decorations = o.decorations;
  s.shadow = o.shadow;
  s.centered = o.centered;
  s.resizable = o.resizable;
  s.minimizable = o.minimizable;
  s.maximizable = o.maximizable;
  s.closable = o.closable;
  s.maximized = o.maximized;
  s.always_on_top = o.always_on_top;
  s.fullscreen = o.fullscreen;
  s.content_protected = o.content_protected;
  return s;
}

std::shared_ptr<core::WindowPort> make_shell_port(shell::Shell& shell) { return std::make_shared<ShellPort>(shell); }

}  // namespace vorla::app
