// Fuzz entry for what a page posts on the bridge: the message text as the web view hands it
// over, its secret taken, then the page-message path of the shell with the program's own
// permission tables. The first byte picks the sending window. Every message is answered
// exactly once; no command and no opened address gets past the window's permissions.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/permissions.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "platform/shell/core.hpp"
#include "platform/shell/fake/fake_shell.hpp"
#include "platform/shell/policy.hpp"
#include "scratch.hpp"

using vorla::fuzz::check;
namespace fs = std::filesystem;
namespace shell = vorla::shell;
namespace app = vorla::app;

namespace {

constexpr std::string_view LABELS[] = {"login", "setup", "exam", "popup-kick", "popup-survey", "other"};
constexpr std::string_view SECRET = "0123456789abcdef0123456789abcdef";

std::atomic<bool> refused_command_ran{false};

// Opens each window that is not open (a page may close its own).
void open_windows(shell::FakeShell& fake) {
  auto open = fake.window_labels();
  for (auto label : LABELS) {
    if (std::find(open.begin(), open.end(), label) != open.end()) continue;
    shell::WindowOptions options;
    options.label = std::string(label);
    options.closable = label != "exam";
    (void)fake.create_window(options);
  }
}

shell::FakeShell& the_shell() {
  static shell::FakeShell* s = [] {
    auto* fake = new shell::FakeShell();
    open_windows(*fake);
    fake->set_command_handler([](std::string_view label, std::string_view command) { return app::permitted(label, command); },
                              [](const std::string& label, const std::string& command, shell::Value, shell::Reply reply) {
                                if (!app::permitted(label, command)) refused_command_ran = true;
                                reply(shell::CommandReply::success(nullptr));
                              });
    fake->set_operation_checker(
        [](std::string_view label, std::string_view operation) { return app::operation_permitted(label, operation); });
    return fake;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& fake = the_shell();
  std::string label(LABELS[data[0] % std::size(LABELS)]);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto parsed = vorla::json::parse(text);
  shell::Value message = parsed ? std::move(*parsed) : shell::Value();
  if (!shell::take_bridge_secret(message, SECRET)) return 0;

  // Each message meets every window open, an empty store, and leaves no records behind: what
  // one run does cannot pile up over millions of them.
  auto store = vorla::fuzz::scratch_dir("vorla-page-fuzz-") / shell::STORE_FILE_NAME;
  std::error_code ignored;
  fs::remove(store, ignored);
  fake.set_store(std::make_shared<shell::KeyValueStore>(store));
  open_windows(fake);

  std::atomic<int> replies{0};
  fake.handle_page_message(label, message, [&replies](shell::CommandReply) { ++replies; });
  fake.flush();
  check(replies.load() == 1);
  check(!refused_command_ran.load());

  for (const auto& url : fake.opened_urls()) {
    check(shell::opener_allows(url));
    check(app::operation_permitted(label, "opener.openUrl"));
  }
  fake.clear_records();
  return 0;
}
