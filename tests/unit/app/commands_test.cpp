/*
 * Exercises the command dispatcher from the outside. Each test builds a two-worker runtime, a fake
 * window port and an App, then registers command bodies in the App's registry. It sends calls
 * through app::handle_call with a window label and collects the answers in a Replies object. The
 * tests pin the order of the checks: permission first, then the registry, then argument decoding.
 * They also pin that inline commands answer before the call returns while task commands answer
 * later from the runtime, and that every call gets exactly one reply, whether the body succeeds,
 * fails, throws, is cancelled or is dropped. Waiting goes through eventually; the only fixed
 * sleeps are short pauses that give a stray second reply the chance to show up.
 */
#include "core/commands.hpp"
#include "core/fake_window_port.hpp"
#include "app/calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "support/wait.hpp"

namespace vorla::core {
namespace {

using runtime::awaitable;
using test::eventually;

// Collects the answers of the calls a test makes.
class Replies {
 public:
  // The callback captures this, so a Replies must outlive every call that holds its callback.
  // Answers from task commands arrive on runtime worker threads, hence the lock.
  ReplyFn fn() {
    return [this](Reply r) {
      std::lock_guard lk(m_);
      got_.push_back(std::move(r));
    };
  }
  std::size_t size() const {
    std::lock_guard lk(m_);
    return got_.size();
  }
  // Returns a copy, so the caller keeps a stable value after the lock is released; got_.at throws
  // std::out_of_range past the end.
  Reply at(std::size_t i) const {
    std::lock_guard lk(m_);
    return got_.at(i);
  }
  // Waits for `n` answers, then gives the last.
  Reply wait(std::size_t n = 1) const {
    // A timed-out wait records a failure but does not abort the test; the check that follows then
    // returns a default Reply instead of reading past the end.
    EXPECT_TRUE(eventually([&] { return size() >= n; }));
    return size() >= n ? at(n - 1) : Reply{};
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_;
  std::vector<Reply> got_;
};

// Members are built in declaration order (runtime, window port, then the App that refers to both)
// and destroyed in reverse, so the App goes before the runtime it uses.
class Commands : public ::testing::Test {
 protected:
  std::unique_ptr<runtime::Runtime> rt = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.workers = 2});
  std::shared_ptr<FakeWindowPort> windows = std::make_shared<FakeWindowPort>();
  App app{*rt, windows};

  // The window label is what the permission check looks at; the view is copied into an owned
  // string for the CallContext.
  void call(std::string_view window, std::string_view name, const json::Value& args, Replies& replies) {
    app::handle_call(app, CallContext{std::string(window)}, name, args, replies.fn());
  }
};

// The shape a failing call is expected to answer with: for example client_error("CONTEST_ENDED",
// {}) gives an object with an empty args array and message CONTEST_ENDED.
json::Value client_error(std::string code, std::vector<std::string> args) {
  return json::Value{{"args", args}, {"message", code}};
}

// Lookup is exact: a prefix, a longer name, another case, surrounding whitespace and the empty
// name all miss.
TEST(CommandTable, NamesMatchOnlyWholeAndExactly) {
  EXPECT_NE(find_command("get_time"), nullptr);
  for (const char* near : {"get_tim", "get_timee", "GET_TIME", " get_time", "get_time\n", ""})
    EXPECT_EQ(find_command(near), nullptr) << near;
  // The comparison adds 0 or 1 per entry. Two inline entries are expected; the other tests show
  // these are get_time and get_user.
  int inline_count = 0;
  for (const auto& c : command_table()) inline_count += c.mode == CommandMode::inline_call;
  EXPECT_EQ(inline_count, 2);
  // Its Java search runs probes: answered from a task, never within the dispatching call.
  EXPECT_EQ(find_command("language_is_available")->mode, CommandMode::task);
  EXPECT_EQ(find_command("get_user")->mode, CommandMode::inline_call);
  EXPECT_EQ(find_command("refetch_user")->mode, CommandMode::task);
}

// register_task succeeds only for a name in the table whose mode is task and whose keys match the
// table. A snake_case key, a name not in the table and a second registration of the same name are
// all refused.
TEST_F(Commands, RegistrationHoldsToTheTable) {
  auto& reg = commands(app);
  auto task = [](App, CallContext, std::string, uint16_t) -> awaitable<Result<void>> { co_return Result<void>{}; };
  EXPECT_FALSE((reg.register_task<std::string, uint16_t>("submit_choice", {"problem_id", "choice"}, task)));
  EXPECT_FALSE((reg.register_task<std::string, uint16_t>("submit_choices", {"problemId", "choice"}, task)));
  EXPECT_TRUE((reg.register_task<std::string, uint16_t>("submit_choice", {"problemId", "choice"}, task)));
  EXPECT_FALSE((reg.register_task<std::string, uint16_t>("submit_choice", {"problemId", "choice"}, task)));
  // get_time runs inline, never as a task.
  EXPECT_FALSE(reg.register_task<>("get_time", {}, [](App, CallContext) -> awaitable<Result<std::string>> {
    co_return std::string();
  }));
  EXPECT_TRUE(reg.register_inline<>("get_time", {}, [](const App&, const CallContext&) -> Result<std::string> {
    return std::string("2026-01-01T00:00:00Z");
  }));
  EXPECT_TRUE(reg.has("get_time"));
  // commands(app) gives back the same registry object each time, so registrations made through one
  // reference are seen by dispatch.
  EXPECT_EQ(&commands(app), &reg);
}

TEST_F(Commands, ThePermissionCheckComesFirstThenTheRegistry) {
  auto& reg = commands(app);
  ASSERT_TRUE(reg.register_inline<>("get_user", {}, [](const App&, const CallContext&) -> Result<json::Value> {
    return json::Value(nullptr);
  }));
  struct Case {
    const char* window;
    const char* command;
    bool ok;
    json::Value value;
  };
  // An ACL refusal wins even for names that have no command, such as fetch_problem_list from
  // login. A granted but unregistered name is answered with the not-found text.
  const Case cases[] = {
      {"login", "get_user", false, "Command get_user not allowed by ACL"},
      {"setup", "get_user", true, nullptr},
      {"exam", "fetch_problem_list", false, "Command fetch_problem_list not found"},
      {"exam", "fetch_submission_list", false, "Command fetch_submission_list not found"},
      {"login", "fetch_problem_list", false, "Command fetch_problem_list not allowed by ACL"},
      {"popup-1", "submit_code", false, "Command submit_code not allowed by ACL"},
      {"exam", "submit_code", false, "Command submit_code not found"},  // granted, not registered
  };
  for (const auto& c : cases) {
    Replies r;
    call(c.window, c.command, json::Value::object(), r);
    // ASSERT stops at the first case that did not answer within the call, since at(0) would
    // otherwise throw.
    ASSERT_EQ(r.size(), 1u) << c.command;  // these all answer within the call
    EXPECT_EQ(r.at(0).ok, c.ok) << c.window << " " << c.command;
    EXPECT_EQ(r.at(0).value(), c.value) << c.window << " " << c.command;
  }
}

TEST_F(Commands, ArgumentsAreDecodedByKeyBeforeTheBodyRuns) {
  // Captured by value into the body, which runs on a runtime worker; atomic because the test
  // thread reads the count.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto seen = std::make_shared<std::pair<std::string, uint16_t>>();
  ASSERT_TRUE((commands(app).register_task<std::string, uint16_t>(
      "submit_choice", {"problemId", "choice"},
      [calls, seen](App, CallContext, std::string pid, uint16_t choice) -> awaitable<Result<void>> {
        *seen = {pid, choice};
        ++*calls;
        co_return Result<void>{};
      })));
  struct Case {
    const char* args;
    const char* key;
    const char* reason;  // the decoder's reason, when we fix it here
  };
  // Each case breaks one rule: choice above the uint16_t maximum (70000 > 65535), a wrong key
  // name, a missing key, a string for a number, a negative number, a number for a string, and a
  // null document. The key listed is the one the decoder is expected to report. Where reason is
  // nullptr, only the prefix and a nonempty reason are checked.
  const Case refused[] = {
      {R"({"problemId":"p1","choice":70000})", "choice", nullptr},
      {R"({"problem_id":"p1","choice":1})", "problemId", "missing required key problemId"},
      {R"({"problemId":"p1"})", "choice", "missing required key choice"},
      {R"({"problemId":"p1","choice":"1"})", "choice", nullptr},
      {R"({"problemId":"p1","choice":-1})", "choice", nullptr},
      {R"({"problemId":7,"choice":1})", "problemId", nullptr},
      {R"(null)", "problemId", "missing required key problemId"},
  };
  for (const auto& c : refused) {
    Replies r;
    call("exam", "submit_choice", json::Value::parse(c.args), r);
    auto reply = r.wait();
    EXPECT_FALSE(reply.ok) << c.args;
    ASSERT_TRUE(reply.value().is_string()) << c.args;  // plain text, not a ClientError
    // For the missing-choice case the full text is: invalid args `choice` for command
    // `submit_choice`: missing required key choice.
    std::string prefix = std::string("invalid args `") + c.key + "` for command `submit_choice`: ";
    std::string text = reply.value().get<std::string>();
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the reason is given";
    if (c.reason) {
      EXPECT_EQ(text, prefix + c.reason);
    }
  }
  // No refused call reached the body, so decoding finishes before the body starts.
  EXPECT_EQ(calls->load(), 0);

  Replies r;
  // 65535 is the largest uint16_t, so the boundary decodes. The extra key is ignored rather than
  // refused.
  call("exam", "submit_choice", json::Value::parse(R"({"problemId":"p1","choice":65535,"extra":true})"), r);
  auto reply = r.wait();
  EXPECT_TRUE(reply.ok);
  // A successful Result<void> is answered with JSON null.
  EXPECT_EQ(reply.value(), json::Value(nullptr));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(*seen, (std::pair<std::string, uint16_t>{"p1", 65535}));
}

TEST_F(Commands, OptionalArgumentsMayBeAbsent) {
  // Seeded with a value so that a body that never ran would fail the nullopt check below.
  auto seen = std::make_shared<std::optional<std::string>>("unset");
  ASSERT_TRUE((commands(app).register_task<std::optional<std::string>>(
      "send_chat", {"message"}, [seen](App, CallContext, std::optional<std::string> m) -> awaitable<Result<void>> {
        *seen = m;
        co_return Result<void>{};
      })));
  Replies r;
  // An empty object: the optional key is absent and the call still succeeds with nullopt.
  call("exam", "send_chat", json::Value::object(), r);
  EXPECT_TRUE(r.wait().ok);
  EXPECT_EQ(*seen, std::nullopt);
}

TEST_F(Commands, EveryCallIsAnsweredExactlyOnce) {
  auto& reg = commands(app);
  ASSERT_TRUE((reg.register_task<std::string, std::string, std::string>(
      "submit_code", {"problemId", "language", "source"},
      [](App, CallContext, std::string pid, std::string, std::string) -> awaitable<Result<std::string>> {
        // The problemId picks the outcome: a message error, a coded error, a thrown exception or a
        // success value.
        if (pid == "fail") co_return std::unexpected(error::message_error("WebSocket is not connected"));
        if (pid == "code") co_return std::unexpected(error::AppError::code(error::ErrorCode::ContestEnded));
        if (pid == "throw") throw std::runtime_error("bug");
        co_return "submission-" + pid;
      })));
  ASSERT_TRUE((reg.register_task<std::string>("language_is_available", {"id"},
                                             [](App, CallContext, std::string id) -> awaitable<Result<bool>> {
                                               if (id == "throw") throw std::logic_error("bug");
                                               co_return id != "java";
                                             })));
  struct Case {
    const char* command;
    json::Value args;
    bool ok;
    json::Value value;
  };
  const json::Value code_args = {{"language", "cpp"}, {"source", "int main(){}"}};
  auto with = [&](const char* pid) {
    auto a = code_args;
    a["problemId"] = pid;
    return a;
  };
  // A message_error becomes MODULE_ERROR with its text as the only argument, and a coded error
  // keeps its code with no arguments. An exception becomes MODULE_ERROR with a fixed
  // failed-unexpectedly text that leaves out the exception's own message.
  const Case cases[] = {
      {"submit_code", with("p1"), true, "submission-p1"},
      {"submit_code", with("fail"), false, client_error("MODULE_ERROR", {"WebSocket is not connected"})},
      {"submit_code", with("code"), false, client_error("CONTEST_ENDED", {})},
      {"submit_code", with("throw"), false, client_error("MODULE_ERROR", {"Command submit_code failed unexpectedly"})},
      {"language_is_available", {{"id", "cpp"}}, true, true},
      {"language_is_available", {{"id", "java"}}, true, false},
      {"language_is_available", {{"id", "throw"}}, false,
       client_error("MODULE_ERROR", {"Command language_is_available failed unexpectedly"})},
  };
  for (const auto& c : cases) {
    Replies r;
    call("exam", c.command, c.args, r);
    auto reply = r.wait();
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(reply.value(), c.value) << c.args;
    // Give a stray second answer the chance to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counting after the pause checks the once-only rule, not just that a first answer came.
    EXPECT_EQ(r.size(), 1u) << c.args;
  }
}

TEST_F(Commands, InlineCommandsAnswerBeforeTheCallReturns) {
  ASSERT_TRUE(commands(app).register_inline<>("get_user", {}, [](const App&, const CallContext&) -> Result<json::Value> {
    return json::Value(nullptr);  // no candidate before sign-in
  }));
  Replies r;
  call("exam", "get_user", json::Value::object(), r);
  // No wait here: an inline body's answer must already be there when call returns.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r.at(0).ok);
  EXPECT_TRUE(r.at(0).value().is_null());
}

// Shared between a test and its task bodies. go parks the bodies until notified, and started
// counts bodies that began.
struct Gate {
  runtime::Notify go;
  std::atomic<int> started{0};
};

TEST_F(Commands, TaskCommandsRunConcurrentlyAndEachAnswersOnItsOwn) {
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE((commands(app).register_task<std::string, std::string, std::string>(
      "submit_code", {"problemId", "language", "source"},
      [gate](App, CallContext, std::string pid, std::string, std::string) -> awaitable<Result<std::string>> {
        ++gate->started;
        co_await gate->go.notified();
        co_return pid;
      })));
  Replies a, b;
  call("exam", "submit_code", {{"problemId", "a"}, {"language", "c"}, {"source", ""}}, a);
  call("exam", "submit_code", {{"problemId", "b"}, {"language", "c"}, {"source", ""}}, b);
  // waiting() == 2 shows both bodies suspended at the same time, so neither call held back the
  // other.
  ASSERT_TRUE(eventually([&] { return gate->go.waiting() == 2; }));  // both bodies are running
  // No reply yet, because a task answers only when its body finishes.
  EXPECT_EQ(a.size() + b.size(), 0u);
  // Two notify_one calls wake both waiters. Each body then answers its own call with its own
  // problemId, whatever order they resume in.
  gate->go.notify_one();
  gate->go.notify_one();
  EXPECT_EQ(a.wait().value(), "a");
  EXPECT_EQ(b.wait().value(), "b");
}

TEST_F(Commands, ACancelledTaskAnswersOnce) {
  // The throw comes before co_return, so the body fails as soon as it runs. The co_return keeps
  // the lambda a coroutine.
  ASSERT_TRUE(commands(app).register_task<>("language_status", {}, [](App, CallContext) -> awaitable<Result<void>> {
    // What an aborted wait throws inside the body.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return Result<void>{};
  }));
  Replies r;
  call("exam", "language_status", json::Value::object(), r);
  // operation_aborted is reported as a cancellation, not as the unexpected-failure text used for
  // other exceptions.
  EXPECT_EQ(r.wait().value(), client_error("MODULE_ERROR", {"Command language_status was cancelled"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r.size(), 1u);
}

TEST_F(Commands, ATaskDroppedUnfinishedStillAnswersOnce) {
  auto gate = std::make_shared<Gate>();
  // The body holds only a weak pointer, so the test's gate stays the sole owner of the Notify the
  // body waits on.
  std::weak_ptr<Gate> weak = gate;
  ASSERT_TRUE(commands(app).register_task<>("exit_contest", {}, [weak](App, CallContext) -> awaitable<Result<void>> {
    // If the gate is already gone when the body starts, the body finishes at once instead of
    // waiting.
    runtime::Notify* never = nullptr;
    if (auto g = weak.lock()) {
      ++g->started;
      never = &g->go;
    }
    if (never) co_await never->notified();  // never signalled
    co_return Result<void>{};
  }));
  Replies r;
  call("exam", "exit_contest", json::Value::object(), r);
  // The body must be parked on the Notify before the gate is released.
  ASSERT_TRUE(eventually([&] { return gate->go.waiting() == 1; }));
  EXPECT_EQ(r.size(), 0u);
  gate.reset();  // the only owner of what the task waits for goes away: the task is dropped
  ASSERT_TRUE(eventually([&] { return r.size() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A dropped body is expected to produce the same single cancellation answer as an aborted wait.
  EXPECT_EQ(r.size(), 1u);
  EXPECT_FALSE(r.at(0).ok);
  EXPECT_EQ(r.at(0).value(), client_error("MODULE_ERROR", {"Command exit_contest was cancelled"}));
}

}  // namespace
}  // namespace vorla::core
