// The exam window's judge and chat commands through the command registry, against the fake
// contest server: the frames they send, the values they answer with, and every way a request
// can fail.

#include <gtest/gtest.h>

#include <future>

#include "core/commands.hpp"
#include "services/contest/exam_state.hpp"
#include "socket/socket_fixture.hpp"
#include "socket/socket_helpers.hpp"

namespace vorla::services::contest {
namespace {

using namespace std::chrono_literals;
using test::quiet;
using test::FakeContestServer;
using test::RequestBehaviour;
using test::SocketAction;
using test::SocketFixture;

// One call as the exam window makes it; waits for its reply.
core::Reply call(SocketFixture& f, const std::string& name, const json::Value& args) {
  std::promise<core::Reply> promise;
  auto future = promise.get_future();
  // The reply callback fulfils this promise, so waiting on the future turns the callback-style
  // dispatch into a blocking call. Each test case therefore sees its reply before the next case
  // begins.
  core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, name, args,
                                [&promise](core::Reply r) { promise.set_value(std::move(r)); });
  // The 120 s wait only reports a stuck command by name. get() below still blocks until the reply
  // arrives, so the promise captured by reference outlives the callback.
  EXPECT_EQ(future.wait_for(120s), std::future_status::ready) << name;
  return future.get();
}

// Builds the error value that a failed request reply carries: a message code and its argument
// strings. For example, client_error("NETWORK_ERROR") holds message "NETWORK_ERROR" and an empty
// args list.
json::Value client_error(std::string code, std::vector<std::string> args = {}) {
  return json::Value{{"args", std::move(args)}, {"message", std::move(code)}};
}

// The request kind each command sends, with arguments that reach the server, and for the
// queries a record for the server to answer with (it knows none of these identifiers).
struct Command {
  // Registry name passed to dispatch.
  std::string name;
  // The frame's "type" field, which is also the key that on_request matches a server behaviour by.
  std::string type;
  // Arguments that pass validation, so the command always gets as far as sending its frame.
  json::Value args;
  // Present only for the two query commands. The failure test wraps it under "info" to give the
  // server a well-formed answer of the command's own type.
  std::optional<json::Value> info;
};
// Linear lookup in a table built once on first use; the returned reference stays valid for the
// program's lifetime. An unknown name throws, so a mistyped name fails the test instead of
// silently matching nothing.
const Command& command(const std::string& name) {
  static const std::vector<Command> commands = {
      {"submit_code", "SUBMIT_CODE", {{"problemId", "p1"}, {"language", "cpp"}, {"source", "int main(){}"}}, {}},
      {"test_code",
       "TEST_CODE",
       {{"problemId", "p1"}, {"source", "x"}, {"language", "python"}, {"testCases", json::Value::array()}},
       {}},
      {"send_chat", "SEND_CHAT", {{"message", "hello"}}, {}},
      {"get_test_code_info",
       "GET_TEST_CODE_INFO",
       {{"testCodeId", "t1"}},
       json::Value{{"id", "t1"}, {"language", "cpp"}, {"source", ""}, {"testCases", json::Value::array()}, {"createdAt", ""}}},
      {"get_code_submission_info",
       "GET_CODE_SUBMISSION_INFO",
       {{"submissionId", "s1"}},
       json::Value{{"language", "cpp"}, {"source", ""}, {"groups", json::Value::array()}}},
  };
  for (const auto& c : commands)
    if (c.name == name) return c;
  throw std::logic_error("unknown command " + name);
}
// The commands that send a request frame. The failure, timeout and no-connection tests loop over
// this list so that each command meets the same server behaviours.
const char* const REQUEST_COMMANDS[] = {"submit_code", "test_code", "send_chat", "get_test_code_info",
                                        "get_code_submission_info"};

struct Fixture {
  // The server is initialised before f because it is declared first, and f is handed that server.
  // The commands are registered on f's app before start(), so the registry already holds them once
  // the connection is up.
  Fixture() : server(quiet()), f(server) {
    register_exam_commands(f.app);
    f.start();
  }
  // Declaration order matters: server is built before f and destroyed after it, so it outlives the
  // fixture that refers to it.
  FakeContestServer server;
  SocketFixture f;
};

// The frame's exact text, with "{id}" standing for the identifier the client chose.
std::string with_id(std::string text, const std::string& id) {
  // Replaces every "{id}" occurrence, searching again from the start after each replacement; 4 is
  // the length of "{id}". For example, with_id(R"({"id":"{id}"})", "r7") gives {"id":"r7"}.
  for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, id);
  return text;
}

// For each case, a single request is sent. The frame's full text, including key order and escapes,
// and the reply's JSON text are both compared as exact strings.
TEST(ExamCommands, FramesAndResultsAreExact) {
  Fixture x;
  struct Case {
    const char* name;
    std::string command;
    json::Value args;
    std::optional<json::Value> answer_fields;  // laid over the server's own answer
    std::string frame;                         // the text the server receives
    std::string result;                        // the reply's JSON text
  };
  const Case cases[] = {
      {"code",
       "submit_code",
       {{"problemId", "p1"}, {"language", "cpp"}, {"source", "int main() {\n  puts(\"\\\\ü\");\n}"}},
       json::Value{{"submissionId", "s-1"}},
       R"({"id":"{id}","type":"SUBMIT_CODE","problemId":"p1","language":"cpp","source":"int main() {\n  puts(\"\\\\ü\");\n}"})",
       R"("s-1")"},
      // An unknown language goes on unchanged; the identifier comes back exactly as sent.
      {"empty code",
       "submit_code",
       {{"problemId", ""}, {"language", "brainfuck"}, {"source", ""}},
       json::Value{{"submissionId", "a \"quoted\" id"}},
       R"({"id":"{id}","type":"SUBMIT_CODE","problemId":"","language":"brainfuck","source":""})",
       R"("a \"quoted\" id")"},
      // Read as source then language, written as language then source; cases in the given order,
      // extra keys of a case dropped.
      {"test run",
       "test_code",
       {{"problemId", "p2"},
        {"source", "print(input())"},
        {"language", "python"},
        {"testCases",
         {{{"target", "2"}, {"input", "1"}, {"note", "x"}}, {{"input", ""}, {"target", ""}}, {{"input", "b"}, {"target", "a"}}}}},
       json::Value{{"testCodeId", ""}},
       R"j({"id":"{id}","type":"TEST_CODE","problemId":"p2","language":"python","source":"print(input())","testCases":[{"input":"1","target":"2"},{"input":"","target":""},{"input":"b","target":"a"}]})j",
       R"("")"},
      {"test run without cases",
       "test_code",
       {{"problemId", "p2"}, {"source", ""}, {"language", ""}, {"testCases", json::Value::array()}},
       json::Value{{"testCodeId", "t-9"}},
       R"({"id":"{id}","type":"TEST_CODE","problemId":"p2","language":"","source":"","testCases":[]})",
       R"("t-9")"},
      {"chat", "send_chat", {{"message", "질문 있습니다"}}, std::nullopt,
       R"({"id":"{id}","type":"SEND_CHAT","message":"질문 있습니다"})", "null"},
      {"empty chat", "send_chat", {{"message", ""}}, std::nullopt, R"({"id":"{id}","type":"SEND_CHAT","message":""})",
       "null"},
  };
  // The cases share one connection and one server, so each case clears the server's records and
  // sets its own behaviour before calling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first leaves only this case's request in frames(), which is what lets the size
    // check below expect exactly 1.
    x.server.clear_records();
    const std::string type = command(c.command).type;
    // times = 1 limits the override to this case's request. The chat cases set no override and
    // take the server's default answer, and their reply is the text "null".
    if (c.answer_fields) x.server.on_request(type, RequestBehaviour{.answer_fields = *c.answer_fields, .times = 1});
    auto reply = call(x.f, c.command, c.args);
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, c.result);
    auto frames = x.server.frames();
    ASSERT_EQ(frames.size(), 1u);
    // The client chooses the request id, so it is read back from the received frame and
    // substituted into the expected text before comparing.
    EXPECT_EQ(frames[0].payload, with_id(c.frame, frames[0].id()));
  }
  // After every reply has come back, no request is left waiting for an answer.
  EXPECT_EQ(x.f.waiter_entries(), 0u);
  // Successful calls write nothing of their own.
  EXPECT_FALSE(x.f.logs.contains("[API] "));
}

// Each case has exactly one missing, null or mistyped argument, or a test case without input or
// target. The error must name the first bad key in reading order: submit_code with only problemId
// names "language", not "source".
TEST(ExamCommands, ArgumentErrorsNameTheFirstKeyInReadingOrderAndSendNothing) {
  Fixture x;
  struct Case {
    std::string command;
    json::Value args;
    std::string key;
  };
  const Case cases[] = {
      {"submit_code", {{"problemId", "p1"}}, "language"},
      {"submit_code", {{"problemId", "p1"}, {"language", nullptr}, {"source", "x"}}, "language"},
      {"test_code", {{"problemId", "p1"}, {"testCases", json::Value::array()}}, "source"},
      {"test_code", {{"problemId", "p1"}, {"source", "x"}, {"language", "cpp"}, {"testCases", {{{"input", "1"}}}}},
       "testCases"},
      {"test_code", {{"problemId", "p1"}, {"source", "x"}, {"language", "cpp"}, {"testCases", {{{"target", "1"}}}}},
       "testCases"},
      {"send_chat", {{"message", 5}}, "message"},
      {"get_test_code_info", json::Value::object(), "testCodeId"},
      {"get_code_submission_info", {{"submissionId", nullptr}}, "submissionId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto reply = call(x.f, c.command, c.args);
    ASSERT_FALSE(reply.ok);
    // Argument errors come back as a bare string, unlike the message/args object that request
    // failures carry below.
    auto text = reply.value();
    ASSERT_TRUE(text.is_string()) << reply.json;
    EXPECT_TRUE(text.get<std::string>().starts_with("invalid args `" + c.key + "` for command `" + c.command + "`"))
        << text;
  }
  // Checked once after all cases: validation failures never produce a frame and never register a
  // waiter.
  EXPECT_TRUE(x.server.frames().empty());
  EXPECT_EQ(x.f.waiter_entries(), 0u);
}

// Every request command meets every server behaviour below, sharing one connection across all
// iterations. Success must log nothing, and each failure must add exactly one "[API] " line.
TEST(ExamCommands, EveryRequestCommandFailsAsItsRequestDoes) {
  Fixture x;
  struct Case {
    const char* name;
    RequestBehaviour behaviour;
    std::optional<json::Value> error;  // none: the call succeeds
  };
  // An answer that arrives before its acknowledgement still succeeds. An error code is rendered in
  // camel case with its arguments quoted and escaped, e.g. NOT_FOUND with x becomes NotFound,
  // args: ["x", ...].
  const Case cases[] = {
      {"answer before its acknowledgement", {.answer_before_ack = true}, std::nullopt},
      {"no acknowledgement, no answer", {.acks = 0, .answer = false}, client_error("NETWORK_ERROR")},
      {"contest ended", {.error_code = "CONTEST_ENDED"}, client_error("MODULE_ERROR", {"WS Error: ContestEnded, args: []"})},
      {"argument with a quote",
       {.error_code = "NOT_FOUND", .error_args = {"x", "say \"hi\""}},
       client_error("MODULE_ERROR", {R"(WS Error: NotFound, args: ["x", "say \"hi\""])"})},
      {"another kind's answer", {.answer_type = "SUBMIT_ANSWER"}, client_error("MODULE_ERROR", {"Unexpected response type"})},
  };
  for (const char* name : REQUEST_COMMANDS) {
    const auto& cmd = command(name);
    for (const auto& c : cases) {
      SCOPED_TRACE(cmd.name + ": " + c.name);
      auto behaviour = c.behaviour;
      // Query commands need an answer of their own type carrying an info record to succeed. A case
      // that names its own answer_type keeps it, so the wrong-type case stays wrong.
      if (cmd.info && !behaviour.answer_type) {
        behaviour.answer_type = cmd.type;
        behaviour.answer_fields = json::Value{{"info", *cmd.info}};
      }
      x.server.on_request(cmd.type, behaviour);
      // The log count is taken before the call, so the checks afterwards measure only this call's
      // lines.
      auto logged = x.f.logs.count("[API] ");
      auto reply = call(x.f, cmd.name, cmd.args);
      if (!c.error) {
        EXPECT_TRUE(reply.ok) << reply.json;
        EXPECT_EQ(x.f.logs.count("[API] "), logged);
      } else {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value(), *c.error) << reply.json;
        // The one record of the failure, written by the conversion.
        EXPECT_EQ(x.f.logs.count("[API] "), logged + 1);
      }
      // Waiter cleanup is polled rather than asserted at once, and must reach zero before the next
      // call reuses the connection.
      EXPECT_TRUE(test::eventually([&] { return x.f.waiter_entries() == 0; }));
    }
  }
  // The two judge requests take each other's answers for what they are: another kind.
  x.server.on_request("TEST_CODE", RequestBehaviour{.answer_type = "SUBMIT_CODE", .answer_fields = json::Value{{"submissionId", "s"}}});
  // The answer type must match the request type exactly: a SUBMIT_CODE answer to a TEST_CODE
  // request is rejected, and likewise for the two info queries below.
  EXPECT_EQ(call(x.f, "test_code", command("test_code").args).value(),
            client_error("MODULE_ERROR", {"Unexpected response type"}));
  x.server.on_request("GET_TEST_CODE_INFO", RequestBehaviour{.answer_type = "GET_CODE_SUBMISSION_INFO",
                                                             .answer_fields = json::Value{{"info",
                                                                                           {{"language", "cpp"},
                                                                                            {"source", ""},
                                                                                            {"groups", json::Value::array()}}}}});
  EXPECT_EQ(call(x.f, "get_test_code_info", command("get_test_code_info").args).value(),
            client_error("MODULE_ERROR", {"Unexpected response type"}));
}

// With answer_second shrunk, the acknowledgement still arrives but the answer never does. Each
// call must then end with NETWORK_ERROR once the scaled limit passes, rather than waiting the full
// time.
TEST(ExamCommands, AnAcknowledgedRequestWithoutAnswerRunsOutAtItsLimit) {
  FakeContestServer server(quiet());
  auto timings = test::short_timings();
  timings.answer_second = 5ms;  // 900 s is 4.5 s, 30 s is 150 ms
  SocketFixture f(server, timings);
  register_exam_commands(f.app);
  f.start();
  for (const char* name : REQUEST_COMMANDS) {
    SCOPED_TRACE(name);
    server.on_request(command(name).type, RequestBehaviour{.answer = false});
    auto reply = call(f, name, command(name).args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value(), client_error("NETWORK_ERROR"));
  }
  // Timed-out requests leave no waiter behind.
  EXPECT_EQ(f.waiter_entries(), 0u);
}

// start() is never called here, so no socket exists. Each request fails immediately with
// MODULE_ERROR, and the checks after the loop confirm the server saw no frames.
TEST(ExamCommands, WithoutConnectionEveryRequestFailsAtOnce) {
  FakeContestServer server(quiet());
  SocketFixture f(server);
  register_exam_commands(f.app);
  for (const char* name : REQUEST_COMMANDS) {
    SCOPED_TRACE(name);
    auto reply = call(f, name, command(name).args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value(), client_error("MODULE_ERROR", {"WebSocket is not connected"}));
  }
  EXPECT_TRUE(server.frames().empty());
  EXPECT_EQ(f.waiter_entries(), 0u);
}

// Shows that a connection drop settles pending requests at once. An answer that arrives later, on
// the new connection, matches nothing and is only logged.
TEST(ExamCommands, ALostConnectionFailsTheCallAtOnceAndALateAnswerFindsNoWaiter) {
  Fixture x;
  // Acknowledged, then the connection is lost before the answer: the call fails with the loss,
  // not at the end of its 900 s limit.
  std::mutex m;
  // Written by the server's handler and read by the test thread, hence guarded by m.
  std::string request_id;
  // The handler records the request id, then answers with an acknowledgement followed by a dropped
  // connection, so the answer never comes on this socket.
  x.server.on_request("SUBMIT_CODE", [&](const nlohmann::json& request) -> std::optional<std::vector<SocketAction>> {
    {
      std::lock_guard lock(m);
      request_id = request.value("id", "");
    }
    return std::vector<SocketAction>{SocketAction::json_frame({{"type", "REQUEST_ACK"}, {"requestId", request.value("id", "")}}),
                                     SocketAction::drop_connection()};
  });
  auto answered = call(x.f, "submit_code", command("submit_code").args);
  EXPECT_FALSE(answered.ok);
  EXPECT_EQ(answered.value(), client_error("NETWORK_ERROR"));
  // The failed call has already removed its waiter, which is why the later answer below finds
  // none.
  EXPECT_EQ(x.f.waiter_entries(), 0u);
  // Two connections means the original plus one the client opened again by itself after the drop.
  ASSERT_TRUE(x.server.wait_for_websocket_connections(2, 30s));
  // Waits until the client reports connected and the server holds only the new socket, so the send
  // below reaches the reconnected client.
  ASSERT_TRUE(test::eventually([&] { return x.f.connected() && x.server.open_websockets() == 1; }));
  std::string id;
  {
    std::lock_guard lock(m);
    id = request_id;
  }
  // The answer over the next connection is only logged.
  x.server.send({SocketAction::json_frame({{"id", id}, {"type", "SUBMIT_CODE"}, {"submissionId", "after-reconnect"}})});
  ASSERT_TRUE(test::eventually([&] { return x.f.logs.contains("No waiter found for response id: " + id); }));
}

// ---- judge result queries ----

nlohmann::json test_case(nlohmann::json overrides = nlohmann::json::object()) {
  nlohmann::json c{{"id", "c1"},       {"input", "1 2"},   {"output", "3"}, {"error", nullptr},
                   {"target", "3"},    {"status", "ACCEPTED"}, {"time", 12}, {"memory", 2048}};
  c.update(overrides);
  return c;
}

// Wraps cases in a complete test-run record whose error is null, so single keys can be erased or
// changed against a valid baseline.
nlohmann::json test_code_info(nlohmann::json cases) {
  return {{"id", "t1"},        {"language", "cpp"}, {"source", "src"}, {"testCases", std::move(cases)},
          {"createdAt", "2026-12-14T10:00:00.5+09:00"}, {"error", nullptr}};
}

// Raw answers are sent as text, so key order, extra keys and missing fields reach the client
// exactly as written. The replies show how the client writes the records back out.
TEST(JudgeQueries, RecordsAreWrittenAnewInTheirOwnKeyOrder) {
  Fixture x;
  // Keys in another order, extra keys, a missing and a present error, and another record's id.
  const std::string test_answer = R"({"info":{"zzz":1,"error":"compile failed","createdAt":"later","testCases":[)"
                                  R"({"memory":18446744073709551615,"time":0,"status":"WRONG_ANSWER","target":"t","output":"o","input":"i","id":"b","extra":[]},)"
                                  R"({"id":"a","input":"","output":"","error":"boom","target":"","status":"SKIPPED","time":5,"memory":7}],)"
                                  R"("source":"s","language":"l","id":"other"},"type":"GET_TEST_CODE_INFO","id":"{id}","more":true})";
  // times = 1 lets the later test_code run get its default answer from the fake server instead of
  // this text.
  x.server.on_request("GET_TEST_CODE_INFO", RequestBehaviour{.raw_answer = test_answer, .times = 1});
  auto reply = call(x.f, "get_test_code_info", {{"testCodeId", ""}});
  ASSERT_TRUE(reply.ok) << reply.json;
  // The output uses a fixed key order; a missing case error becomes null, and extra keys at every
  // level are dropped. The record's own id "other" is kept even though "" was requested.
  // 18446744073709551615, the largest unsigned 64-bit value, passes through unchanged.
  EXPECT_EQ(reply.json,
            R"({"id":"other","language":"l","source":"s","testCases":[)"
            R"({"id":"b","input":"i","output":"o","error":null,"target":"t","status":"WRONG_ANSWER","time":0,"memory":18446744073709551615},)"
            R"({"id":"a","input":"","output":"","error":"boom","target":"","status":"SKIPPED","time":5,"memory":7}],)"
            R"("createdAt":"later","error":"compile failed"})");
  EXPECT_EQ(x.server.frames().back().payload, with_id(R"({"id":"{id}","type":"GET_TEST_CODE_INFO","testCodeId":""})",
                                                      x.server.frames().back().id()));

  const std::string submission_answer =
      R"({"id":"{id}","type":"GET_CODE_SUBMISSION_INFO","info":{"groups":["ACCEPTED","TIME_LIMIT_EXCEEDED","COMPILATION_ERROR"],"x":{},"source":"int","language":"cpp"}})";
  x.server.on_request("GET_CODE_SUBMISSION_INFO", RequestBehaviour{.raw_answer = submission_answer, .times = 1});
  reply = call(x.f, "get_code_submission_info", {{"submissionId", "s1"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  // The submission record drops "x", adds "error":null, and keeps the verdicts in order.
  EXPECT_EQ(reply.json,
            R"({"language":"cpp","source":"int","groups":["ACCEPTED","TIME_LIMIT_EXCEEDED","COMPILATION_ERROR"],"error":null})");
  EXPECT_EQ(x.server.frames().back().payload,
            with_id(R"({"id":"{id}","type":"GET_CODE_SUBMISSION_INFO","submissionId":"s1"})", x.server.frames().back().id()));

  // What the fake judge keeps of a test run comes back whole, in table order.
  x.server.clear_records();
  auto run = call(x.f, "test_code",
                  {{"problemId", "p1"}, {"source", "s"}, {"language", "cpp"}, {"testCases", {{{"input", "1"}, {"target", "1"}}}}});
  ASSERT_TRUE(run.ok) << run.json;
  // The string that test_code returns is passed unchanged as the query's testCodeId, and the
  // record's id matches it.
  auto info = call(x.f, "get_test_code_info", {{"testCodeId", run.value()}});
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.value()["id"], run.value());
  EXPECT_EQ(info.value()["testCases"].size(), 1u);
  EXPECT_EQ(info.value()["error"], nullptr);
}

TEST(JudgeQueries, AnUnreadableRecordFailsTheQuery) {
  Fixture x;
  // Takes j by value, so erasing the key leaves the caller's record untouched.
  auto without = [](nlohmann::json j, const char* key) {
    j.erase(key);
    return j;
  };
  // A number as the server would write it: the text stands in the record as it is.
  auto with_number = [](const char* key, const char* text) {
    // Puts the "@@" marker in the key, then replaces the quoted marker (4 characters) with raw
    // text so the value appears unquoted. For example, with_number("time", "1.5") yields
    // "time":1.5.
    std::string info = test_code_info({test_case({{key, "@@"}})}).dump();
    return info.replace(info.find("\"@@\""), 4, text);
  };
  struct Case {
    const char* name;
    std::string info;
  };
  // Together these cases require a verdict from a fixed upper-case set; time and memory as plain
  // non-negative integers with no point or exponent, within 64 bits; and every listed field
  // present.
  const Case cases[] = {
      {"unknown verdict", test_code_info({test_case({{"status", "PRESENTATION_ERROR"}})}).dump()},
      {"verdict in lower case", test_code_info({test_case({{"status", "accepted"}})}).dump()},
      {"negative time", with_number("time", "-1")},
      {"fractional time", with_number("time", "1.5")},
      {"whole time with a point", with_number("time", "12.0")},
      {"time with an exponent", with_number("time", "1e3")},
      {"memory beyond 64 bits", with_number("memory", "18446744073709551616")},
      {"negative memory", with_number("memory", "-2048")},
      {"time as text", with_number("time", "\"12\"")},
      {"case without output", test_code_info({without(test_case(), "output")}).dump()},
      {"case without status", test_code_info({without(test_case(), "status")}).dump()},
      {"record without source", without(test_code_info(nlohmann::json::array()), "source").dump()},
      {"record without createdAt", without(test_code_info(nlohmann::json::array()), "createdAt").dump()},
      {"record without cases", without(test_code_info(nlohmann::json::array()), "testCases").dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    x.server.on_request("GET_TEST_CODE_INFO",
                        RequestBehaviour{.raw_answer = R"({"id":"{id}","type":"GET_TEST_CODE_INFO","info":)" + c.info + "}",
                                         .times = 1});
    auto reply = call(x.f, "get_test_code_info", {{"testCodeId", "t1"}});
    ASSERT_FALSE(reply.ok) << reply.json;
    // The answer's id reads, so its request fails now rather than at the end of its limit.
    EXPECT_EQ(reply.value()["message"], "MODULE_ERROR") << reply.json;
    // Each rejected record leaves this log line and a MODULE_ERROR reply, and its waiter must then
    // be gone.
    EXPECT_TRUE(x.f.logs.contains("Failed to deserialize WsResponseWithId: "));
    EXPECT_TRUE(test::eventually([&] { return x.f.waiter_entries() == 0; }));
  }
  // Written exactly as the table limits allow, the same record reads.
  x.server.on_request("GET_TEST_CODE_INFO",
                      RequestBehaviour{.raw_answer = R"({"id":"{id}","type":"GET_TEST_CODE_INFO","info":{"id":"t","language":"","source":"","testCases":[{"id":"","input":"","output":"","target":"","status":"ACCEPTED","time":18446744073709551615,"memory":0}],"createdAt":""}})",
                                       .times = 1});
  auto reply = call(x.f, "get_test_code_info", {{"testCodeId", "t"}});
  EXPECT_TRUE(reply.ok) << reply.json;

  // "OK" is not among the accepted verdicts, so the submission record fails to read just as a bad
  // test-run verdict does.
  x.server.on_request("GET_CODE_SUBMISSION_INFO",
                      RequestBehaviour{.answer_fields = nlohmann::json{{"info", {{"language", "cpp"}, {"source", ""}, {"groups", {"OK"}}}}},
                                       .times = 1});
  reply = call(x.f, "get_code_submission_info", {{"submissionId", "s"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value()["message"], "MODULE_ERROR") << reply.json;
}

// ---- the fake judge of the development server ----

std::vector<json::Value> payloads(SocketFixture& f, const std::string& event) {
  // Collects only the payloads of every emission of event, in emission order, for whole-list
  // comparison.
  std::vector<json::Value> out;
  for (auto& e : f.emitted(event)) out.push_back(e.payload);
  return out;
}

// simulate_judge makes the fake server judge submissions and test runs itself, emitting progress
// and list events one judge_step apart.
TEST(FakeJudge, SubmissionsAndTestRunsGetProgressAndResults) {
  FakeContestServer::Options options = quiet();
  options.simulate_judge = true;
  options.judge_step = 10ms;
  FakeContestServer server(options);
  SocketFixture f(server);
  register_exam_commands(f.app);
  f.start();
  // The five progress events expected per judged request, in order; the second run below doubles
  // the count.
  const std::vector<json::Value> phases = {
      {{"progress", 0.0}, {"status", "COMPILING"}},     {{"progress", 0.0}, {"status", "PREPARING_TESTS"}},
      {{"progress", 0.5}, {"status", "RUNNING_TESTS"}}, {{"progress", 1.0}, {"status", "RUNNING_TESTS"}},
      {{"progress", 1.0}, {"status", "FINISHED"}}};

  // A submission: every phase in order, then the list with its verdict, then its detail.
  auto submitted = call(f, "submit_code", {{"problemId", "p-code"}, {"language", "cpp"}, {"source", "int main(){}"}});
  ASSERT_TRUE(submitted.ok) << submitted.json;
  const std::string submission = submitted.value().get<std::string>();
  // The list update follows the progress events, so once it appears all five phases have been
  // emitted.
  ASSERT_TRUE(test::eventually([&] { return !f.emitted("update_submission_list").empty(); }));
  EXPECT_EQ(payloads(f, "judge_progress"), phases);
  auto list = f.emitted("update_submission_list").back().payload;
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back()["id"], submission);
  EXPECT_EQ(list.back()["overall"], "ACCEPTED");
  // Together with the two "ACCEPTED" groups in the detail below, this fixes what the fake judge
  // reports for this source.
  EXPECT_EQ(list.back()["score"], 50);
  auto detail = call(f, "get_code_submission_info", {{"submissionId", submission}});
  ASSERT_TRUE(detail.ok) << detail.json;
  EXPECT_EQ(detail.json, R"({"language":"cpp","source":"int main(){}","groups":["ACCEPTED","ACCEPTED"],"error":null})");

  // A test run: the phases again, the problem's run list, and each case's result.
  auto ran = call(f, "test_code",
                  {{"problemId", "p-code"}, {"source", "s"}, {"language", "python"},
                   {"testCases", {{{"input", "1"}, {"target", "1"}}, {{"input", "2"}, {"target", "4"}}}}});
  ASSERT_TRUE(ran.ok) << ran.json;
  const std::string run = ran.value().get<std::string>();
  ASSERT_TRUE(test::eventually([&] { return !f.emitted("update_test_codes").empty(); }));
  // Progress emissions accumulate across requests, so after the second request there are exactly
  // twice as many.
  EXPECT_EQ(payloads(f, "judge_progress").size(), 2 * phases.size());
  // The test-code list is keyed by problem id, and the newest run is last in that problem's list.
  EXPECT_EQ(f.emitted("update_test_codes").back().payload["p-code"].back()["id"], run);
  auto info = call(f, "get_test_code_info", {{"testCodeId", run}});
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.value()["testCases"].size(), 2u);
  EXPECT_EQ(info.value()["testCases"][1]["target"], "4");
  EXPECT_EQ(info.value()["testCases"][1]["status"], "ACCEPTED");

  // Empty code does not compile.
  auto empty = call(f, "submit_code", {{"problemId", "p-code"}, {"language", "cpp"}, {"source", " "}});
  ASSERT_TRUE(empty.ok) << empty.json;
  auto failed = call(f, "get_code_submission_info", {{"submissionId", empty.value()}});
  ASSERT_TRUE(failed.ok) << failed.json;
  EXPECT_EQ(failed.value()["groups"], (json::Value{"COMPILATION_ERROR", "COMPILATION_ERROR"}));
  EXPECT_TRUE(failed.value()["error"].is_string());
}

}  // namespace
}  // namespace vorla::services::contest
