// Fuzz entry for what a page posts on the bridge: the message text as the web view hands it
// over, its secret taken, then the page-message path of the shell with the program's own
// permission tables. The first byte picks the sending window. Every message is answered
// exactly once; no command and no opened address gets past the window's permissions.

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

shell::FakeShell& the_shell() {
  static shell::FakeShell* s = [] {
    auto* fake = new shell::FakeShell();
    for (auto label : LABELS) {
      shell::WindowOptions options;
      options.label = std::string(label);
      options.closable = label != "exam";
      (void)fake->create_window(options);
    }
    fake->set_command_handler([](std::string_view label, std::string_view command) { return app::permitted(label, command); },
                              [](const std::string& label, const std::string& command, shell::Value, shell::Reply reply) {
                                if (!app::permitted(label, command)) refused_command_ran = true;
                                reply(shell::CommandReply::success(nullptr));
                              });
    fake->set_operation_checker(
        [](std::string_view label, std::string_view operation) { return app::operation_permitted(label, operation); });
    auto dir = vorla::fuzz::scratch_dir("vorla-page-fuzz-");
    fake->set_store(std::make_shared<shell::KeyValueStore>(dir / shell::STORE_FILE_NAME));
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

  auto before = fake.opened_urls().size();
  std::atomic<int> replies{0};
  fake.handle_page_message(label, message, [&replies](shell::CommandReply) { ++replies; });
  fake.flush();
  check(replies.load() == 1);
  check(!refused_command_ran.load());

  auto urls = fake.opened_urls();
  for (auto i = before; i < urls.size(); ++i) {
    check(shell::opener_allows(urls[i]));
    check(app::operation_permitted(label, "opener.openUrl"));
  }
  return 0;
}
