/*
 * Holds the fixed table of commands and the registry that routes interface calls to their
 * registered bodies. A body or a check is accepted only for a name in the table, and a body only
 * with the table's mode and keys. Dispatch copies a body and its checks under the lock, runs the
 * checks, then hands the body a shared ReplyOnce. ReplyOnce gives one answer: a result, a failure,
 * or a cancellation when it is dropped unanswered.
 */
#include "core/commands.hpp"
#include "core/log_target.hpp"

#include "log/log.hpp"

#include <boost/system/system_error.hpp>

#include <array>
#include <vector>

namespace vorla::core {

namespace {


using K = std::string_view;
// The argument keys of each command, in parameter order; register_inline and register_task must
// pass this same sequence.
constexpr std::array<K, 0> NONE{};
constexpr std::array<K, 2> LOGIN_KEYS{"id", "password"};
constexpr std::array<K, 1> PATH_KEYS{"path"};
constexpr std::array<K, 1> RESOLVED_KEYS{"resolved"};
constexpr std::array<K, 2> CHOICE_KEYS{"problemId", "choice"};
constexpr std::array<K, 2> TEXT_KEYS{"problemId", "text"};
constexpr std::array<K, 1> MESSAGE_KEYS{"message"};
constexpr std::array<K, 3> CODE_KEYS{"problemId", "language", "source"};
constexpr std::array<K, 2> FILE_KEYS{"problemId", "path"};
// Read in this order: with both missing, the error names "source".
constexpr std::array<K, 4> TEST_KEYS{"problemId", "source", "language", "testCases"};
constexpr std::array<K, 1> TEST_INFO_KEYS{"testCodeId"};
constexpr std::array<K, 1> SUBMISSION_INFO_KEYS{"submissionId"};
constexpr std::array<K, 1> REQUEST_KEYS{"request"};
constexpr std::array<K, 1> ID_KEYS{"id"};

constexpr auto I = CommandMode::inline_call;
constexpr auto T = CommandMode::task;

// Only names listed here can get a body, a check or a dispatch. The mode decides which register
// call a body must use.
const std::array<CommandSpec, 26> TABLE{{
    {"login", T, LOGIN_KEYS},
    {"logout", T, NONE},
    {"fetch_contest_list", T, NONE},
    {"get_time", I, NONE},
    {"get_user", I, NONE},
    {"refetch_user", T, NONE},
    {"upload_certificate", T, PATH_KEYS},
    {"recreate_window", T, NONE},
    {"close_popup", T, RESOLVED_KEYS},
    {"is_exam_session_active", T, NONE},
    {"get_stored_problems", T, NONE},
    {"get_stored_submissions", T, NONE},
    {"get_stored_test_codes", T, NONE},
    {"submit_choice", T, CHOICE_KEYS},
    {"submit_text", T, TEXT_KEYS},
    {"send_chat", T, MESSAGE_KEYS},
    {"submit_code", T, CODE_KEYS},
    {"submit_file", T, FILE_KEYS},
    {"test_code", T, TEST_KEYS},
    {"exit_contest", T, NONE},
    {"get_test_code_info", T, TEST_INFO_KEYS},
    {"get_code_submission_info", T, SUBMISSION_INFO_KEYS},
    {"language_start", T, REQUEST_KEYS},
    {"language_stop", T, REQUEST_KEYS},
    {"language_status", T, NONE},
    {"language_is_available", T, ID_KEYS},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return TABLE; }

// Scans all 26 entries in turn and returns a pointer into the static table.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : TABLE) {
    // Length first, then the bytes: only a whole, exact name matches.
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// For example, key id, command login and reason missing required key id give: invalid args `id`
// for command `login`: missing required key id.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

ReplyOnce::ReplyOnce(ReplyFn fn, std::string command) : fn_(std::move(fn)), command_(std::move(command)) {}

// Runs when the last owner is gone; fn_ is still set only if no send took it out.
ReplyOnce::~ReplyOnce() {
  if (!fn_) return;
  // A task dropped before it answered (the runtime stopped): the call still gets its answer.
  auto v = error::to_client_error(error::message_error("Command " + command_ + " was cancelled"));
  auto fn = std::move(fn_);
  fn(Reply::of(false, v));
}

// Takes fn_ out under the lock so only the first send answers; later sends return false. The
// callback runs after the lock is released.
bool ReplyOnce::send(Reply r) {
  ReplyFn fn;
  {
    std::lock_guard lk(m_);
    if (!fn_) return false;
    fn = std::move(fn_);
    fn_ = nullptr;
  }
  fn(std::move(r));
  return true;
}

void ReplyOnce::fail(const error::AppError& e) { send(Reply::of(false, error::to_client_error(e))); }

json::Value Reply::value() const {
  auto parsed = json::parse(json);
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

namespace detail {

// The client never sees the exception's text: an aborted asio operation reads as was cancelled,
// anything else as failed unexpectedly, and what() goes only to the log.
void fail_unexpectedly(ReplyOnce& reply, std::exception_ptr e) {
  std::string text = "Command " + reply.command() + " failed unexpectedly";
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    if (err.code() == boost::asio::error::operation_aborted) text = "Command " + reply.command() + " was cancelled";
  } catch (const std::exception& err) {
    log::error(LOG_TARGET, "command {} threw: {}", reply.command(), err.what());
  } catch (...) {
    log::error(LOG_TARGET, "command {} threw a non-standard exception", reply.command());
  }
  reply.fail(error::message_error(text));
}

}  // namespace detail

// True only when the table lists the name with this mode and the same keys in the same order, so
// keys {password, id} for login are refused.
bool CommandRegistry::check(std::string_view name, CommandMode mode, std::span<const std::string_view> keys) const {
  const CommandSpec* spec = find_command(name);
  if (!spec || spec->mode != mode || spec->keys.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (spec->keys[i] != keys[i]) return false;
  }
  return true;
}

// emplace keeps the first body for a name, so a second registration returns false.
bool CommandRegistry::add(std::string_view name, Handler h) {
  std::lock_guard lk(m_);
  return handlers_.emplace(std::string(name), std::move(h)).second;
}

bool CommandRegistry::has(std::string_view name) const {
  std::lock_guard lk(m_);
  return handlers_.find(name) != handlers_.end();
}

// Several checks may share a name; the multimap keeps them in insertion order.
bool CommandRegistry::add_check(std::string_view name, CallCheck check) {
  if (!find_command(name) || !check) return false;
  std::lock_guard lk(m_);
  checks_.emplace(std::string(name), std::move(check));
  return true;
}

// The lock is released before any check or body runs, so they may call has or add without blocking
// on m_. A name outside the table answers not found.
void CommandRegistry::dispatch(const App& app, const CallContext& ctx, std::string_view name, const json::Value& args,
                               ReplyFn reply) const {
  Handler h;
  std::vector<CallCheck> checks;
  if (find_command(name)) {
    std::lock_guard lk(m_);
    if (auto it = handlers_.find(name); it != handlers_.end()) h = it->second;
    auto [from, to] = checks_.equal_range(name);
    for (auto it = from; it != to; ++it) checks.push_back(it->second);
  }
  if (!h) {
    reply(Reply::of(false, json::Value(not_found_text(name))));
    return;
  }
  // The first refusal answers with its text as a JSON string, and the body is never called.
  for (const auto& check : checks) {
    if (auto refusal = check(app, ctx, args)) {
      reply(Reply::of(false, json::Value(std::move(*refusal))));
      return;
    }
  }
  h(app, ctx, args, std::make_shared<ReplyOnce>(std::move(reply), std::string(name)));
}

CallCheck granted_path_check(std::string key) {
  return [key = std::move(key)](const App& app, const CallContext& ctx,
                                const json::Value& args) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    // The exact text the dialog or the drop gave: no normalising, which could only widen it.
    if (app.windows().file_granted(ctx.window_label, it->get_ref<const std::string&>())) return std::nullopt;
    // The log names the window only, never the path.
    log::warn(LOG_TARGET, "Refused a path that window {} was not handed", ctx.window_label);
    return std::string(PATH_NOT_ALLOWED_TEXT);
  };
}

// If two threads make it at once, manage keeps the first, and both lookups return that one.
CommandRegistry& commands(const App& app) {
  if (auto r = app.state<CommandRegistry>()) return *r;
  app.manage(std::make_shared<CommandRegistry>());
  return *app.state<CommandRegistry>();
}

}  // namespace vorla::core
