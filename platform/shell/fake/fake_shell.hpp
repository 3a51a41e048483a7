#pragma once
// A headless window shell for service tests. It keeps windows as records and runs its own
// "main thread": handlers, listeners and deliveries run there in order, as in the real shell.
// Tests drive it with the simulate_* calls and read what happened.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/shell/core.hpp"

namespace vorla::shell {

class FakeShell : public ShellCore {
 public:
  FakeShell();
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // --- Shell ---
  Result<void> create_window(const WindowOptions& options) override;
  bool window_exists(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<WindowState> window_state(std::string_view label) const override;
  void request_exit(int code) override;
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

  // --- what happened ---
  struct Delivery {
    std::string label;        // the window whose page received it
    Value envelope;
  };
  // Envelopes delivered to pages, in order.
  std::vector<Delivery> deliveries() const;
  // Events ("type":"event") delivered to the page of `label`: name and payload.
  std::vector<std::pair<std::string, Value>> page_events(std::string_view label) const;
  std::optional<WindowOptions> options_of(std::string_view label) const;
  std::vector<MessageDialog> dialogs() const;
  std::vector<FileDialog> file_dialogs() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> revealed_paths() const;
  std::vector<std::string> focus_requests() const;   // labels, in order
  std::vector<std::optional<int>> exit_requests() const;
  std::optional<int> exit_code() const;              // set once the application exited
  int restarts() const;
  std::optional<int> exited_now() const;             // code of exit_now

  // Forgets the records above (deliveries, dialogs, addresses, paths, requests), so that a
  // driver sending millions of messages holds no more memory than one.
  void clear_records();

  // --- driving it ---
  // Waits until the fake main thread is idle (also work that queued work posts).
  void flush();
  // Waits (up to `limit`) for `condition`, checked after each task of the main thread.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The system close button: true when the window went away.
  bool simulate_close_request(const std::string& label);
  void simulate_focus(const std::string& label, bool focused);
  void simulate_resume();
  void simulate_second_instance(std::vector<std::string> args, std::string cwd);
  // A message posted by the page of `label`; waits for and returns the reply.
  CommandReply simulate_page_message(const std::string& label, const Value& message,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  CommandReply simulate_invoke(const std::string& label, const std::string& command, Value args = Value::object());

  void set_dialog_answer(std::function<bool(const MessageDialog&)> answer);
  void set_file_dialog_answer(std::optional<std::vector<std::string>> paths);
  void set_monitors(Result<std::vector<Monitor>> monitors);
  void set_locale(std::optional<std::string> locale);
  // The next create_window fails with this text.
  void fail_next_create(std::string text);
  // Runs on the loop after the deliveries posted before it.
  void after_deliveries(std::function<void()> done) override { post(std::move(done)); }

 protected:
  void deliver(std::optional<std::string> label, std::string envelope) override;
  CommandReply window_op(const std::string& label, const std::string& op, const Value& args) override;

 private:
  struct Window {
    WindowOptions options;
    WindowState state;
  };
  void post(std::function<void()> fn);
  bool on_loop() const { return std::this_thread::get_id() == loop_id_; }
  void run_loop();
  void destroy_now(const std::string& label);
  void exit_requested(std::optional<int> code);
  void close_sequence(const std::string& label);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  uint64_t posted_ = 0, done_ = 0;
  bool stopping_ = false;
  std::thread loop_;
  std::thread::id loop_id_;

  std::vector<std::pair<std::string, Window>> windows_;
  std::vector<Delivery> deliveries_;
  std::vector<MessageDialog> dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::vector<std::string> urls_;
  std::vector<std::string> revealed_;
  std::vector<std::string> focus_requests_;
  std::vector<std::optional<int>> exit_requests_;
  std::optional<int> exit_code_;
  std::optional<int> exited_now_;
  int restarts_ = 0;
  std::optional<std::string> clipboard_;
  std::function<bool(const MessageDialog&)> dialog_answer_;
  std::optional<std::vector<std::string>> file_answer_;
  Result<std::vector<Monitor>> monitors_ = std::vector<Monitor>{Monitor{"fake-0", 0, 0, 1920, 1080}};
  std::optional<std::string> locale_ = "en-US";
  std::optional<std::string> fail_next_create_;
};

}  // namespace vorla::shell
