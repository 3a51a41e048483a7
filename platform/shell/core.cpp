/*
 * Implements the native end of the page bridge. It builds the scripts injected into pages, checks
 * the per-window secret on messages, and routes page messages to commands, events, window
 * operations and plugin operations. Handlers, checkers, listeners and the store are set under
 * mutex_ and copied out before being called, so callbacks run without the lock held. Closing a
 * window is a handshake: begin_close refuses, destroys at once, or asks the page, and
 * page_destroy_allowed later lets an asked page finish without a second check. Files chosen in a
 * dialog are granted to the requesting window, and those grants gate revealItemInDir.
 */
#include "platform/shell/core.hpp"

#include <fmt/format.h>

#include <random>

#include "json/json.hpp"
#include "log/log.hpp"

namespace vorla::shell {

// Every shell failure is reported as a WindowShell error carrying the given text.
error::AppError shell_error(std::string text) {
  return error::AppError::wrap(error::AppError::Kind::WindowShell, std::move(text));
}

// This wording is what a page receives as the failure text of a refused invoke; not_found_text
// covers an invoke with no dispatcher.
std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string event_envelope(std::string_view event, const Value& payload) {
  return event_envelope_json(event, json::write_value(payload));
}

// The event name goes through the JSON writer so quotes and control characters in it are escaped,
// while payload_json is spliced in verbatim and must already be valid JSON; the doubled braces in
// the format string are literal braces.
std::string event_envelope_json(std::string_view event, std::string_view payload_json) {
  return fmt::format(R"({{"type":"event","event":{},"payload":{}}})", json::write_value(Value(std::string(event))),
                     payload_json);
}

namespace {

// Calls the reply once; later calls are dropped, so a careless dispatcher cannot answer twice.
Reply once(Reply reply) {
  // The flag lives in a shared_ptr so every copy of the wrapped reply shares it, and exchange
  // makes check-and-set one atomic step, so replies racing on two threads still deliver once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](CommandReply r) {
    if (!done->exchange(true)) reply(std::move(r));
  };
}

// Returns a static null for a non-object or a missing key, so callers can chain type checks
// without testing for presence first.
const Value& arg(const Value& args, const char* key) {
  static const Value null;
  if (!args.is_object()) return null;
  auto it = args.find(key);
  return it == args.end() ? null : *it;
}

// Anything that is not a string, including a missing key, reads as the empty string.
std::string text_arg(const Value& args, const char* key) {
  const Value& v = arg(args, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Page side of the bridge. It exits if the API already exists or the vorla message handler is
// missing, stamps the secret on every outgoing message, and resolves with reply.value or rejects
// with reply.error. The close hook tells the shell through closeListeners only when its set goes
// from empty to one listener and back. __deliver is how the shell pushes envelopes in; a close
// request that no hook prevents answers with destroy. The API object is frozen and defined on
// window as non-writable and non-configurable.
constexpr const char* BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__VORLA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vorla;
  if (!handler) return;
  var LABEL = __LABEL__;
  var SECRET = __SECRET__;
  function call(message) {
    message.secret = SECRET;
    return Promise.resolve(handler.postMessage(message)).then(function (reply) {
      if (reply && reply.ok) return reply.value;
      throw (reply ? reply.error : 'no reply from the shell');
    });
  }
  function win(op, args) { return call({ kind: 'window', op: op, args: args || {} }); }
  function plugin(name, op, args) { return call({ kind: 'plugin', plugin: name, op: op, args: args || {} }); }
  function nothing() { return undefined; }
  var listeners = new Map();
  var hooks = { close: new Set(), drop: new Set(), focus: new Set(), theme: new Set() };
  function hook(set, cb) {
    set.add(cb);
    if (set === hooks.close && set.size === 1) win('closeListeners', { active: true }).catch(nothing);
    return function () {
      if (set.delete(cb) && set === hooks.close && set.size === 0) win('closeListeners', { active: false }).catch(nothing);
    };
  }
  function each(set, value) {
    Array.from(set).forEach(function (cb) {
      try { cb(value); } catch (e) { console.error(e); }
    });
  }
  var api = {
    invoke: function (cmd, args) {
      return call({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: function (event, cb) {
      var set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      var entry = function (payload) { cb(payload); };
      set.add(entry);
      return function () { set.delete(entry); };
    },
    emit: function (event, payload) {
      var name = String(event);
      var value = payload === undefined ? null : payload;
      // The page's own listeners hear it here; the native side only tells its listeners.
      var own = listeners.get(name);
      if (own) queueMicrotask(function () { each(own, value); });
      return call({ kind: 'emit', event: name, payload: value, target: null }).then(nothing);
    },
    window: {
      label: LABEL,
      show: function () { return win('show').then(nothing); },
      setTitle: function (t) { return win('setTitle', { title: String(t) }).then(nothing); },
      setSize: function (w, h) { return win('setSize', { width: w, height: h }).then(nothing); },
      center: function () { return win('center').then(nothing); },
      setFocus: function () { return win('setFocus').then(nothing); },
      minimize: function () { return win('minimize').then(nothing); },
      toggleMaximize: function () { return win('toggleMaximize').then(nothing); },
      close: function () { return win('close').then(nothing); },
      startDragging: function () { return win('startDragging').then(nothing); },
      theme: function () { return win('theme'); },
      setTheme: function (t) { return win('setTheme', { theme: t === undefined ? null : t }).then(nothing); },
      innerSize: function () { return win('innerSize'); },
      scaleFactor: function () { return win('scaleFactor'); },
      state: function () { return win('state'); },
      onCloseRequested: function (cb) { return hook(hooks.close, cb); },
      onDragDropEvent: function (cb) { return hook(hooks.drop, cb); },
      onFocusChanged: function (cb) { return hook(hooks.focus, cb); },
      onThemeChanged: function (cb) { return hook(hooks.theme, cb); }
    },
    convertFileSrc: function (path) {
      return 'app://localhost/__file' + String(path).split('/').map(encodeURIComponent).join('/');
    },
    dialog: {
      open: function (options) { return plugin('dialog', 'open', options || {}); },
      message: function (text, options) {
        var o = options || {};
        return plugin('dialog', 'message', { text: String(text), title: o.title, kind: o.kind }).then(nothing);
      }
    },
    clipboard: {
      writeText: function (t) { return plugin('clipboard', 'writeText', { text: String(t) }).then(nothing); },
      readText: function () { return plugin('clipboard', 'readText'); }
    },
    store: {
      get: function (key) { return plugin('store', 'get', { key: String(key) }); },
      set: function (key, value) { return plugin('store', 'set', { key: String(key), value: value === undefined ? null : value }).then(nothing); },
      delete: function (key) { return plugin('store', 'delete', { key: String(key) }).then(nothing); },
      save: function () { return plugin('store', 'save').then(nothing); }
    },
    opener: {
      openUrl: function (url) { return plugin('opener', 'openUrl', { url: String(url) }).then(nothing); },
      revealItemInDir: function (path) { return plugin('opener', 'revealItemInDir', { path: String(path) }).then(nothing); }
    },
    os: {
      locale: function () { return plugin('os', 'locale'); },
      platform: function () { return plugin('os', 'platform'); }
    },
    __deliver: function (envelope) {
      switch (envelope && envelope.type) {
        case 'event':
          each(listeners.get(envelope.event) || new Set(), envelope.payload);
          break;
        case 'close-requested': {
          var prevented = false;
          var event = { preventDefault: function () { prevented = true; } };
          each(hooks.close, event);
          if (!prevented) win('destroy').catch(nothing);
          break;
        }
        case 'focus': each(hooks.focus, !!envelope.focused); break;
        case 'theme': each(hooks.theme, envelope.theme); break;
        case 'drag-drop':
          each(hooks.drop, { kind: envelope.kind, paths: envelope.paths || [], position: envelope.position || { x: 0, y: 0 } });
          break;
      }
    }
  };
  Object.freeze(api.window);
  Object.defineProperty(window, '__VORLA__', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

// Prevents the default action of each key chord in KEYS, an array of [key, alt, ctrl, meta, shift]
// entries that guard_script fills with lowercased key names, and suppresses every context menu.
// Both listeners use the capture phase, so they run before the page's own handlers.
constexpr const char* GUARD_SCRIPT = R"JS((function () {
  'use strict';
  var KEYS = __KEYS__;
  function blocked(e) {
    var key = String(e.key || '').toLowerCase();
    // WebKitGTK names Shift+Tab (ISO_Left_Tab) "Unidentified"; its key code is still Tab's.
    if (key === 'unidentified' && e.keyCode === 9) key = 'tab';
    for (var i = 0; i < KEYS.length; i++) {
      var k = KEYS[i];
      if (k[0] === key && k[1] === e.altKey && k[2] === e.ctrlKey && k[3] === e.metaKey && k[4] === e.shiftKey) return true;
    }
    return false;
  }
  window.addEventListener('keydown', function (e) { if (blocked(e)) e.preventDefault(); }, true);
  window.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);
})();
)JS";

// Sends external links to the system opener instead of navigating the window: a primary click on
// an anchor with target _blank, or a Ctrl or Shift click on any anchor, whose address has another
// scheme or host and uses http, https, mailto or tel. composedPath also finds anchors inside
// shadow roots, and clicks a page handler already prevented are left alone.
constexpr const char* OPENER_SCRIPT = R"JS((function () {
  'use strict';
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.tagName && String(node.tagName).toUpperCase() === 'A' && node.href) { anchor = node; break; }
    }
    if (!anchor) return;
    if (!(anchor.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(anchor.href, window.location.href); } catch (_) { return; }
    // Custom schemes have an opaque origin in URL, so compare scheme and host.
    if (url.protocol === window.location.protocol && url.host === window.location.host) return;
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__VORLA__) window.__VORLA__.opener.openUrl(url.href).catch(function (err) { console.error(err); });
  });
})();
)JS";

// The next search starts after the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view secret) {
  std::string script = BRIDGE_SCRIPT;
  // Both values go in as JSON string literals, which are valid JavaScript; ensure_ascii escapes
  // non-ASCII characters and the replace handler substitutes invalid UTF-8 instead of throwing.
  replace_all(script, "__LABEL__", Value(std::string(label)).dump(-1, ' ', true, Value::error_handler_t::replace));
  replace_all(script, "__SECRET__", Value(std::string(secret)).dump(-1, ' ', true, Value::error_handler_t::replace));
  return script;
}

std::string new_bridge_secret() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  // 128 bits from the system's random source.
  for (int i = 0; i < 4; ++i) {
    // Each draw is taken as 32 bits and written as eight hex digits from the low nibble up, so the
    // secret is 32 characters long.
    uint32_t word = random();
    for (int j = 0; j < 8; ++j) out += HEX[(word >> (4 * j)) & 0xF];
  }
  return out;
}

bool take_bridge_secret(Value& message, std::string_view secret) {
  // No message passes against an empty expected secret.
  if (!message.is_object() || secret.empty()) return false;
  auto it = message.find("secret");
  if (it == message.end()) return false;
  std::string given = it->is_string() ? it->get<std::string>() : std::string();
  // The secret is removed before the message goes further, even when the check then fails, so
  // whatever handles the message next does not receive it.
  message.erase(it);
  // The loop touches every byte of the expected secret wherever a mismatch occurs, and a length
  // mismatch is folded into diff: "ab" against "abc" fails on length even though its two bytes
  // match.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

std::string guard_script() {
  Value keys = Value::array();
  // Key names are lowercased here because the page script lowercases e.key before comparing.
  for (const auto& k : guarded_keys()) {
    std::string key(k.key);
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keys.push_back(Value::array({key, k.alt, k.ctrl, k.meta, k.shift}));
  }
  std::string script = GUARD_SCRIPT;
  replace_all(script, "__KEYS__", keys.dump());
  return script;
}

std::string opener_script() { return OPENER_SCRIPT; }

// Ids come from a counter that only increases, so a removed id is not handed out again by later
// calls; unlisten of an unknown id does nothing.
ListenerId ShellCore::listen(std::string event, EventListener listener) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void ShellCore::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ShellCore::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void ShellCore::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  run_handler_ = std::move(handler);
}

void ShellCore::set_command_handler(PermissionChecker checker, CommandDispatcher dispatcher) {
  std::lock_guard lock(mutex_);
  checker_ = std::move(checker);
  dispatcher_ = std::move(dispatcher);
}

void ShellCore::set_operation_checker(PermissionChecker checker) {
  std::lock_guard lock(mutex_);
  operation_checker_ = std::move(checker);
}

void ShellCore::set_second_instance_handler(SecondInstanceHandler handler) {
  std::lock_guard lock(mutex_);
  second_instance_handler_ = std::move(handler);
}

void ShellCore::set_store(std::shared_ptr<KeyValueStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

void ShellCore::emit_to(std::string_view label, std::string_view event, const Value& payload) {
  deliver(std::string(label), event_envelope(event, payload));
}

void ShellCore::emit_all(std::string_view event, const Value& payload) {
  deliver(std::nullopt, event_envelope(event, payload));
}

void ShellCore::emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  deliver(std::string(label), event_envelope_json(event, payload_json));
}

void ShellCore::emit_json_all(std::string_view event, std::string_view payload_json) {
  deliver(std::nullopt, event_envelope_json(event, payload_json));
}

// The handler is copied under the lock and called after it is released, so a handler may call back
// into the core, for instance to replace itself, without deadlocking. The event is returned so the
// caller can read what the handler recorded on it.
WindowEvent ShellCore::raise_window_event(WindowEvent event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) handler(event);
  return event;
}

// Same copy-then-call pattern as raise_window_event.
RunEvent ShellCore::raise_run_event(RunEvent event) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = run_handler_;
  }
  if (handler) handler(event);
  return event;
}

void ShellCore::raise_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_instance_handler_;
  }
  if (handler) handler(args, cwd);
}

bool ShellCore::close_allowed(const std::string& label, bool closable) {
  // Every close request is raised to the window handler first, even for a window that is not
  // closable, so the handler always hears of it.
  WindowEvent event{WindowEvent::Kind::CloseRequested, label};
  event = raise_window_event(std::move(event));
  // On X11 "not closable" is only a hint to the window manager, which may send the request anyway.
  return closable && !event.close_prevented();
}

ShellCore::CloseStep ShellCore::begin_close(const std::string& label, bool closable) {
  // Refused when the window may not close, Destroy when the page has no close listener, and
  // AskPage otherwise, recording the label so the page's later destroy request is let through.
  if (!close_allowed(label, closable)) return CloseStep::Refused;
  std::lock_guard lock(mutex_);
  if (!close_listeners_.contains(label)) return CloseStep::Destroy;
  close_asked_.insert(label);
  return CloseStep::AskPage;
}

bool ShellCore::page_destroy_allowed(const std::string& label, bool closable) {
  {
    std::lock_guard lock(mutex_);
    // An earlier AskPage is consumed here, so one ask allows one destroy; a destroy the shell did
    // not ask for runs the full close check and raises CloseRequested again.
    if (close_asked_.erase(label)) return true;
  }
  return close_allowed(label, closable);
}

void ShellCore::set_page_close_listeners(const std::string& label, bool active) {
  std::lock_guard lock(mutex_);
  if (active)
    close_listeners_.insert(label);
  else
    close_listeners_.erase(label);
}

// Clears every per-window record, including the file grants, so a later window under the same
// label starts with none.
void ShellCore::forget_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    close_listeners_.erase(label);
    close_asked_.erase(label);
  }
  grants_.forget(label);
}

bool ShellCore::file_granted(std::string_view label, const std::string& path) const {
  return grants_.allowed(std::string(label), path);
}

void ShellCore::handle_page_message(const std::string& label, const Value& message, Reply reply) {
  // Wrapped once so that no path below, including the fallback after an exception, can answer
  // twice.
  reply = once(std::move(reply));
  if (!message.is_object()) return reply(CommandReply::failure("invalid message"));
  std::string kind = text_arg(message, "kind");
  try {
    if (kind == "invoke") return invoke(label, message, std::move(reply));
    if (kind == "emit") {
      page_emit(label, message);
      return reply(CommandReply::success(nullptr));
    }
    if (kind == "window" || kind == "plugin") {
      std::string op = text_arg(message, "op");
      std::string plugin = kind == "plugin" ? text_arg(message, "plugin") : std::string();
      // Permission names are "window.<op>" or "<plugin>.<op>", for example "dialog.open".
      std::string name = (kind == "window" ? std::string("window") : plugin) + "." + op;
      PermissionChecker checker;
      {
        std::lock_guard lock(mutex_);
        checker = operation_checker_;
      }
      // Unlike invoke, a missing operation checker lets every window and plugin operation through.
      if (checker && !checker(label, name)) return reply(CommandReply::failure(name + " not allowed by ACL"));
      if (kind == "window") return reply(window_op(label, op, arg(message, "args")));
      return reply(plugin_op(label, plugin, op, arg(message, "args")));
    }
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "page message of window {} failed: {}", label, e.what());
    return reply(CommandReply::failure("internal error"));
  }
  // Reached only when kind matched none of the branches above.
  reply(CommandReply::failure("invalid message"));
}

void ShellCore::invoke(const std::string& label, const Value& message, Reply reply) {
  const Value& cmd = arg(message, "cmd");
  if (!cmd.is_string()) return reply(CommandReply::failure("invalid message"));
  std::string command = cmd.get<std::string>();
  Value args = arg(message, "args");
  // A missing args field becomes an empty object, matching what the bridge sends for undefined;
  // other non-object values are passed on as they are.
  if (args.is_null()) args = Value::object();
  PermissionChecker checker;
  CommandDispatcher dispatcher;
  {
    std::lock_guard lock(mutex_);
    checker = checker_;
    dispatcher = dispatcher_;
  }
  // No checker means no window may call anything.
  if (!checker || !checker(label, command)) return reply(CommandReply::failure(not_allowed_text(command)));
  if (!dispatcher) return reply(CommandReply::failure(not_found_text(command)));
  try {
    // The dispatcher receives the reply and may answer later; if it throws after replying, the
    // once wrapper drops the second answer from the catch below.
    dispatcher(label, command, std::move(args), reply);
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "command {} failed to start: {}", command, e.what());
    reply(CommandReply::failure(error::to_client_error(error::message_error(e.what()))));
  }
}

void ShellCore::page_emit(const std::string& label, const Value& message) {
  const Value& event = arg(message, "event");
  if (!event.is_string()) return;
  std::string name = event.get<std::string>();
  Value payload = arg(message, "payload");
  // Listeners are copied under the lock and called outside it with the emitting window's label and
  // the payload; a non-string event name is dropped without error.
  std::vector<EventListener> matched;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == name) matched.push_back(entry.second);
  }
  // Other windows never hear a page's emit; its own listeners hear it inside the page.
  for (auto& listener : matched) listener(label, payload);
}

CommandReply ShellCore::plugin_op(const std::string& label, const std::string& plugin, const std::string& op,
                                  const Value& args) {
  if (plugin == "dialog" && op == "open") {
    FileDialog dialog;
    dialog.parent = label;
    // Only a boolean true enables multiple selection; any other value, such as the string "true",
    // means a single file.
    dialog.multiple = arg(args, "multiple").is_boolean() && arg(args, "multiple").get<bool>();
    dialog.title = text_arg(args, "title");
    dialog.accept_label = text_arg(args, "acceptLabel");
    dialog.cancel_label = text_arg(args, "cancelLabel");
    const Value& filters = arg(args, "filters");
    if (filters.is_array()) {
      for (const auto& f : filters) {
        FileFilter filter;
        filter.name = text_arg(f, "name");
        const Value& ext = arg(f, "extensions");
        if (ext.is_array())
          for (const auto& e : ext)
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        dialog.filters.push_back(std::move(filter));
      }
    }
    auto chosen = open_file_dialog(dialog);
    // A cancelled or empty choice answers null and grants nothing.
    if (!chosen || chosen->empty()) return CommandReply::success(nullptr);
    // Every chosen path is granted to the window before the reply, so the page can then load it
    // through the file route or reveal it.
    for (const auto& path : *chosen) grants_.grant(label, path);
    if (dialog.multiple) return CommandReply::success(Value(*chosen));
    // A single-file dialog answers with one path string rather than an array.
    return CommandReply::success(chosen->front());
  }
  if (plugin == "dialog" && op == "message") {
    MessageDialog dialog;
    dialog.parent = label;
    dialog.message = text_arg(args, "text");
    dialog.title = text_arg(args, "title");
    std::string kind = text_arg(args, "kind");
    // Any kind other than warning or error, including none, shows an info dialog.
    dialog.kind = kind == "warning" ? MessageDialog::Kind::Warning
                  : kind == "error" ? MessageDialog::Kind::Error
                                    : MessageDialog::Kind::Info;
    message_dialog(dialog);
    return CommandReply::success(nullptr);
  }
  if (plugin == "clipboard" && op == "writeText") {
    auto r = clipboard_set_text(text_arg(args, "text"));
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().display());
  }
  if (plugin == "clipboard" && op == "readText") {
    auto text = clipboard_text();
    // An empty clipboard answers null rather than an empty string.
    return CommandReply::success(text ? Value(*text) : Value());
  }
  // A store op other than get, set, delete or save leaves this block and ends in the unknown
  // operation failure.
  if (plugin == "store") {
    std::shared_ptr<KeyValueStore> store;
    {
      std::lock_guard lock(mutex_);
      store = store_;
    }
    if (!store) return CommandReply::failure("store unavailable");
    // A missing or non-string key reads as the empty string, and that empty string is then used as
    // the key.
    std::string key = text_arg(args, "key");
    if (op == "get") return CommandReply::success(store->get(key));
    if (op == "set") {
      // A missing value arrives as null, because arg returns null for it.
      store->set(key, arg(args, "value"));
      return CommandReply::success(nullptr);
    }
    if (op == "delete") {
      store->erase(key);
      return CommandReply::success(nullptr);
    }
    if (op == "save") {
      auto r = store->save();
      return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().display());
    }
  }
  if (plugin == "opener" && op == "revealItemInDir") {
    // Only a file the dialog or a drop handed to this window.
    std::string path = text_arg(args, "path");
    if (!grants_.allowed(label, path)) return CommandReply::failure("Not allowed to reveal path " + path);
    auto r = reveal_in_folder(path);
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().display());
  }
  if (plugin == "opener" && op == "openUrl") {
    auto r = open_url(text_arg(args, "url"));
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().display());
  }
  if (plugin == "os" && op == "locale") {
    auto info = os_info();
    // An unknown locale answers null.
    return CommandReply::success(info.locale ? Value(*info.locale) : Value());
  }
  if (plugin == "os" && op == "platform") return CommandReply::success(os_info().platform);
  // Any unmatched pair, for example "store.clear", fails with its dotted name.
  return CommandReply::failure(fmt::format("unknown operation {}.{}", plugin, op));
}

}  // namespace vorla::shell
