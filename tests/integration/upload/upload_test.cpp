// The upload service against the fake contest server and its storage sink: what every window
// hears of an upload, what the PUT carries, how a storage answer, a missing address, a vanished
// file, a stalled storage and a lost connection end, and which addresses are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "services/upload/upload.hpp"
#include "services/upload/upload_state.hpp"
#include "upload/upload_fixture.hpp"

namespace vorla::test {
namespace {

namespace upload = services::upload;

TEST(Upload, EventsOfAnUploadBySizeAndThrottle) {
  struct Case {
    std::size_t size;
    std::chrono::milliseconds interval;
    std::vector<Progress> expected;
  };
  const std::vector<Case> cases = {
      // An empty file: no chunk at all, and a PUT with length 0.
      {0, 3'600'000ms, {{"PENDING", 0.0}, {"UPLOADING", 0.0}, {"COMPLETED", 1.0}}},
      // One chunk: the last.
      {4096, 3'600'000ms, {{"PENDING", 0.0}, {"UPLOADING", 0.0}, {"UPLOADING", 1.0}, {"COMPLETED", 1.0}}},
      // Three chunks; the first two fall within the interval.
      {10000, 3'600'000ms, {{"PENDING", 0.0}, {"UPLOADING", 0.0}, {"UPLOADING", 1.0}, {"COMPLETED", 1.0}}},
      // Without an interval every chunk is reported.
      {10000, 0ms,
       {{"PENDING", 0.0},
        {"UPLOADING", 0.0},
        {"UPLOADING", 0.4096},
        {"UPLOADING", 0.8192},
        {"UPLOADING", 1.0},
        {"COMPLETED", 1.0}}},
      // A large file's 256 chunks within the interval give the last only.
      {1 << 20, 3'600'000ms, {{"PENDING", 0.0}, {"UPLOADING", 0.0}, {"UPLOADING", 1.0}, {"COMPLETED", 1.0}}},
  };
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    upload::upload_state(u.f.app)->settings.progress_interval = c.interval;
    std::string path = u.files.file("file-" + std::to_string(c.size) + "-" + std::to_string(c.interval.count()), c.size);
    std::string id = u.start_upload(path);
    ASSERT_EQ(id.size(), 36u);
    server.push_file_upload_endpoint(id, server.upload_url(id));
    ASSERT_EQ(u.wait_end(id), "COMPLETED");
    EXPECT_EQ(u.progress(id), c.expected);
    EXPECT_EQ(server.uploaded(id), TempDir::pattern(c.size));
    EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 1u);
  }
}

TEST(Upload, ProgressWithTheRealIntervalKeepsItsOrderAndEndsAtOne) {
  FakeContestServer server(quiet());
  auto settings = short_upload_settings();
  settings.progress_interval = upload::PROGRESS_INTERVAL;
  UploadFixture u(server, settings);
  u.f.start();
  std::string id = u.start_upload(u.files.file("large.bin", 8 << 20));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "COMPLETED");
  auto events = u.progress(id);
  ASSERT_GE(events.size(), 4u);
  // An 8 MiB file takes a while: how many reports there are depends on the machine's pace.
  EXPECT_EQ(events.front(), (Progress{"PENDING", 0.0}));
  EXPECT_EQ(events[1], (Progress{"UPLOADING", 0.0}));
  EXPECT_EQ(events[events.size() - 2], (Progress{"UPLOADING", 1.0}));
  EXPECT_EQ(events.back(), (Progress{"COMPLETED", 1.0}));
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].status, "UPLOADING");
    EXPECT_LT(*events[i - 1].progress, *events[i].progress);
  }
  // 2048 chunks, reported at most once per interval besides the last.
  EXPECT_LT(events.size(), 2048u);
}

TEST(Upload, PutCarriesTheLengthAndNoTokenUserAgentOrContentType) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  std::string id = u.start_upload(u.files.file("id.bin", 10000));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "COMPLETED");
  auto put = server.wait_for_request([&](const RecordedRequest& r) { return r.path == "/storage/" + id; }, 10s);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->method, "PUT");
  // The address exactly as pushed, its query included.
  EXPECT_TRUE(put->target.starts_with("/storage/" + id + "?X-Signature=")) << put->target;
  EXPECT_EQ(put->header("content-length"), "10000");
  EXPECT_EQ(put->header("accept"), "*/*");
  EXPECT_FALSE(put->header("authorization"));
  EXPECT_FALSE(put->header("user-agent"));
  EXPECT_FALSE(put->header("content-type"));
  EXPECT_FALSE(put->header("expect"));
  EXPECT_FALSE(put->header("transfer-encoding"));
  // The storage address and its signature never reach the log.
  for (const auto& r : u.f.logs.records()) {
    EXPECT_EQ(r.text.find("X-Signature"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("/storage/"), std::string::npos) << r.text;
  }
}

TEST(Upload, StorageAnswersOutside2xxFailWithTheStatusAndSendNoConfirmation) {
  struct Case {
    unsigned status;
    std::string outcome;
    std::string text;
  };
  const Case cases[] = {
      {299, "COMPLETED", ""},
      {300, "ERROR", "S3 업로드 실패 (HTTP 300 Multiple Choices)"},
      {403, "ERROR", "S3 업로드 실패 (HTTP 403 Forbidden)"},
      {599, "ERROR", "S3 업로드 실패 (HTTP 599 <unknown status code>)"},
  };
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.override_route("PUT", "/storage/*", HttpReply{c.status, "<Error/>", "application/xml"});
    std::string id = u.start_upload(u.files.file("doc-" + std::to_string(c.status), 5000));
    server.push_file_upload_endpoint(id, server.upload_url(id));
    ASSERT_EQ(u.wait_end(id), c.outcome);
    if (c.outcome == "COMPLETED") {
      EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 1u);
      continue;
    }
    EXPECT_EQ(u.progress(id).back(), (Progress{"ERROR", 0.0}));
    EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 0u);
    EXPECT_EQ(u.f.logs.count("Upload failed for " + id + ": "), 1u);
    EXPECT_TRUE(u.f.logs.contains(c.text));
    server.clear_overrides();
  }
}

TEST(Upload, NoAddressInTimeEndsInErrorAndForgetsTheWaiter) {
  FakeContestServer server(quiet());
  UploadFixture u(server, impatient_settings());
  u.f.start();
  std::string id = u.start_upload(u.files.file("late.png", 100));
  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_EQ(u.progress(id), (std::vector<Progress>{{"PENDING", 0.0}, {"ERROR", 0.0}}));
  EXPECT_EQ(u.f.logs.count("Upload failed for " + id + ": NetworkError"), 1u);
  EXPECT_FALSE(u.f.run(upload::endpoint_pending(u.f.app, id)));
  EXPECT_EQ(u.storage_puts(), 0u);
}

TEST(Upload, AnAddressForAnUnknownFileIsOnlyLogged) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  server.push_file_upload_endpoint("unknown-file", server.upload_url("unknown-file"));
  ASSERT_TRUE(eventually([&] { return u.f.logs.contains("Unknown file upload endpoint received: unknown-file"); }));
  EXPECT_EQ(u.progress_events(), 0u);
  EXPECT_EQ(u.storage_puts(), 0u);
}

TEST(Upload, MissingPathFailsBeforeAnythingIsRegistered) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  auto started = u.f.run(upload::start_upload(u.f.app, u.files.path("missing.zip")));
  ASSERT_FALSE(started);
  EXPECT_EQ(error::client_error_of(started.error()),
            (error::ClientError{error::ErrorCode::ModuleError, {"파일이 존재하지 않습니다."}}));
  EXPECT_EQ(u.progress_events(), 0u);
  EXPECT_TRUE(upload::upload_state(u.f.app)->endpoint_waiters.empty());
}

TEST(Upload, FileRemovedBeforeItsAddressArrivesEndsInError) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  std::string path = u.files.file("gone.zip", 100);
  std::string id = u.start_upload(path);
  std::filesystem::remove(path);
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_EQ(u.progress(id), (std::vector<Progress>{{"PENDING", 0.0}, {"ERROR", 0.0}}));
  EXPECT_EQ(u.f.logs.count("Upload failed for " + id + ": "), 1u);
  EXPECT_EQ(u.storage_puts(), 0u);
}

TEST(Upload, StorageThatStopsReadingStallsOutToError) {
  FakeContestServer server(quiet());
  // A storage that takes the connection and never reads from it.
  FakeContestServer storage(quiet());
  storage.set_black_hole(true);
  auto settings = short_upload_settings();
  settings.stall_time = 1s;
  UploadFixture u(server, settings);
  u.f.start();
  // More than the socket buffers between the two sides hold.
  std::string id = u.start_upload(u.files.sparse("big.zip", 256ull << 20));
  server.push_file_upload_endpoint(id, storage.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_TRUE(u.f.logs.contains("Upload failed for " + id + ": "));
  EXPECT_TRUE(u.f.logs.contains("the transfer stalled"));
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 0u);
  storage.drop_connections();
}

TEST(Upload, ConfirmationLostWithTheConnectionIsSentAgainOnTheNextOne) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  // The first UPLOAD_FINISHED takes the connection down with it, unanswered.
  std::atomic<int> seen{0};
  server.on_request("UPLOAD_FINISHED", [&](const nlohmann::json&) -> std::optional<std::vector<SocketAction>> {
    if (seen++ == 0) return std::vector<SocketAction>{SocketAction::drop_connection()};
    return std::nullopt;
  });
  std::string id = u.start_upload(u.files.file("answer.zip", 3000));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "COMPLETED");
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 2u);
  EXPECT_GE(server.websocket_connections(), 2u);
  EXPECT_EQ(u.progress(id).back(), (Progress{"COMPLETED", 1.0}));
}

// An upload whose storage answer is held until the live connection has been stopped.
std::string upload_across_a_stop(UploadFixture& u, FakeContestServer& server) {
  std::promise<void> stopped;
  auto released = stopped.get_future().share();
  server.route_handler("PUT", "/storage/*", [released](const RecordedRequest&) {
    released.wait();
    return HttpReply{200, "", "text/plain"};
  });
  std::string id = u.start_upload(u.files.file("id.png", 3000));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  EXPECT_TRUE(server.wait_for_request([&](const RecordedRequest& r) { return r.path == "/storage/" + id; }, 20s));
  u.f.stop();
  stopped.set_value();
  return id;
}

TEST(Upload, ConfirmationWaitsForAStoppedConnectionToStartAgain) {
  FakeContestServer server(quiet());
  UploadFixture u(server);
  u.f.start();
  std::string id = upload_across_a_stop(u, server);
  ASSERT_TRUE(eventually([&] { return u.f.logs.contains("Upload " + id + " is stored; UPLOAD_FINISHED will be sent again"); }));
  EXPECT_EQ(u.progress(id).back().status, "UPLOADING");
  u.f.start();
  ASSERT_EQ(u.wait_end(id), "COMPLETED");
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 1u);
}

TEST(Upload, ConfirmationGivesUpAfterItsBound) {
  FakeContestServer server(quiet());
  auto settings = short_upload_settings();
  settings.finish_retry_limit = 300ms;
  UploadFixture u(server, settings);
  u.f.start();
  std::string id = upload_across_a_stop(u, server);
  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_TRUE(u.f.logs.contains("Upload failed for " + id + ": ModuleError: [\"WebSocket is not connected\"]"));
}

TEST(Upload, PlainHttpAddressIsRefusedWhereTheBuildForbidsIt) {
  FakeContestServer server(quiet());
  auto settings = short_upload_settings();
  settings.allow_plain_http = false;
  UploadFixture u(server, settings);
  u.f.start();
  std::string id = u.start_upload(u.files.file("id.png", 100));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_EQ(u.progress(id), (std::vector<Progress>{{"PENDING", 0.0}, {"ERROR", 0.0}}));
  EXPECT_TRUE(u.f.logs.contains("Upload failed for " + id + ": "));
  EXPECT_TRUE(u.f.logs.contains("refused upload address: not https"));
  EXPECT_EQ(u.storage_puts(), 0u);
}

TEST(Upload, HttpsStorageWithAVerifiedCertificate) {
  FakeContestServer::Options options = quiet();
  options.tls = TlsMode::ca_signed;
  FakeContestServer server(options);
  auto settings = short_upload_settings();
  settings.allow_plain_http = false;
  settings.ca_file = server.ca_file();
  UploadFixture u(server, settings);
  u.f.start();
  std::string id = u.start_upload(u.files.file("id.pdf", 10000));
  server.push_file_upload_endpoint(id, server.upload_url(id));
  ASSERT_EQ(u.wait_end(id), "COMPLETED");
  EXPECT_EQ(server.uploaded(id), TempDir::pattern(10000));
}

// A transfer runs on a thread of its own: as many running uploads as the shared blocking pool
// has threads (16) leave that pool free for the short work that waits on it (the credential
// store read of a reconnection or of the exit, file checks).
TEST(Upload, RunningTransfersLeaveTheSharedBlockingPoolFree) {
  FakeContestServer server(quiet());
  FakeContestServer storage(quiet());
  storage.set_black_hole(true);
  auto settings = short_upload_settings();
  settings.stall_time = 3600s;  // they run until the storage drops them
  settings.progress_interval = std::chrono::milliseconds(0);
  UploadFixture u(server, settings);
  u.f.start();
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(u.start_upload(u.files.sparse("big" + std::to_string(i) + ".zip", 256ull << 20)));
    server.push_file_upload_endpoint(ids.back(), storage.upload_url(ids.back()));
  }
  // Every transfer has read from its file: each is under way.
  ASSERT_TRUE(u.wait_for_progress([&](const auto& by_file) {
    for (const auto& id : ids) {
      auto it = by_file.find(id);
      if (it == by_file.end() || std::none_of(it->second.begin(), it->second.end(), [](const Progress& p) {
            return p.status == "UPLOADING" && p.progress > 0.0;
          }))
        return false;
    }
    return true;
  }));
  auto probe = runtime::spawn_future(u.f.runtime, runtime::spawn_blocking([] { return true; }));
  EXPECT_TRUE(eventually([&] { return probe.wait_for(0s) == std::future_status::ready; }, 20s));
  // A transfer streams as soon as the kernel has its connection, which the storage may not have
  // taken from its queue yet; a drop reaches only those it has taken (a later one would be held
  // silent until the stall limit).
  ASSERT_TRUE(storage.wait_for_accepted_connections(ids.size(), 60s));
  storage.drop_connections();
  for (const auto& id : ids) EXPECT_EQ(u.wait_end(id), "ERROR");
  EXPECT_TRUE(probe.get());
}

TEST(Upload, TwoUploadsKeepTheirOwnSequences) {
  FakeContestServer server(quiet());
  auto settings = short_upload_settings();
  settings.progress_interval = std::chrono::milliseconds(0);
  UploadFixture u(server, settings);
  u.f.start();
  std::string a = u.start_upload(u.files.file("a.zip", 40000));
  std::string b = u.start_upload(u.files.file("b.zip", 40000));
  ASSERT_NE(a, b);
  server.push_file_upload_endpoint(b, server.upload_url(b));
  server.push_file_upload_endpoint(a, server.upload_url(a));
  ASSERT_EQ(u.wait_end(a), "COMPLETED");
  ASSERT_EQ(u.wait_end(b), "COMPLETED");
  for (const auto& id : {a, b}) {
    auto events = u.progress(id);
    ASSERT_EQ(events.size(), 13u);  // PENDING, UPLOADING 0, ten chunks, COMPLETED
    for (std::size_t i = 2; i + 1 < events.size(); ++i) EXPECT_LT(*events[i - 1].progress, *events[i].progress);
  }
}

}  // namespace
}  // namespace vorla::test
