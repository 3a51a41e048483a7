#pragma once
// The application handle that commands, event handlers and services receive. It is cheap to
// copy (a copy is a clone of the same application): the state registry, the shared runtime and
// the window port through which the window shell carries events and window operations.

#include "error/result.hpp"
#include "json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/state_registry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorla::core {

// A window to build: the base settings every window shares, plus each window's own.
struct WindowOptions {
  std::string label;
  std::string route;  // path of the embedded interface, e.g. "/login"
  std::string title;
  double width = 800;  // logical pixels, inner size
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool visible = false;      // the interface shows the window after its first render
  bool decorations = false;  // the interface draws its own title bar
  bool shadow = true;
  bool centered = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool maximized = false;
  bool always_on_top = false;
  bool fullscreen = false;          // borderless, on the window's current monitor
  bool content_protected = false;   // excluded from screen capture
};

// What the window shell does for the rest of the program. The GTK shell implements it; tests use
// FakeWindowPort (core/fake_window_port.hpp). Every method may be called from any thread.
class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // Events: the payload is serialised by the caller; delivery happens on the main thread.
  // The payload arrives written as JSON text (App::emit_to writes it).
  virtual Result<void> emit_json_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  virtual Result<void> emit_json_all(std::string_view event, std::string payload_json) = 0;
  // Calls `done`, on any thread, once the events emitted before this call have been handed to
  // the windows: an emitter that waits for it bounds what it has queued for them.
  virtual void after_emitted(std::function<void()> done) { done(); }
  // Subscribes for the life of the application to an event that the interface emits; the
  // handler receives the payload's JSON text, on whichever thread the shell delivers it.
  // `label` is the native label of the window whose page emitted the event.
  using InterfaceListener = std::function<void(const std::string& label, std::string payload)>;
  virtual void listen(std::string event, InterfaceListener handler) = 0;

  // Windows.
  virtual bool exists(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;  // every open window, in the shell's order
  virtual Result<void> create(const WindowOptions& options) = 0;  // fails on a label in use
  virtual Result<void> destroy(std::string_view label) = 0;      // queued to the event loop
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;

  // Files: whether the page of window `label` was handed this exact path by the native file
  // dialog or a drop. A port that keeps no such record grants nothing.
  virtual bool file_granted(std::string_view /*label*/, const std::string& /*path*/) { return false; }

  // The system clipboard and the connected displays, as the window shell sees them.
  virtual Result<void> clear_clipboard() = 0;
  virtual Result<std::size_t> display_count() = 0;

  // Application: exit through the event loop (may be refused by the run-event guard), restart.
  virtual void request_exit(int code) = 0;
  virtual void restart() = 0;
};

class App {
 public:
  App(runtime::Runtime& runtime, std::shared_ptr<WindowPort> windows);

  runtime::Runtime& runtime() const { return *inner_->runtime; }
  runtime::StateRegistry& states() const { return inner_->states; }
  WindowPort& windows() const { return *inner_->windows; }

  // Registers a managed state; false (the first stays) when one of this type exists.
  template<class T>
  bool manage(std::shared_ptr<T> state) const {
    return inner_->states.manage(std::move(state));
  }
  // The managed state of this type, or nullptr.
  template<class T>
  std::shared_ptr<T> state() const {
    return inner_->states.get<T>();
  }
  // The managed state of this type, registered default-made on first use.
  template<class T>
  std::shared_ptr<T> state_or_make() const {
    if (auto existing = state<T>()) return existing;
    manage(std::make_shared<T>());
    return state<T>();
  }

  // The payload (a record, or a json::Value) is written here, on the caller's thread, by our own
  // writer: records reach the page with their keys in table order.
  template<class T>
  Result<void> emit_to(std::string_view label, std::string_view event, const T& payload) const {
    return inner_->windows->emit_json_to(label, event, payload_json(payload));
  }
  template<class T>
  Result<void> emit_all(std::string_view event, const T& payload) const {
    return inner_->windows->emit_json_all(event, payload_json(payload));
  }
  template<class T>
  static std::string payload_json(const T& payload) {
    if constexpr (std::is_same_v<T, json::Value>) {
      return json::write_value(payload);
    } else {
      return json::write(payload);
    }
  }

  template<class T>
  runtime::JoinHandle<T> spawn(runtime::awaitable<T> task) const {
    return inner_->runtime->spawn(std::move(task));
  }

  // Same application (copies share everything).
  bool operator==(const App& other) const { return inner_ == other.inner_; }

 private:
  struct Inner {
    runtime::Runtime* runtime;
    runtime::StateRegistry states;
    std::shared_ptr<WindowPort> windows;
  };
  std::shared_ptr<Inner> inner_;
};

// Sends the runtime's reports of failed detached tasks to the log (error level).
void route_task_failures_to_log();

}  // namespace vorla::core
