// The two commands that upload, called through the command registry against the fake contest
// server: the identity document ("upload_certificate") and the file answer ("submit_file"),
// with their file checks, their order of effects and what they hand the interface.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/commands.hpp"
#include "services/contest/file_answer.hpp"
#include "services/user/certificate.hpp"
#include "services/user/user.hpp"
#include "upload/upload_fixture.hpp"

namespace vorla::test {
namespace {

namespace upload = services::upload;
using error::ErrorCode;

// The upload fixture with the certificate and file-answer commands added to the application's
// command registry, so tests reach them by name through dispatch, as a window would, instead of
// calling the services directly; the helpers below narrow what the fake server recorded down to
// each command's traffic.
struct CommandFixture : UploadFixture {
  explicit CommandFixture(FakeContestServer& server, upload::UploadSettings settings = short_upload_settings())
      : UploadFixture(server, std::move(settings)) {
    // Registered in the constructor, before a test calls start, so each command exists when the
    // first call is dispatched.
    services::user::register_certificate_command(core::commands(f.app));
    services::contest::register_file_answer_command(core::commands(f.app));
  }

  // The command's reply, as the calling window would receive it. The path it names is one the
  // candidate chose in that window's file dialog.
  std::future<core::Reply> start_call(const std::string& window, const std::string& command, json::Value args) {
    // Only a string "path" inside an object is granted to the window; both helpers below build
    // such objects, so every file a test names counts as chosen in the calling window's dialog.
    if (args.is_object() && args.contains("path") && args["path"].is_string())
      f.port->grant_file(window, args["path"].get<std::string>());
    // The promise sits behind a shared pointer because the reply callback holds a copy of it and
    // may run on another thread after start_call has returned; the future handed back is how a
    // test sees the reply.
    auto reply = std::make_shared<std::promise<core::Reply>>();
    auto answered = reply->get_future();
    core::commands(f.app).dispatch(f.app, core::CallContext{window}, command, args,
                                  [reply](core::Reply r) { reply->set_value(std::move(r)); });
    return answered;
  }
  core::Reply call(const std::string& window, const std::string& command, json::Value args) {
    // Blocks for the reply; the 120-second wait turns a command that never answers into a test
    // failure that names the command.
    auto answered = start_call(window, command, std::move(args));
    EXPECT_EQ(answered.wait_for(120s), std::future_status::ready) << command << " never answered";
    return answered.get();
  }
  static json::Value path_args(const std::string& path) {
    json::Value args = json::Value::object();
    args["path"] = path;
    return args;
  }
  // The identity document is sent from the "setup" window and file answers from the "exam" window,
  // so each command is called from its own window name.
  core::Reply upload_certificate(const std::string& path) { return call("setup", "upload_certificate", path_args(path)); }
  core::Reply submit_file(const std::string& problem, const std::string& path) {
    json::Value args = json::Value::object();
    args["problemId"] = problem;
    args["path"] = path;
    return call("exam", "submit_file", args);
  }

  // Copies of the requests to the certificate route only, in the order the server recorded them;
  // tests read their method, body and headers.
  std::vector<RecordedRequest> certificate_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : f.server.requests())
      if (r.path == "/api/user/certificate") out.push_back(r);
    return out;
  }
  // Only the "SUBMIT_FILE" frames, so counts taken before and after a call show how many
  // announcements that call made.
  std::vector<RecordedFrame> submit_frames() const {
    std::vector<RecordedFrame> out;
    for (auto& fr : f.server.frames())
      if (fr.type() == "SUBMIT_FILE") out.push_back(fr);
    return out;
  }
  // The identifier of the only upload started so far.
  std::string only_upload() const {
    std::vector<std::string> ids;
    {
      // The recorder fills by_file from the emitting thread under this mutex, so the ids are
      // copied out while it is held; with several uploads the map order would give the smallest
      // id, which is why exactly one is expected.
      std::lock_guard lk(index->m);
      for (const auto& [id, events] : index->by_file) ids.push_back(id);
    }
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? std::string() : ids.front();
  }
};

// The text a refused command replies with, built by the same writer as the commands' errors, so a
// comparison with reply.json checks both the code and its arguments.
std::string refusal(ErrorCode code, std::vector<std::string> args = {}) {
  return error::write_client_error(error::ClientError{code, std::move(args)});
}

// ---------------------------------------------------------------- identity document

TEST(UploadCertificate, RefusedFilesChangeNothing) {
  FakeContestServer server(quiet());
  CommandFixture c(server);
  c.f.start();
  auto& files = c.files;
  struct Case {
    std::string path;
    ErrorCode code;
  };
  // Each case is refused before anything is announced. Extensions match only in lower case, so
  // "PNG" and "Jpeg" fail; a folder, a pipe and a link to a folder are refused too. The size rows
  // trace the order of checks: a 3,000,000,000-byte ".zip" fails on its extension, the same size
  // as ".png" fails as too large, and 2,000,000,000 bytes passes the check but exceeds the sending
  // limit of 134,217,728, as does 134,217,729, one byte over.
  const std::vector<Case> cases = {
      {files.file("scan.PNG", 10), ErrorCode::BadRequest},
      {files.file("scan.Jpeg", 10), ErrorCode::BadRequest},
      {files.dir("id.png"), ErrorCode::BadRequest},
      {files.path("missing.png"), ErrorCode::BadRequest},
      {files.file(".png", 10), ErrorCode::BadRequest},
      {files.file("scan", 10), ErrorCode::BadRequest},
      {files.file("scan.", 10), ErrorCode::BadRequest},
      {files.fifo("pipe.png"), ErrorCode::BadRequest},
      {files.link("folder.png", files.dir("folder")), ErrorCode::BadRequest},
      // The extension is checked before the size.
      {files.sparse("huge.zip", 3'000'000'000), ErrorCode::BadRequest},
      {files.sparse("huge.png", 3'000'000'000), ErrorCode::FileTooLarge},
      // Within the check's limit, above the one at sending.
      {files.sparse("exact.png", 2'000'000'000), ErrorCode::BadRequest},
      {files.sparse("over.png", 134'217'729), ErrorCode::BadRequest},
  };
  // Counted after start, so any window event a refusal caused would show as a difference at the
  // end.
  auto events_before = c.f.port->emitted().size();
  for (const auto& k : cases) {
    auto reply = c.upload_certificate(k.path);
    EXPECT_FALSE(reply.ok) << k.path;
    EXPECT_EQ(reply.json, refusal(k.code)) << k.path;
  }
  EXPECT_EQ(c.progress_events(), 0u);
  EXPECT_TRUE(c.certificate_requests().empty());
  // Nothing was announced: no record, no restart of the connection.
  EXPECT_EQ(c.f.port->emitted().size(), events_before);
  // A restart of the connection would have raised this count to two.
  EXPECT_EQ(server.websocket_connections(), 1u);
}

// Calls the check directly, without a server. The extension is the text after the last dot, so
// "archive.tar.pdf" yields "pdf", and an empty file of zero bytes is accepted.
TEST(UploadCertificate, AcceptedNamesAndSizes) {
  TempDir files;
  for (const auto& name : {"scan.jpeg", "card.heic", "archive.tar.pdf", "id.jpg", "id.webp", "empty.png"}) {
    auto checked = services::user::check_certificate_file(files.file(name, std::string_view(name) == "empty.png" ? 0 : 10));
    ASSERT_TRUE(checked) << name;
    EXPECT_EQ(checked->extension, std::string_view(name).substr(std::string_view(name).rfind('.') + 1));
  }
  // Exactly at the check's limit passes the check.
  EXPECT_TRUE(services::user::check_certificate_file(files.sparse("exact.png", 2'000'000'000)));
}

TEST(UploadCertificate, RecordAnnouncedThenConnectionRestartedThenNull) {
  FakeContestServer::Options options = quiet();
  options.verify_on_certificate = true;
  FakeContestServer server(options);
  // Unverified at first, so the verified user announced below is a change that follows the
  // certificate request.
  server.update_contest([](ContestData& d) { d.verified = false; });
  CommandFixture c(server);
  c.f.start();
  auto before = c.f.port->emitted().size();

  std::string path = c.files.file("id.png", 6000);
  auto reply = c.upload_certificate(path);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");

  // What the windows had heard when the command answered, in order.
  std::vector<std::string> seen;
  auto emitted = c.f.port->emitted();
  std::string id = c.only_upload();
  // Only events after the call started count; consecutive identical "socket_connection" events
  // collapse into one so that the race noted below does not change the sequence.
  for (std::size_t i = before; i < emitted.size(); ++i) {
    const auto& e = emitted[i];
    if (e.event == "file_progress" && e.payload["status"] == "PENDING") seen.push_back("PENDING");
    if (e.event == "update_user") seen.push_back(e.payload["verified"] == true ? "update_user verified" : "update_user");
    // A stop can be announced twice when the old connection's end races with it.
    std::string connection = "socket_connection " + e.payload.dump();
    if (e.event == "socket_connection" && (seen.empty() || seen.back() != connection)) seen.push_back(connection);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PENDING", "update_user verified", "socket_connection false",
                                            "socket_connection true"}));
  auto requests = c.certificate_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  // The exact body: the extension first, then the id of the registered upload, which ties the
  // record to the transfer that follows.
  EXPECT_EQ(requests[0].body, R"({"extension":"png","id":")" + id + R"("})");
  EXPECT_TRUE(requests[0].header("authorization"));
  EXPECT_TRUE(services::user::current_user(c.f.app)->verified);
  // The client counts itself connected on the upgrade's answer, maybe before the server does.
  EXPECT_TRUE(server.wait_for_websocket_connections(2, 10s));

  // The document itself travels on, to the address pushed over the replaced connection.
  EXPECT_EQ(c.wait_end(id), "COMPLETED");
  EXPECT_EQ(server.uploaded(id), TempDir::pattern(6000));
  // Once, or again on the new connection when the old one went before it was answered.
  EXPECT_GE(c.frames_of("UPLOAD_FINISHED", id), 1u);
  EXPECT_FALSE(c.f.logs.contains("Unknown file upload endpoint"));
}

// No address is pushed automatically here; the test pushes one itself once the record is stored
// and while the first connection is still up, then expects the command to answer and the upload to
// complete, with no address treated as unknown.
TEST(UploadCertificate, AnAddressPushedAfterTheRecordIsAwaitedBeforeTheConnectionRestarts) {
  FakeContestServer server(quiet(false));
  CommandFixture c(server);
  c.f.start();
  auto before = c.f.port->emitted().size();
  auto reply = c.start_call("setup", "upload_certificate", CommandFixture::path_args(c.files.file("id.png", 3000)));
  // The record is stored; the connection that the address will come over is still the first.
  ASSERT_TRUE(eventually([&] { return !c.f.emitted("update_user").empty(); }));
  auto emitted = c.f.port->emitted();
  // Any "socket_connection" event here would mean the connection restarted before the address
  // could arrive over it.
  for (std::size_t i = before; i < emitted.size(); ++i) EXPECT_NE(emitted[i].event, "socket_connection");
  std::string id = c.only_upload();
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(reply.get().ok);
  EXPECT_EQ(c.wait_end(id), "COMPLETED");
  EXPECT_EQ(server.uploaded(id), TempDir::pattern(3000));
  EXPECT_FALSE(c.f.logs.contains("Unknown file upload endpoint"));
}

TEST(UploadCertificate, LinkedDocumentSendsTheTargetUnderTheLinksExtension) {
  FakeContestServer server(quiet());
  CommandFixture c(server);
  c.f.start();
  std::string target = c.files.file("scan-without-extension", 5000);
  // The name "id.png" belongs to the link, the 5000 bytes to its extensionless target: the request
  // carries "png" and the storage receives the target's pattern.
  auto reply = c.upload_certificate(c.files.link("id.png", target));
  ASSERT_TRUE(reply.ok) << reply.json;
  std::string id = c.only_upload();
  EXPECT_EQ(c.certificate_requests().at(0).body, R"({"extension":"png","id":")" + id + R"("})");
  EXPECT_EQ(c.wait_end(id), "COMPLETED");
  EXPECT_EQ(server.uploaded(id), TempDir::pattern(5000));
}

TEST(UploadCertificate, ServerRefusalLeavesTheRecordAndTheConnection) {
  FakeContestServer server(quiet());
  CommandFixture c(server, impatient_settings());
  c.f.start();
  // A 409 whose message is "FORBIDDEN" with one argument comes back to the window as a Forbidden
  // refusal carrying that argument.
  server.override_route("PUT", "/api/user/certificate", HttpReply{409, R"({"message":"FORBIDDEN","args":["x"]})"});
  auto reply = c.upload_certificate(c.files.file("id.png", 100));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, refusal(ErrorCode::Forbidden, {"x"}));
  // The upload was registered and stays so until it gives up.
  std::string id = c.only_upload();
  EXPECT_EQ(c.wait_end(id), "ERROR");
  EXPECT_TRUE(c.f.emitted("update_user").empty());
  EXPECT_EQ(server.websocket_connections(), 1u);
}

TEST(UploadCertificate, SendingLimitIsInclusive) {
  FakeContestServer server(quiet(false));  // nothing of the document is sent
  CommandFixture c(server, impatient_settings());
  c.f.start();
  // 134,217,728 bytes, exactly the sending limit, passes both the check and send_certificate,
  // which returns the upload's id; with no address pushed the upload reports PENDING first, ends
  // in ERROR and never reaches storage.
  auto checked = services::user::check_certificate_file(c.files.sparse("limit.png", 134'217'728));
  ASSERT_TRUE(checked);
  auto sent = c.f.run(services::user::send_certificate(c.f.app, *checked));
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(c.progress(*sent).front(), (Progress{"PENDING", 0.0}));
  EXPECT_EQ(c.certificate_requests().size(), 1u);
  EXPECT_EQ(c.wait_end(*sent), "ERROR");
  EXPECT_EQ(c.storage_puts(), 0u);
}

// ---------------------------------------------------------------- file answers

TEST(SubmitFile, AcceptedArchivesAreRegisteredBeforeTheyAreAnnounced) {
  FakeContestServer server(quiet());
  CommandFixture c(server);
  c.f.start();
  std::string target = c.files.file("archive-data", 700);
  struct Case {
    std::string path;
    std::string name;
    std::size_t size;
  };
  // Each accepted name keeps its full text, "solution.tar.zip" included, and the link is announced
  // under its own name with its target's 700 bytes.
  const std::vector<Case> cases = {
      {c.files.file("solution.zip", 10), "solution.zip", 10},
      {c.files.file("solution.tar.zip", 5000), "solution.tar.zip", 5000},
      {c.files.link("linked.zip", target), "linked.zip", 700},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto frames_before = c.submit_frames().size();
    auto reply = c.submit_file("p-file", k.path);
    ASSERT_TRUE(reply.ok) << reply.json;
    auto frames = c.submit_frames();
    // Exactly one announcement per call, counted when the command has answered.
    ASSERT_EQ(frames.size(), frames_before + 1);
    const auto& frame = frames.back();
    // The server's new submission.
    ASSERT_TRUE(reply.value().is_string());
    EXPECT_TRUE(reply.value().get<std::string>().starts_with("submission-")) << reply.json;
    std::string id = frame.json["file"]["id"];
    EXPECT_NE(frame.payload.find(R"("type":"SUBMIT_FILE","problemId":"p-file","file":{"id":")" + id +
                                 R"(","name":")" + k.name + R"(","extension":"zip"}})"),
              std::string::npos)
        << frame.payload;
    // The address that the server pushed in answer found the upload already waiting.
    EXPECT_EQ(c.wait_end(id), "COMPLETED");
    // "PENDING" first shows the upload existed, waiting for its address, before the server's
    // pushed address reached it.
    EXPECT_EQ(c.progress(id).front(), (Progress{"PENDING", 0.0}));
    EXPECT_EQ(server.uploaded(id), TempDir::pattern(k.size));
  }
  EXPECT_FALSE(c.f.logs.contains("Unknown file upload endpoint"));
}

TEST(SubmitFile, RefusedArchivesChangeNothing) {
  FakeContestServer server(quiet());
  CommandFixture c(server);
  c.f.start();
  auto& files = c.files;
  struct Case {
    std::string path;
    std::string refusal;
  };
  // Extensions match only in lower case. A missing ".txt" fails on its extension as BadRequest,
  // while a missing ".zip" gets past that check and fails later as a module error. 2,000,000,001
  // bytes, one over the 2,000,000,000 accepted below, is too large.
  const std::vector<Case> cases = {
      {files.file("SOLUTION.ZIP", 10), refusal(ErrorCode::BadRequest)},
      {files.file("solution.Zip", 10), refusal(ErrorCode::BadRequest)},
      {files.file(".zip", 10), refusal(ErrorCode::BadRequest)},
      {files.file("solution", 10), refusal(ErrorCode::BadRequest)},
      {files.file("solution.", 10), refusal(ErrorCode::BadRequest)},
      // The extension comes before the file.
      {files.path("missing.txt"), refusal(ErrorCode::BadRequest)},
      {files.path("missing.zip"), refusal(ErrorCode::ModuleError)},
      {files.dir("folder.zip"), refusal(ErrorCode::BadRequest)},
      {files.link("to-folder.zip", files.dir("folder")), refusal(ErrorCode::BadRequest)},
      {files.fifo("pipe.zip"), refusal(ErrorCode::BadRequest)},
      {files.sparse("over.zip", 2'000'000'001), refusal(ErrorCode::FileTooLarge)},
      {files.sparse("huge.zip", 3'000'000'000), refusal(ErrorCode::FileTooLarge)},
  };
  for (const auto& k : cases) {
    auto reply = c.submit_file("p-file", k.path);
    EXPECT_FALSE(reply.ok) << k.path;
    EXPECT_EQ(reply.json, k.refusal) << k.path;
  }
  EXPECT_EQ(c.progress_events(), 0u);
  EXPECT_TRUE(c.submit_frames().empty());
}

TEST(SubmitFile, ArchiveAtTheLimitIsAnnouncedWithoutWaitingForItsUpload) {
  FakeContestServer server(quiet(false));  // two gigabytes of nothing stay here
  CommandFixture c(server, impatient_settings());
  c.f.start();
  // Exactly 2,000,000,000 bytes is accepted and announced at once; no address comes, so the upload
  // ends in ERROR after the 300 ms wait and nothing is sent to storage.
  auto reply = c.submit_file("p-file", c.files.sparse("limit.zip", 2'000'000'000));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_TRUE(reply.value().is_string());
  std::string id = c.only_upload();
  EXPECT_EQ(c.submit_frames().at(0).json["file"]["id"], id);
  EXPECT_EQ(c.wait_end(id), "ERROR");
  EXPECT_EQ(c.storage_puts(), 0u);
}

TEST(SubmitFile, WithoutAConnectionTheCommandFailsAndTheUploadGivesUp) {
  FakeContestServer server(quiet());
  CommandFixture c(server, impatient_settings());
  // start was never called, so there is no connection: the command fails, yet the upload it
  // registered first still reports PENDING and then ERROR, exactly these two events.
  auto reply = c.submit_file("p-file", c.files.file("solution.zip", 10));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, refusal(ErrorCode::ModuleError, {"WebSocket is not connected"}));
  std::string id = c.only_upload();
  EXPECT_EQ(c.wait_end(id), "ERROR");
  EXPECT_EQ(c.progress(id), (std::vector<Progress>{{"PENDING", 0.0}, {"ERROR", 0.0}}));
}

TEST(SubmitFile, ServerRefusalIsTheCommandsFailure) {
  FakeContestServer server(quiet());
  CommandFixture c(server, impatient_settings());
  c.f.start();
  // The server answers the "SUBMIT_FILE" frame with the code "CONTEST_ENDED", which reaches the
  // window as a module error whose one argument names it.
  server.on_request("SUBMIT_FILE", RequestBehaviour{.error_code = "CONTEST_ENDED"});
  auto reply = c.submit_file("p-file", c.files.file("solution.zip", 10));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, refusal(ErrorCode::ModuleError, {"WS Error: ContestEnded, args: []"}));
  // No address comes for the refused file: its upload gives up.
  EXPECT_EQ(c.wait_end(c.only_upload()), "ERROR");
}

}  // namespace
}  // namespace vorla::test
