/*
 * Implements the headless test shell: windows are kept as label/record pairs in a vector, and one
 * worker thread started by the constructor plays the main thread, running posted closures one at a
 * time in posting order. Work that changes windows, closes them, delivers envelopes or simulates
 * platform events is posted to that loop, or, for show, focus and close, run at once when already
 * on it; the recorders and readers take the single mutex and copy their data. posted_ and done_
 * count queued and finished tasks, which is how flush and wait_until tell when the loop is idle.
 * Close requests pass through ShellCore's begin_close, and destroying the last window starts the
 * exit sequence.
 */
#include "platform/shell/fake/fake_shell.hpp"

#include "json/json.hpp"

#include <algorithm>
#include <future>

namespace vorla::shell {

// Blocks until the loop thread has stored its id, so on_loop() answers correctly from the first
// call; without the wait a call made right after construction would compare against an empty
// thread id.
FakeShell::FakeShell() {
  loop_ = std::thread([this] { run_loop(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return loop_id_ != std::thread::id(); });
}

FakeShell::~FakeShell() {
  {
    std::lock_guard lock(mutex_);
    // Queued tasks still run after this: run_loop returns only when woken with an empty queue, and
    // join waits for that.
    stopping_ = true;
  }
  cv_.notify_all();
  loop_.join();
}

void FakeShell::run_loop() {
  {
    std::lock_guard lock(mutex_);
    loop_id_ = std::this_thread::get_id();
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached only when stopping_ is set and nothing is left, so work posted before destruction
      // is never dropped.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs without the lock because tasks take mutex_ themselves and may post more work;
    // done_ grows only after it finishes, so flush cannot return while it is still running.
    fn();
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    cv_.notify_all();
  }
}

void FakeShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    ++posted_;
  }
  cv_.notify_all();
}

void FakeShell::flush() {
  // On the loop thread, waiting would deadlock, since only this thread can advance done_; a task
  // calling flush simply goes on.
  if (on_loop()) return;
  std::unique_lock lock(mutex_);
  // Until idle: work posted by the work itself (a delivery after a close) counts too.
  cv_.wait(lock, [&] { return done_ == posted_ || stopping_; });
}

// The condition is evaluated without the lock, then the thread sleeps until a task finishes or 20
// ms pass. With a 100 ms limit and an idle loop, it checks about every 20 ms, roughly six times,
// and then returns false.
bool FakeShell::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    uint64_t seen = done_;
    // Woken by the next finished task; the short bound covers changes made off the loop.
    cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_ != seen; });
  }
}

Result<void> FakeShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // An armed failure fires once and is cleared, so only the next create fails, even before the
  // duplicate-label check.
  if (fail_next_create_) {
    auto text = std::move(*fail_next_create_);
    fail_next_create_.reset();
    return std::unexpected(shell_error(text));
  }
  for (const auto& [label, w] : windows_)
    if (label == options.label)
      return std::unexpected(shell_error("a window with the label `" + options.label + "` already exists"));
  // State starts from the options; focused and minimized keep WindowState's defaults until a
  // focus, simulate_focus or minimize.
  Window w{options, {}};
  w.state.visible = options.visible;
  w.state.maximized = options.maximized;
  w.state.fullscreen = options.fullscreen;
  w.state.resizable = options.resizable;
  w.state.minimizable = options.minimizable;
  w.state.maximizable = options.maximizable;
  w.state.closable = options.closable;
  w.state.always_on_top = options.always_on_top;
  // windows_ keeps creation order, which window_labels reports.
  windows_.emplace_back(options.label, std::move(w));
  return {};
}

bool FakeShell::window_exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
}

std::vector<std::string> FakeShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.first);
  return out;
}

Result<void> FakeShell::show(std::string_view label) {
  // Existence is checked when called; if the window is gone by the time the posted task runs, the
  // task changes nothing.
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  auto run = [this, l = std::string(label)] {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
      if (w.first == l) w.second.state.visible = true;
  };
  if (on_loop())
    run();
  else
    post(run);
  return {};
}

Result<void> FakeShell::focus(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  auto run = [this, l = std::string(label)] {
    std::lock_guard lock(mutex_);
    focus_requests_.push_back(l);
    // Exactly one window ends up focused: the loop clears the flag on every other record.
    for (auto& w : windows_) w.second.state.focused = w.first == l;
  };
  if (on_loop())
    run();
  else
    post(run);
  return {};
}

Result<void> FakeShell::destroy(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(shell_error("window not found"));
  // Always posted, even from the loop, so the window goes only after the current task ends;
  // success here only means the window existed at call time.
  post([this, l = std::string(label)] { destroy_now(l); });
  return {};
}

void FakeShell::destroy_now(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
    if (it == windows_.end()) return;
    windows_.erase(it);
    last = windows_.empty();
  }
  // The lock is released before these calls because the handlers they run may call back into the
  // shell, which takes mutex_.
  forget_window(label);
  raise_window_event(WindowEvent{WindowEvent::Kind::Destroyed, label});
  // Exit code is absent here, so an exit that is not prevented records 0.
  if (last) exit_requested(std::nullopt);
}

Result<WindowState> FakeShell::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.first == label) return w.second.state;
  return std::unexpected(shell_error("window not found"));
}

void FakeShell::exit_requested(std::optional<int> code) {
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  auto event = raise_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
  // A handler that prevents the exit leaves exit_code_ unset and raises no Exit event; the request
  // itself stays recorded.
  if (event.exit_prevented()) return;
  raise_run_event(RunEvent{RunEvent::Kind::Exit, code});
  std::lock_guard lock(mutex_);
  exit_code_ = code.value_or(0);
}

void FakeShell::request_exit(int code) {
  post([this, code] { exit_requested(code); });
}

// restart and exit_now only count and record; nothing is stopped.
void FakeShell::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

void FakeShell::exit_now(int code) {
  std::lock_guard lock(mutex_);
  exited_now_ = code;
}

bool FakeShell::message_dialog(const MessageDialog& dialog) {
  std::function<bool(const MessageDialog&)> answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    answer = dialog_answer_;
  }
  // The answer function is called outside the lock so it may use the shell; with none set every
  // dialog counts as accepted.
  return answer ? answer(dialog) : true;
}

std::optional<std::vector<std::string>> FakeShell::open_file_dialog(const FileDialog& dialog) {
  std::lock_guard lock(mutex_);
  file_dialogs_.push_back(dialog);
  // Returns the preset answer, which is empty by default, as a cancelled dialog would be.
  return file_answer_;
}

Result<void> FakeShell::clipboard_set_text(std::string text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
  return {};
}

Result<void> FakeShell::clipboard_clear() {
  std::lock_guard lock(mutex_);
  clipboard_.reset();
  return {};
}

std::optional<std::string> FakeShell::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

Result<void> FakeShell::open_url(std::string_view url) {
  // A refused URL is not recorded in urls_.
  if (!opener_allows(url)) return std::unexpected(shell_error("Not allowed to open url " + std::string(url)));
  std::lock_guard lock(mutex_);
  urls_.emplace_back(url);
  return {};
}

Result<void> FakeShell::reveal_in_folder(const std::string& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path);
  return {};
}

Result<std::vector<Monitor>> FakeShell::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

OsInfo FakeShell::os_info() const {
  std::lock_guard lock(mutex_);
  return OsInfo{locale_, "linux"};
}

void FakeShell::deliver(std::optional<std::string> label, std::string envelope) {
  // Parsing and recording happen on the loop, keeping deliveries in posting order with the other
  // work. With no label, one record is added per window existing when the task runs; a label that
  // names no window records nothing.
  post([this, label = std::move(label), envelope = std::move(envelope)] {
    Value parsed = Value::parse(envelope, nullptr, false);
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
      if (!label || *label == w.first) deliveries_.push_back({w.first, parsed});
  });
}

CommandReply FakeShell::window_op(const std::string& label, const std::string& op, const Value& args) {
  // Unknown operations fall through to success with null, so a page can call any operation name
  // without an error.
  if (!window_exists(label)) return CommandReply::failure("window not found");
  if (op == "show") return show(label) ? CommandReply::success(nullptr) : CommandReply::failure("window not found");
  if (op == "setFocus")
    return focus(label) ? CommandReply::success(nullptr) : CommandReply::failure("window not found");
  if (op == "close") {
    close_sequence(label);
    return CommandReply::success(nullptr);
  }
  if (op == "destroy") {
    auto o = options_of(label);
    // Success is returned even when the destroy was refused by the close guard.
    if (o && page_destroy_allowed(label, o->closable)) (void)destroy(label);
    return CommandReply::success(nullptr);
  }
  if (op == "minimize") {
    std::lock_guard lock(mutex_);
    // Minimizing is ignored for windows built without minimizable.
    for (auto& w : windows_)
      if (w.first == label && w.second.options.minimizable) w.second.state.minimized = true;
    return CommandReply::success(nullptr);
  }
  if (op == "closeListeners") {
    // Only an object argument with "active" true turns the listeners on; anything else turns them
    // off.
    set_page_close_listeners(label, args.is_object() && args.value("active", false));
    return CommandReply::success(nullptr);
  }
  if (op == "state") {
    auto s = window_state(label);
    if (!s) return CommandReply::failure("window not found");
    return CommandReply::success(Value{{"visible", s->visible},         {"focused", s->focused},
                                       {"maximized", s->maximized},     {"minimized", s->minimized},
                                       {"fullscreen", s->fullscreen},   {"resizable", s->resizable},
                                       {"minimizable", s->minimizable}, {"maximizable", s->maximizable},
                                       {"closable", s->closable}});
  }
  if (op == "theme") return CommandReply::success("light");
  if (op == "innerSize") {
    auto o = options_of(label);
    // Without a configured inner size, 800 by 600 is reported.
    Size size = o && o->inner_size ? *o->inner_size : Size{800, 600};
    return CommandReply::success(Value{{"width", size.width}, {"height", size.height}});
  }
  if (op == "scaleFactor") return CommandReply::success(1.0);
  return CommandReply::success(nullptr);
}

void FakeShell::close_sequence(const std::string& label) {
  // The label is captured by copy because the task may run after the caller's string is gone.
  auto run = [this, label] {
    auto o = options_of(label);
    if (!o) return;
    switch (begin_close(label, o->closable)) {
      case CloseStep::Refused:
        break;
      case CloseStep::AskPage:
        // The page must answer with its own "destroy" window operation, which page_destroy_allowed
        // then lets through.
        deliver(label, R"({"type":"close-requested"})");
        break;
      case CloseStep::Destroy:
        // Destroys directly on the loop instead of posting, so the window is gone when this task
        // ends.
        destroy_now(label);
        break;
    }
  };
  if (on_loop())
    run();
  else
    post(run);
}

bool FakeShell::simulate_close_request(const std::string& label) {
  close_sequence(label);
  flush();
  // flush also waits for work posted during the close, so false means the close was refused or
  // handed to a page with close listeners.
  return !window_exists(label);
}

void FakeShell::simulate_focus(const std::string& label, bool focused) {
  // Unlike focus(), this sets only the named window's flag, records no focus request and raises
  // FocusChanged.
  post([this, label, focused] {
    {
      std::lock_guard lock(mutex_);
      for (auto& w : windows_)
        if (w.first == label) w.second.state.focused = focused;
    }
    WindowEvent event{WindowEvent::Kind::FocusChanged, label, focused};
    raise_window_event(event);
  });
  flush();
}

void FakeShell::simulate_resume() {
  post([this] { raise_run_event(RunEvent{RunEvent::Kind::Resumed}); });
  flush();
}

void FakeShell::simulate_second_instance(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)] { raise_second_instance(args, cwd); });
  flush();
}

CommandReply FakeShell::simulate_page_message(const std::string& label, const Value& message,
                                              std::chrono::milliseconds limit) {
  // The promise is shared with the reply because reply may be called on any thread, possibly after
  // this call timed out; the shared pointer keeps it alive until then.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  post([this, label, message, promise] {
    handle_page_message(label, message, [promise](CommandReply r) {
      // Tests read the value; a written reply is parsed back as the page would.
      if (r.json) {
        auto parsed = json::parse(*r.json);
        // Reply text that does not parse yields an empty Value rather than an error.
        r.value = parsed ? std::move(*parsed) : Value();
      }
      promise->set_value(std::move(r));
    });
  });
  // A late reply after this timeout still fills the promise but is never read.
  if (future.wait_for(limit) != std::future_status::ready) return CommandReply::failure("no reply");
  return future.get();
}

CommandReply FakeShell::simulate_invoke(const std::string& label, const std::string& command, Value args) {
  return simulate_page_message(label, Value{{"kind", "invoke"}, {"cmd", command}, {"args", std::move(args)}});
}

void FakeShell::clear_records() {
  // Windows, clipboard, counters and exit state are kept; only the growing record lists are
  // emptied.
  std::lock_guard lock(mutex_);
  deliveries_.clear();
  dialogs_.clear();
  file_dialogs_.clear();
  urls_.clear();
  revealed_.clear();
  focus_requests_.clear();
  exit_requests_.clear();
}

std::vector<FakeShell::Delivery> FakeShell::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::vector<std::pair<std::string, Value>> FakeShell::page_events(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Value>> out;
  for (const auto& d : deliveries_)
    if (d.label == label && d.envelope.value("type", "") == "event")
      out.emplace_back(d.envelope.value("event", ""), d.envelope.value("payload", Value()));
  return out;
}

std::optional<WindowOptions> FakeShell::options_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Returns a copy so callers hold no reference into windows_ after the lock is released.
  for (const auto& w : windows_)
    if (w.first == label) return w.second.options;
  return std::nullopt;
}

std::vector<MessageDialog> FakeShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}
std::vector<FileDialog> FakeShell::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}
std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}
std::vector<std::string> FakeShell::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}
std::vector<std::string> FakeShell::focus_requests() const {
  std::lock_guard lock(mutex_);
  return focus_requests_;
}
std::vector<std::optional<int>> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}
std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
int FakeShell::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}
std::optional<int> FakeShell::exited_now() const {
  std::lock_guard lock(mutex_);
  return exited_now_;
}

void FakeShell::set_dialog_answer(std::function<bool(const MessageDialog&)> answer) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(answer);
}
void FakeShell::set_file_dialog_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  file_answer_ = std::move(paths);
}
void FakeShell::set_monitors(Result<std::vector<Monitor>> monitors) {
  std::lock_guard lock(mutex_);
  // Replaces the default of one 1920 by 1080 monitor; an error result makes monitors() fail.
  monitors_ = std::move(monitors);
}
void FakeShell::set_locale(std::optional<std::string> locale) {
  std::lock_guard lock(mutex_);
  locale_ = std::move(locale);
}
void FakeShell::fail_next_create(std::string text) {
  std::lock_guard lock(mutex_);
  // Consumed by the next create_window, which resets it.
  fail_next_create_ = std::move(text);
}

}  // namespace vorla::shell
