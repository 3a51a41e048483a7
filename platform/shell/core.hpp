#pragma once
// What both backends share: native listeners, the hooks, the page-message path (commands with
// the permission check, emits, plugin calls) and the close-request sequence.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/shell/policy.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/store.hpp"

namespace vorla::shell {

// Texts the page receives for the shell's own refusals.
std::string not_allowed_text(std::string_view command);   // "Command x not allowed by ACL"
std::string not_found_text(std::string_view command);     // "Command x not found"

// The envelope of an event for the pages, serialised.
std::string event_envelope(std::string_view event, const Value& payload);
std::string event_envelope_json(std::string_view event, std::string_view payload_json);

// The script injected into every page: the bridge object `window.__VORLA__` for `label`.
// The page's side of the bridge for the window `label`. Every message it sends carries
// `secret`, which only the top frame's bridge holds: the shell takes messages only with it, so a
// frame inside the page cannot talk to the native side on its own.
std::string bridge_script(std::string_view label, std::string_view secret = {});
// A fresh random secret for bridge_script (32 hex digits).
std::string new_bridge_secret();
// The message carried the secret (compared in constant time); it is removed from the message.
bool take_bridge_secret(Value& message, std::string_view secret);
// The guard against the default keys and the context menu.
std::string guard_script();
// The opener's click rule.
std::string opener_script();

class ShellCore : public Shell {
 public:
  ListenerId listen(std::string event, EventListener listener) override;
  void unlisten(ListenerId id) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_run_event_handler(RunEventHandler handler) override;
  void set_command_handler(PermissionChecker checker, CommandDispatcher dispatcher) override;
  void set_second_instance_handler(SecondInstanceHandler handler);
  // Which window may use which window operation ("window.<op>") and plugin operation
  // ("<plugin>.<op>"). Until one is set every window may use them all, as the tests of the shell
  // alone do; the program sets its table at start.
  void set_operation_checker(PermissionChecker checker);
  void set_store(std::shared_ptr<KeyValueStore> store);

  void emit_to(std::string_view label, std::string_view event, const Value& payload) override;
  void emit_all(std::string_view event, const Value& payload) override;
  void emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  void emit_json_all(std::string_view event, std::string_view payload_json) override;

  // A message the page of window `label` posted. `reply` is called exactly once, from any
  // thread; `label` is the window's native label, never one the page names.
  void handle_page_message(const std::string& label, const Value& message, Reply reply);

  // Tests that need a file without the dialog grant it here; a page never reaches this.
  FileGrants& file_grants() { return grants_; }
  bool file_granted(std::string_view label, const std::string& path) const override;
  virtual std::optional<std::string> clipboard_text() = 0;

 protected:
  // Carry an envelope (already serialised) to the page of `label`, or of every window when
  // none, on the main thread.
  virtual void deliver(std::optional<std::string> label, std::string envelope) = 0;
  // A window operation the page asked for on its own window.
  virtual CommandReply window_op(const std::string& label, const std::string& op, const Value& args) = 0;

  // Runs the window-event handler; returns the event after it (for prevent_close).
  WindowEvent raise_window_event(WindowEvent event);
  RunEvent raise_run_event(RunEvent event);
  void raise_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  enum class CloseStep { Refused, AskPage, Destroy };
  // A close request for `label` (the window manager's or the page's "close"): the handler may
  // refuse it, and a window built not closable always refuses it; otherwise a page with close
  // listeners answers it itself, else the window goes.
  CloseStep begin_close(const std::string& label, bool closable);
  // The page's own "destroy": the answer to a close request handed to that page goes ahead; any
  // other is a close request of its own and passes the same guard.
  bool page_destroy_allowed(const std::string& label, bool closable);
  void set_page_close_listeners(const std::string& label, bool active);
  void forget_window(const std::string& label);

  CommandReply plugin_op(const std::string& label, const std::string& plugin, const std::string& op,
                         const Value& args);

 private:
  bool close_allowed(const std::string& label, bool closable);
  void invoke(const std::string& label, const Value& message, Reply reply);
  void page_emit(const std::string& label, const Value& message);

  mutable std::mutex mutex_;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  ListenerId next_listener_ = 1;
  WindowEventHandler window_handler_;
  RunEventHandler run_handler_;
  SecondInstanceHandler second_instance_handler_;
  PermissionChecker checker_;
  PermissionChecker operation_checker_;
  CommandDispatcher dispatcher_;
  std::shared_ptr<KeyValueStore> store_;
  std::set<std::string> close_listeners_;
  // Windows whose page was handed a close request it has not answered with "destroy" yet.
  std::set<std::string> close_asked_;
  FileGrants grants_;
};

}  // namespace vorla::shell
