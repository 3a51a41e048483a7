#pragma once
// The command registry: the interface's named calls, routed to the bodies that the owning
// services register. A call's arguments are decoded by key before its body runs; inline commands
// run within the call, the others as detached tasks on the shared runtime. Every call is
// answered exactly once: the result as JSON, a body's failure as the ClientError value, or one
// of the window shell's plain-text refusals. Arguments are never logged.
//
// A service registers its commands at start-up, for example:
//   commands(app).register_task<std::string, uint16_t>(
//       "submit_choice", {"problemId", "choice"},
//       [](App app, CallContext, std::string problem_id, uint16_t choice) -> runtime::awaitable<Result<void>> {
//         ...
//       });
// The keys must be the command's own, in order (see command_table()); argument types are read
// with json::from_value, std::optional<T> accepts a missing key. The result is written with
// json::to_value (void gives null, a json::Value passes as it is).

#include "core/app.hpp"
#include "error/error.hpp"
#include "error/result.hpp"
#include "json/json.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vorla::core {

struct CallContext {
  std::string window_label;  // the native label of the window that called
};

// ok: `json` is the result. Otherwise `json` is the rejection: a ClientError object, or a
// JSON string for the window shell's own refusals (not allowed, not found, invalid arguments).
// The text is written here, by our own writer, so records reach the page in table order.
struct Reply {
  bool ok = false;
  std::string json = "null";

  static Reply of(bool ok, const json::Value& v) { return {ok, json::write_value(v)}; }
  json::Value value() const;  // the text parsed back (tests, logs of shapes)
};
using ReplyFn = std::function<void(Reply)>;

enum class CommandMode { inline_call, task };

// The program's commands, in table order, with their argument keys.
struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::span<const std::string_view> keys;
};
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);  // whole, exact match

std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Delivers at most one reply; if none was delivered when the last copy goes away (a task that
// was dropped unrun), it answers with `fallback`.
class ReplyOnce {
 public:
  ReplyOnce(ReplyFn fn, std::string command);
  ~ReplyOnce();
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  bool send(Reply r);
  void succeed(std::string json) { send({true, std::move(json)}); }
  void fail(const error::AppError& e);    // through to_client_error
  void reject(const std::string& text) { send(Reply::of(false, json::Value(text))); }
  const std::string& command() const { return command_; }

 private:
  std::mutex m_;
  ReplyFn fn_;
  std::string command_;
};

namespace detail {

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One argument by key: a missing key (or null) reads as none only for optional arguments.
template<class T>
std::expected<T, std::string> decode_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) v = &*it;
  }
  if constexpr (IsOptional<T>::value) {
    if (!v || v->is_null()) return T{};
  }
  if (!v) return std::unexpected("missing required key " + std::string(key));
  auto r = json::from_value<T>(*v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

template<class R>
std::string result_json(R& r) {
  if constexpr (std::is_void_v<typename R::value_type>) {
    return "null";
  } else if constexpr (std::is_same_v<typename R::value_type, json::Value>) {
    return json::write_value(*r);
  } else {
    return json::write(*r);
  }
}

template<class R>
void deliver(ReplyOnce& reply, R& r) {
  if (r) {
    reply.succeed(result_json(r));
  } else {
    reply.fail(r.error());
  }
}

void fail_unexpectedly(ReplyOnce& reply, std::exception_ptr e);

// Decodes every key in order; the first failure rejects the call.
template<class... Args, std::size_t... I>
std::optional<std::tuple<Args...>> decode_all([[maybe_unused]] const json::Value& args,
                                              [[maybe_unused]] std::span<const std::string_view> keys,
                                              [[maybe_unused]] ReplyOnce& reply, std::index_sequence<I...>) {
  [[maybe_unused]] std::tuple<std::optional<Args>...> out;
  bool ok = true;
  [[maybe_unused]] auto one = [&](auto& slot, std::string_view key) {
    if (!ok) return;
    using T = typename std::decay_t<decltype(slot)>::value_type;
    auto r = decode_arg<T>(args, key);
    if (!r) {
      ok = false;
      reply.reject(invalid_args_text(key, reply.command(), r.error()));
      return;
    }
    slot.emplace(std::move(*r));
  };
  (one(std::get<I>(out), keys[I]), ...);
  if (!ok) return std::nullopt;
  return std::tuple<Args...>(std::move(*std::get<I>(out))...);
}

template<class F, class... Args>
runtime::awaitable<void> run_command_task(F body, App app, CallContext ctx, std::tuple<Args...> args,
                                          std::shared_ptr<ReplyOnce> reply) {
  std::exception_ptr failure;
  try {
    auto op = std::apply([&](Args&... a) { return body(app, ctx, std::move(a)...); }, args);
    auto r = co_await std::move(op);
    deliver(*reply, r);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) fail_unexpectedly(*reply, failure);
}

}  // namespace detail

// A look at a call's arguments before they are decoded: a text refuses the call, as the window
// shell's own refusals do (a plain text, not a ClientError), and the body does not run.
using CallCheck = std::function<std::optional<std::string>(const App&, const CallContext&, const json::Value& args)>;

// The refusal of a path that the calling window's page was not handed by the native file dialog
// or a drop. It does not quote the path.
inline constexpr std::string_view PATH_NOT_ALLOWED_TEXT = "Not allowed to read this path";

// For a command whose argument `key` names a local file that it reads: only a path granted to
// the calling window passes. A missing or non-text argument is left to the decoding.
CallCheck granted_path_check(std::string key);

class CommandRegistry {
 public:
  using Handler = std::function<void(const App&, const CallContext&, const json::Value&, std::shared_ptr<ReplyOnce>)>;

  // Runs `check` before every call of `name`, whatever registers its body. False when the name
  // is not one of the commands.
  bool add_check(std::string_view name, CallCheck check);

  // Inline body: Result<R>(const App&, const CallContext&, Args...). `name` must be one of the
  // inline commands, `keys` its argument keys in order. False (nothing registered) otherwise or
  // when the name has a body already.
  template<class... Args, class F>
  bool register_inline(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys, F body) {
    if (!check(name, CommandMode::inline_call, keys)) return false;
    return add(name, [body = std::move(body), keys](const App& app, const CallContext& ctx, const json::Value& args,
                                                   std::shared_ptr<ReplyOnce> reply) {
      auto decoded = detail::decode_all<Args...>(args, keys, *reply, std::index_sequence_for<Args...>{});
      if (!decoded) return;
      try {
        auto r = std::apply([&](Args&... a) { return body(app, ctx, std::move(a)...); }, *decoded);
        detail::deliver(*reply, r);
      } catch (...) {
        detail::fail_unexpectedly(*reply, std::current_exception());
      }
    });
  }

  // Task body: awaitable<Result<R>>(App, CallContext, Args...) (take parameters by value).
  template<class... Args, class F>
  bool register_task(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys, F body) {
    if (!check(name, CommandMode::task, keys)) return false;
    return add(name, [body = std::move(body), keys](const App& app, const CallContext& ctx, const json::Value& args,
                                                   std::shared_ptr<ReplyOnce> reply) {
      auto decoded = detail::decode_all<Args...>(args, keys, *reply, std::index_sequence_for<Args...>{});
      if (!decoded) return;
      // Detached: the task answers the call itself.
      app.spawn(detail::run_command_task<F, Args...>(body, app, ctx, std::move(*decoded), std::move(reply)));
    });
  }

  // Routes one call that passed the permission check. Always answers through `reply`.
  void dispatch(const App& app, const CallContext& ctx, std::string_view name, const json::Value& args,
                ReplyFn reply) const;

  bool has(std::string_view name) const;

 private:
  bool check(std::string_view name, CommandMode mode, std::span<const std::string_view> keys) const;
  bool add(std::string_view name, Handler h);

  mutable std::mutex m_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::multimap<std::string, CallCheck, std::less<>> checks_;
};

// The application's registry (a managed state, made on first use).
CommandRegistry& commands(const App& app);

}  // namespace vorla::core
