#pragma once
// A window port for tests: records events and window operations, keeps a set of open windows,
// and lets a test deliver interface events to the listeners. Thread-safe.

#include "core/app.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <utility>
#include <mutex>

namespace vorla::core {

class FakeWindowPort : public WindowPort {
 public:
  struct Emitted {
    std::string target;  // a label, or "*" for every window
    std::string event;
    json::Value payload;  // parsed back from `json`
    std::string json;     // the text the pages would receive
  };

  Result<void> emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override {
    return record(std::string(label), event, std::move(payload_json));
  }
  Result<void> emit_json_all(std::string_view event, std::string payload_json) override {
    return record("*", event, std::move(payload_json));
  }
  // At once, or while deliveries are held once they are released.
  void after_emitted(std::function<void()> done) override {
    {
      std::lock_guard lk(m_);
      if (holding_) {
        held_.push_back(std::move(done));
        return;
      }
    }
    done();
  }
  void listen(std::string event, InterfaceListener handler) override {
    std::lock_guard lk(m_);
    listeners_.emplace(std::move(event), std::move(handler));
  }

  bool exists(std::string_view label) override {
    std::lock_guard lk(m_);
    return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
  }
  std::vector<std::string> labels() override {
    std::lock_guard lk(m_);
    return windows_;
  }
  Result<void> create(const WindowOptions& options) override {
    std::function<void(const WindowOptions&)> creating;
    {
      std::lock_guard lk(m_);
      creating = on_creating_;
    }
    if (creating) creating(options);
    std::lock_guard lk(m_);
    if (std::any_of(failing_prefixes_.begin(), failing_prefixes_.end(),
                    [&](const std::string& p) { return options.label.starts_with(p); }))
      return std::unexpected(error::AppError::wrap(error::AppError::Kind::WindowShell, "cannot build the window"));
    if (std::find(windows_.begin(), windows_.end(), options.label) != windows_.end())
      return std::unexpected(error::AppError::wrap(error::AppError::Kind::WindowShell,
                                                   "a window with the label `" + options.label + "` already exists"));
    windows_.push_back(options.label);
    created_.push_back(options);
    return {};
  }
  Result<void> destroy(std::string_view label) override {
    std::function<void(const std::string&)> destroyed;
    bool existed = false;
    {
      std::lock_guard lk(m_);
      operations_.push_back("destroy " + std::string(label));
      auto it = std::remove(windows_.begin(), windows_.end(), label);
      existed = it != windows_.end();
      windows_.erase(it, windows_.end());
      destroyed = on_destroyed_;
    }
    // As the shell reports a destroyed window after the request.
    if (existed && destroyed) destroyed(std::string(label));
    return {};
  }
  Result<void> show(std::string_view label) override {
    std::lock_guard lk(m_);
    operations_.push_back("show " + std::string(label));
    return {};
  }
  Result<void> set_focus(std::string_view label) override {
    std::lock_guard lk(m_);
    operations_.push_back("focus " + std::string(label));
    return {};
  }
  bool file_granted(std::string_view label, const std::string& path) override {
    std::lock_guard lk(m_);
    return granted_.contains({std::string(label), path});
  }
  Result<void> clear_clipboard() override {
    std::lock_guard lk(m_);
    operations_.push_back("clear clipboard");
    if (fail_clipboard_) return std::unexpected(error::message_error("clipboard unavailable"));
    return {};
  }
  Result<std::size_t> display_count() override {
    std::lock_guard lk(m_);
    if (!displays_) return std::unexpected(error::message_error("no display"));
    return *displays_;
  }
  void request_exit(int code) override {
    std::lock_guard lk(m_);
    operations_.push_back("exit " + std::to_string(code));
  }
  void restart() override {
    std::lock_guard lk(m_);
    operations_.push_back("restart");
  }

  // Test controls.
  // As if the page of window `label` had been handed `path` by the file dialog or a drop.
  void grant_file(std::string label, std::string path) {
    std::lock_guard lk(m_);
    granted_.emplace(std::move(label), std::move(path));
  }
  // Window builds under a label beginning with `prefix` fail ("" for every label).
  void fail_create(std::string prefix) {
    std::lock_guard lk(m_);
    failing_prefixes_.push_back(std::move(prefix));
  }
  // Called (outside the port's lock, on the destroying thread) for every window destroyed.
  void on_destroyed(std::function<void(const std::string&)> handler) {
    std::lock_guard lk(m_);
    on_destroyed_ = std::move(handler);
  }
  // Called (outside the port's lock, on the building thread) before every window build; it may
  // block to hold the builder there.
  void on_creating(std::function<void(const WindowOptions&)> handler) {
    std::lock_guard lk(m_);
    on_creating_ = std::move(handler);
  }
  void fail_clipboard(bool fail) {
    std::lock_guard lk(m_);
    fail_clipboard_ = fail;
  }
  // Connected displays; none makes the query fail.
  void set_displays(std::optional<std::size_t> count) {
    std::lock_guard lk(m_);
    displays_ = count;
  }
  void open(std::string label) {
    std::lock_guard lk(m_);
    windows_.push_back(std::move(label));
  }
  // Drops the interface listeners (they may hold the application, which holds this port).
  void clear_listeners() {
    std::lock_guard lk(m_);
    listeners_.clear();
  }
  // While held, the windows have not reached what was emitted (a busy main loop).
  void hold_deliveries(bool hold) {
    std::vector<std::function<void()>> reached;
    {
      std::lock_guard lk(m_);
      holding_ = hold;
      if (!hold) reached.swap(held_);
    }
    for (auto& f : reached) f();
  }
  void fail_emits(bool fail) {
    std::lock_guard lk(m_);
    fail_emits_ = fail;
  }
  // Delivers an interface event from window `label` to its listeners on the calling thread.
  void deliver(const std::string& event, const std::string& payload, const std::string& label = "exam") {
    std::vector<InterfaceListener> hs;
    {
      std::lock_guard lk(m_);
      auto [b, e] = listeners_.equal_range(event);
      for (auto it = b; it != e; ++it) hs.push_back(it->second);
    }
    for (auto& h : hs) h(label, payload);
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lk(m_);
    return emitted_;
  }
  std::vector<WindowOptions> created() const {
    std::lock_guard lk(m_);
    return created_;
  }
  std::vector<std::string> operations() const {
    std::lock_guard lk(m_);
    return operations_;
  }

  // Called for every emit before it is recorded, on the emitting thread and outside the port's
  // lock: a test may hold an event handler there.
  void on_emit(std::function<void(const std::string& event, const std::string& payload_json)> hook) {
    std::lock_guard lk(m_);
    on_emit_ = std::move(hook);
  }

  // Called with every event once it is recorded, on the emitting thread and outside the port's
  // lock: a test indexes what it waits for as it comes, instead of copying the whole record.
  void on_recorded(std::function<void(const Emitted&)> hook) {
    std::lock_guard lk(m_);
    on_recorded_ = std::move(hook);
  }

  Result<void> record(std::string target, std::string_view event, std::string text) {
    std::function<void(const std::string&, const std::string&)> hook;
    {
      std::lock_guard lk(m_);
      hook = on_emit_;
    }
    if (hook) hook(std::string(event), text);
    auto parsed = json::parse(text);
    Emitted e{std::move(target), std::string(event), parsed ? std::move(*parsed) : json::Value(), std::move(text)};
    std::function<void(const Emitted&)> recorded;
    {
      std::lock_guard lk(m_);
      if (fail_emits_) return std::unexpected(error::message_error("emit failed"));
      recorded = on_recorded_;
      if (!recorded) {
        emitted_.push_back(std::move(e));
        return {};
      }
      emitted_.push_back(e);
    }
    recorded(e);
    return {};
  }

 private:
  mutable std::mutex m_;
  bool fail_emits_ = false;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
  bool fail_clipboard_ = false;
  std::function<void(const std::string&)> on_destroyed_;
  std::function<void(const std::string&, const std::string&)> on_emit_;
  std::function<void(const Emitted&)> on_recorded_;
  std::function<void(const WindowOptions&)> on_creating_;
  std::optional<std::size_t> displays_ = 1;
  std::vector<std::string> failing_prefixes_;
  std::vector<Emitted> emitted_;
  std::multimap<std::string, InterfaceListener> listeners_;
  std::vector<std::string> windows_;
  std::vector<WindowOptions> created_;
  std::vector<std::string> operations_;
  std::set<std::pair<std::string, std::string>> granted_;
};

}  // namespace vorla::core
