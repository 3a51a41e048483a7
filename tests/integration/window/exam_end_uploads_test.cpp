// What the end of the exam (the exit, or the end time) owes to work still on its way, against the
// fake contest server: a file answer still uploading reaches the server before EXIT and before
// the connection stops (within a bound), an exit whose answer was lost can be made again, and an
// answer that the server refuses neither blocks the exit nor takes the other answers with it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "services/auth/http.hpp"
#include "services/contest/queue.hpp"
#include "services/upload/upload.hpp"
#include "services/upload/upload_state.hpp"
#include "window/window_service_fixture.hpp"

namespace vorla::test {
namespace {

using namespace std::chrono_literals;
namespace contest = services::contest;
namespace upload = services::upload;

// No lists pushed on connecting, and no upload address but those the test pushes.
FakeContestServer::Options addressless() {
  auto o = quiet();
  o.auto_upload_endpoint = false;
  return o;
}

// A storage server whose PUTs are held (the bytes taken, no answer) until released. It answers
// on its own thread, so the contest server goes on answering meanwhile.
class HeldStorage {
 public:
  HeldStorage() {
    auto released = released_.get_future().share();
    server_.route_handler("PUT", "/storage/*", [released](const RecordedRequest&) {
      released.wait();
      return HttpReply{200, "", "text/plain"};
    });
  }
  ~HeldStorage() { release(); }
  void release() {
    if (!done_.exchange(true)) released_.set_value();
  }
  std::string url(const std::string& file_id) const { return server_.upload_url(file_id); }
  bool received(const std::string& file_id) const {
    return server_.wait_for_request([&](const RecordedRequest& r) { return r.path == "/storage/" + file_id; }, 20s)
        .has_value();
  }

 private:
  FakeContestServer server_{quiet()};
  std::promise<void> released_;
  std::atomic<bool> done_{false};
};

struct EndFixture : WindowServiceFixture {
  explicit EndFixture(FakeContestServer& server, upload::Duration drain_limit = 20s)
      : WindowServiceFixture(server, DURING) {
    window::install_session_hooks(f.app);
    contest::register_exam_commands(f.app);
    auto& settings = upload::upload_state(f.app)->settings;
    settings.drain_limit = drain_limit;
    settings.finish_retry_limit = 200ms;
    settings.finish_retry_pause = 20ms;
    settings.progress_interval = std::chrono::hours(1);
    settings.allow_plain_http = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "vorla-end-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder = pattern;
  }
  ~EndFixture() {
    // Every upload has ended before the runtime goes.
    EXPECT_TRUE(eventually([&] {
      for (const auto& id : file_ids())
        if (last_status(id) != "COMPLETED" && last_status(id) != "ERROR") return false;
      return true;
    }));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void open_exam() {
    sign_in(candidate(true, false));
    auto opened = f.run(window::create_initial_window(f.app));
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(server.wait_for_websocket_connections(1, 10s));
    ASSERT_TRUE(f.port->exists("exam"));
  }

  // A path the call names is one the candidate chose in the exam window's file dialog.
  std::future<core::Reply> call_async(const std::string& command, json::Value args) {
    if (args.is_object() && args.contains("path") && args["path"].is_string())
      f.port->grant_file("exam", args["path"].get<std::string>());
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto future = promise->get_future();
    core::commands(f.app).dispatch(f.app, core::CallContext{"exam"}, command, std::move(args),
                                  [promise](core::Reply r) { promise->set_value(std::move(r)); });
    return future;
  }
  core::Reply call(const std::string& command, json::Value args = json::Value::object()) {
    auto future = call_async(command, std::move(args));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << command;
    return future.get();
  }

  // A file answer of 5,000 bytes to the file problem; its file identifier.
  std::string submit_file() {
    std::string path = (folder / "answer.zip").string();
    std::ofstream(path, std::ios::binary) << std::string(5000, 'z');
    auto before = file_ids().size();
    auto reply = call("submit_file", json::Value{{"problemId", "p-file"}, {"path", path}});
    EXPECT_TRUE(reply.ok) << reply.json;
    auto ids = file_ids();
    EXPECT_EQ(ids.size(), before + 1);
    return ids.empty() ? std::string() : ids.back();
  }

  std::vector<std::string> file_ids() const {
    std::vector<std::string> out;
    for (const auto& e : f.port->emitted())
      if (e.event == "file_progress" && e.payload["status"] == "PENDING") out.push_back(e.payload["fileId"]);
    return out;
  }
  std::string last_status(const std::string& file_id) const {
    std::string last;
    for (const auto& e : f.port->emitted())
      if (e.event == "file_progress" && e.payload["fileId"] == file_id) last = e.payload["status"];
    return last;
  }
  std::vector<std::string> frame_types() const {
    std::vector<std::string> out;
    for (auto& frame : server.frames()) out.push_back(frame.type());
    return out;
  }
  // The FILE submissions the server has recorded.
  std::size_t server_files() const {
    std::size_t n = 0;
    for (const auto& s : server.contest().submissions) n += s.value("type", "") == "FILE";
    return n;
  }
  bool token_stored() { return !f.store->snapshot().empty(); }

  std::filesystem::path folder;
};

// The two ways the exam ends: the candidate's exit, and the end time.
enum class Ending { exit, end_time };
const Ending ENDINGS[] = {Ending::exit, Ending::end_time};
const char* name(Ending e) { return e == Ending::exit ? "exit" : "end time"; }

// Starts the end; for the exit, its reply.
std::optional<std::future<core::Reply>> begin(EndFixture& x, Ending ending) {
  if (ending == Ending::exit) return x.call_async("exit_contest", json::Value::object());
  x.set_now(END);
  return std::nullopt;
}

TEST(ExamEndUploads, AFileUnderWayReachesTheServerBeforeTheConnectionGoes) {
  for (auto ending : ENDINGS) {
    SCOPED_TRACE(name(ending));
    FakeContestServer server(addressless());
    EndFixture x(server);
    HeldStorage storage;
    x.open_exam();
    std::string id = x.submit_file();
    server.push_file_upload_endpoint(id, storage.url(id));
    ASSERT_TRUE(storage.received(id));
    // What the survey finds as it opens: the connection stopped and announced so, the
    // clipboard cleared.
    struct SeenAtSurvey {
      std::atomic<int> times{0};
      std::atomic<bool> connection_stopped{false};
      std::atomic<bool> clipboard_cleared{false};
    };
    auto seen = std::make_shared<SeenAtSurvey>();
    x.f.port->on_creating([&x, seen](const core::WindowOptions& options) {
      if (!options.label.starts_with("popup")) return;
      auto announced = x.f.emitted("socket_connection");
      seen->connection_stopped = x.f.logs.count("Socket supervisor stopped.") == 1 && !announced.empty() &&
                                 announced.back().payload == false;
      seen->clipboard_cleared = x.count_op("clear clipboard") == 1;
      ++seen->times;
    });

    auto reply = begin(x, ending);
    // The end waits for the file, with the connection up, nothing more sent and no popup yet.
    ASSERT_TRUE(eventually([&] {
      return x.f.logs.contains("Waiting for 1 upload(s)") || !x.f.port->exists("exam") || !x.f.connected();
    }));
    EXPECT_TRUE(x.f.port->exists("exam"));
    EXPECT_TRUE(x.f.connected());
    EXPECT_EQ(x.frame_types(), std::vector<std::string>{"SUBMIT_FILE"});
    EXPECT_TRUE(x.popup_routes().empty());
    EXPECT_EQ(seen->times.load(), 0);
    EXPECT_EQ(x.count_op("clear clipboard"), 0u);

    storage.release();
    if (reply) {
      ASSERT_EQ(reply->wait_for(60s), std::future_status::ready);
      auto answered = reply->get();
      EXPECT_TRUE(answered.ok) << answered.json;
    }
    ASSERT_TRUE(eventually([&] { return !x.f.port->exists("exam"); }));
    EXPECT_EQ(x.last_status(id), "COMPLETED");
    EXPECT_EQ(x.server_files(), 1u);
    auto expected = ending == Ending::exit ? std::vector<std::string>{"SUBMIT_FILE", "UPLOAD_FINISHED", "EXIT"}
                                           : std::vector<std::string>{"SUBMIT_FILE", "UPLOAD_FINISHED"};
    EXPECT_EQ(x.frame_types(), expected);
    EXPECT_FALSE(x.f.connected());
    EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
    EXPECT_EQ(seen->times.load(), 1);
    EXPECT_TRUE(seen->connection_stopped.load());
    EXPECT_TRUE(seen->clipboard_cleared.load());
    x.f.port->on_creating(nullptr);
    EXPECT_FALSE(x.f.logs.contains("still under way"));

    // Once the end has begun, no new file answer starts: it could not reach the server.
    auto late = x.call("submit_file", json::Value{{"problemId", "p-file"}, {"path", (x.folder / "answer.zip").string()}});
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.value()["message"], "CONTEST_ENDED");
    EXPECT_EQ(x.file_ids().size(), 1u);
  }
}

TEST(ExamEndUploads, TheEndTimeDuringTheExitsWaitFinishesTheExamWithoutExit) {
  FakeContestServer server(addressless());
  EndFixture x(server);
  HeldStorage storage;
  x.open_exam();
  std::string id = x.submit_file();
  server.push_file_upload_endpoint(id, storage.url(id));
  ASSERT_TRUE(storage.received(id));
  auto reply = begin(x, Ending::exit);
  ASSERT_TRUE(eventually([&] { return x.f.logs.count("Waiting for 1 upload(s)") == 1; }));
  // The end time comes while the exit waits; the end waits for the same file.
  x.set_now(END);
  ASSERT_TRUE(eventually([&] { return x.f.logs.count("Waiting for 1 upload(s)") == 2; }));
  storage.release();
  ASSERT_EQ(reply->wait_for(60s), std::future_status::ready);
  auto answered = reply->get();
  EXPECT_TRUE(answered.ok) << answered.json;
  // The end under way finished the exam; an EXIT would only have raced its stop.
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_FILE", "UPLOAD_FINISHED"}));
  EXPECT_EQ(x.last_status(id), "COMPLETED");
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
  EXPECT_EQ(x.f.logs.count("Socket supervisor stopped."), 1u);
}

TEST(ExamEndUploads, AFileStillRunningAtTheBoundIsLoggedAndTheEndGoesOn) {
  for (auto ending : ENDINGS) {
    SCOPED_TRACE(name(ending));
    FakeContestServer server(addressless());
    EndFixture x(server, 300ms);
    HeldStorage storage;
    x.open_exam();
    std::string id = x.submit_file();
    server.push_file_upload_endpoint(id, storage.url(id));
    ASSERT_TRUE(storage.received(id));

    auto reply = begin(x, ending);
    if (reply) {
      ASSERT_EQ(reply->wait_for(60s), std::future_status::ready);
      auto answered = reply->get();
      EXPECT_TRUE(answered.ok) << answered.json;
    }
    // The storage has not answered yet: the exam ended without the file's confirmation.
    ASSERT_TRUE(eventually([&] { return !x.f.port->exists("exam"); }));
    EXPECT_FALSE(x.f.connected());
    EXPECT_TRUE(x.f.logs.contains("Upload " + id + " was still under way when the exam ended"));
    EXPECT_EQ(x.last_status(id), "UPLOADING");
    EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
    if (ending == Ending::exit) {
      EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_FILE", "EXIT"}));
      EXPECT_FALSE(x.token_stored());
    }

    // The upload ends by itself once its storage answers; the exam does not wait for it again.
    storage.release();
    ASSERT_TRUE(eventually([&] { return x.last_status(id) == "ERROR"; }));
    EXPECT_EQ(x.f.logs.count("was still under way when the exam ended"), 1u);
  }
}

TEST(ExamEndUploads, AFailedExitLeavesTheFilesItGaveUpOnToBeWaitedForAgain) {
  for (auto ending : ENDINGS) {
    SCOPED_TRACE(name(ending));
    FakeContestServer server(addressless());
    EndFixture x(server, 300ms);
    HeldStorage storage;
    x.open_exam();
    std::string id = x.submit_file();
    server.push_file_upload_endpoint(id, storage.url(id));
    ASSERT_TRUE(storage.received(id));

    // The exit gives up on the file at its bound, then fails: the exam goes on, the file too.
    server.on_request("EXIT", RequestBehaviour{.error_code = "BAD_REQUEST", .times = 1});
    auto failed = x.call("exit_contest");
    ASSERT_FALSE(failed.ok);
    ASSERT_EQ(x.f.logs.count("was still under way when the exam ended"), 1u);
    ASSERT_TRUE(x.f.port->exists("exam"));
    EXPECT_EQ(x.last_status(id), "UPLOADING");

    // The next end owes it a wait of its own.
    auto reply = begin(x, ending);
    if (reply) {
      ASSERT_EQ(reply->wait_for(60s), std::future_status::ready);
      auto answered = reply->get();
      EXPECT_TRUE(answered.ok) << answered.json;
    }
    ASSERT_TRUE(eventually([&] { return !x.f.port->exists("exam"); }));
    EXPECT_EQ(x.f.logs.count("Waiting for 1 upload(s)"), 2u);
    EXPECT_EQ(x.f.logs.count("was still under way when the exam ended"), 2u);
    storage.release();
  }
}

TEST(ExamEndUploads, AFileTheServerRefusedIsNotWaitedFor) {
  FakeContestServer server(addressless());
  // Far beyond the test's own waits: only the refusal can end the upload in time.
  EndFixture x(server);
  upload::upload_state(x.f.app)->settings.endpoint_timeout = 10min;
  x.open_exam();
  server.on_request("SUBMIT_FILE", RequestBehaviour{.error_code = "BAD_REQUEST", .times = 1});
  std::string path = (x.folder / "answer.zip").string();
  std::ofstream(path, std::ios::binary) << "zip";
  auto refused = x.call("submit_file", json::Value{{"problemId", "p-file"}, {"path", path}});
  ASSERT_FALSE(refused.ok);
  ASSERT_EQ(x.file_ids().size(), 1u);
  ASSERT_TRUE(eventually([&] { return x.last_status(x.file_ids()[0]) == "ERROR"; }));

  auto reply = x.call("exit_contest");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_FALSE(x.f.logs.contains("Waiting for"));
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"SUBMIT_FILE", "EXIT"}));
}

TEST(ExamEndUploads, AnExitWhoseAnswerWasLostSucceedsWhenMadeAgain) {
  FakeContestServer server(quiet());
  EndFixture x(server);
  x.open_exam();
  // The server records the first EXIT and the connection drops before its answer; it answers
  // every later one with USER_EXITED.
  server.on_request("EXIT", [&server](const nlohmann::json& request) -> std::optional<std::vector<SocketAction>> {
    auto ack = SocketAction::json_frame({{"type", "REQUEST_ACK"}, {"requestId", request.value("id", "")}});
    if (!server.contest().exited) {
      server.update_contest([](ContestData& d) { d.exited = true; });
      return std::vector<SocketAction>{ack, SocketAction::drop_connection()};
    }
    return std::vector<SocketAction>{
        ack, SocketAction::json_frame(FakeContestServer::error_answer(request.value("id", ""), "USER_EXITED", {}))};
  });

  auto first = x.call("exit_contest");
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value()["message"], "NETWORK_ERROR");
  EXPECT_TRUE(x.token_stored());
  EXPECT_TRUE(x.f.port->exists("exam"));
  ASSERT_TRUE(eventually([&] { return server.websocket_connections() == 2 && x.f.connected(); }));

  auto again = x.call("exit_contest");
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(x.frame_types(), (std::vector<std::string>{"EXIT", "EXIT"}));
  EXPECT_FALSE(x.token_stored());
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_FALSE(x.f.connected());
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

// SUBMIT_ANSWER refused with BAD_REQUEST whenever it carries `bad`, answered as usual otherwise.
void refuse_answers_to(FakeContestServer& server, std::string bad) {
  server.on_request("SUBMIT_ANSWER", [bad](const nlohmann::json& request) -> std::optional<std::vector<SocketAction>> {
    if (!request.value("answers", nlohmann::json::object()).contains(bad)) return std::nullopt;
    auto id = request.value("id", "");
    return std::vector<SocketAction>{SocketAction::json_frame({{"type", "REQUEST_ACK"}, {"requestId", id}}),
                                     SocketAction::json_frame(FakeContestServer::error_answer(id, "BAD_REQUEST", {}))};
  });
}

std::set<std::string> answered_problems(const FakeContestServer& server) {
  std::set<std::string> out;
  for (const auto& s : server.contest().submissions) out.insert(s.value("problemId", ""));
  return out;
}

std::vector<nlohmann::json> refusals(EndFixture& x) {
  std::vector<nlohmann::json> out;
  for (const auto& e : x.f.emitted("answer_refused")) {
    EXPECT_EQ(e.target, "exam");
    out.push_back(e.payload);
  }
  return out;
}

TEST(ExamEndUploads, AnAnswerTheServerRefusesIsDroppedAndTheExitGoesOn) {
  FakeContestServer server(quiet());
  EndFixture x(server);
  x.open_exam();
  refuse_answers_to(server, "p-choice");
  ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-choice", AnswerValue(uint16_t{2}))));
  ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-text", AnswerValue(std::string("kept")))));
  ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-other", AnswerValue(uint16_t{1}))));

  auto reply = x.call("exit_contest");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The batch, then each answer alone, then EXIT.
  auto types = x.frame_types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "EXIT");
  EXPECT_EQ(answered_problems(server), (std::set<std::string>{"p-text", "p-other"}));
  EXPECT_TRUE(x.pending().empty());
  const std::vector<nlohmann::json> refused{nlohmann::json{{"problemId", "p-choice"}}};
  EXPECT_EQ(refusals(x), refused);
  EXPECT_TRUE(x.f.logs.contains("The server refused the answer to problem p-choice"));
  EXPECT_FALSE(x.token_stored());
  EXPECT_FALSE(x.f.port->exists("exam"));
  EXPECT_EQ(x.popup_routes(), std::vector<std::string>{"/popup/survey"});
}

TEST(ExamEndUploads, ARefusedAnswerLeavesTheQueueWhileALostConnectionKeepsIt) {
  FakeContestServer server(quiet());
  EndFixture x(server);
  x.open_exam();
  refuse_answers_to(server, "p-choice");
  ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-choice", AnswerValue(uint16_t{2}))));
  // A background batch with only the refused answer: dropped and reported, no failure.
  ASSERT_TRUE(x.f.run(contest::flush_answers(x.f.app)));
  EXPECT_TRUE(x.pending().empty());
  EXPECT_EQ(refusals(x).size(), 1u);

  // Without an answer at all, nothing is dropped: the exit fails and the exam goes on.
  ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-text", AnswerValue(std::string("later")))));
  server.on_request("SUBMIT_ANSWER", RequestBehaviour{.answer = false, .times = 1});
  auto reply = x.call("exit_contest");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value()["message"], "NETWORK_ERROR");
  EXPECT_EQ(x.pending(), (models::ws::AnswerMap{{"p-text", AnswerValue(std::string("later"))}}));
  EXPECT_EQ(refusals(x).size(), 1u);
  EXPECT_TRUE(x.f.port->exists("exam"));
  EXPECT_TRUE(x.token_stored());
}

TEST(ExamEndUploads, ARefusalForAPassingCauseKeepsTheAnswerForTheNextExit) {
  for (const char* code : {"TOO_MANY_REQUESTS", "UNKNOWN", "NETWORK_ERROR"}) {
    SCOPED_TRACE(code);
    FakeContestServer server(quiet());
    EndFixture x(server);
    x.open_exam();
    ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-choice", AnswerValue(uint16_t{2}))));
    ASSERT_TRUE(x.f.run(contest::submit_answer(x.f.app, "p-text", AnswerValue(std::string("kept")))));
    server.on_request("SUBMIT_ANSWER", RequestBehaviour{.error_code = code, .times = 1});

    // Nothing is dropped: the exit fails and the exam goes on with both answers queued.
    auto failed = x.call("exit_contest");
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(x.pending().size(), 2u);
    EXPECT_TRUE(refusals(x).empty());
    EXPECT_TRUE(x.f.port->exists("exam"));

    auto again = x.call("exit_contest");
    ASSERT_TRUE(again.ok) << again.json;
    EXPECT_EQ(answered_problems(server), (std::set<std::string>{"p-choice", "p-text"}));
    EXPECT_FALSE(x.f.port->exists("exam"));
  }
}

}  // namespace
}  // namespace vorla::test
