// Uploads whose body does not go as announced: a file that becomes shorter while it is sent, and
// a storage that refuses before it has read the body.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "upload/upload_fixture.hpp"

namespace vorla::services {
namespace {

using namespace std::chrono_literals;
using test::FakeContestServer;
using test::HttpReply;
using test::Progress;
using test::UploadFixture;

TEST(UploadBody, AFileThatBecomesShorterWhileItIsSentEndsInErrorAtOnce) {
  FakeContestServer server(test::quiet());
  auto settings = test::short_upload_settings();
  // Every chunk is reported, so the first report marks the first chunk taken.
  settings.progress_interval = 0ms;
  UploadFixture u(server, settings);
  u.f.start();
  const std::string path = u.files.file("answer.zip", 64 * upload::CHUNK_BYTES);

  // As the first chunk goes out, the file is cut to two chunks: fewer bytes than announced.
  auto cut = std::make_shared<std::atomic<bool>>(false);
  u.f.port->on_emit([path, cut](const std::string& event, const std::string& payload) {
    if (event != "file_progress" || cut->load()) return;
    auto p = nlohmann::json::parse(payload);
    if (p["status"] != "UPLOADING" || !p["progress"].is_number() || p["progress"].get<double>() <= 0) return;
    EXPECT_EQ(::truncate(path.c_str(), 2 * upload::CHUNK_BYTES), 0);
    *cut = true;
  });
  std::string id = u.start_upload(path);
  server.push_file_upload_endpoint(id, server.upload_url(id));

  // The transfer ends with the reason, not by the stall limit waiting for bytes that never come.
  ASSERT_EQ(u.wait_end(id), "ERROR");
  u.f.port->on_emit(nullptr);
  EXPECT_TRUE(cut->load());
  EXPECT_EQ(u.f.logs.count("Upload failed for " + id + ": "), 1u);
  EXPECT_TRUE(u.f.logs.contains("the file became shorter during the upload"));
  EXPECT_FALSE(u.f.logs.contains("the transfer stalled"));
  EXPECT_EQ(u.progress(id).back(), (Progress{"ERROR", 0.0}));
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 0u);
  EXPECT_FALSE(server.uploaded(id));
}

TEST(UploadBody, AStorageThatRefusesBeforeReadingTheBodyGivesItsStatus) {
  FakeContestServer server(test::quiet());
  auto settings = test::short_upload_settings();
  // The answer ends the transfer, not the stall limit: a client that kept sending into the
  // silent connection would not end within the test.
  settings.stall_time = std::chrono::hours(1);
  UploadFixture u(server, settings);
  u.f.start();
  server.override_route("PUT", "/storage/*",
                        HttpReply{.status = 413,
                                  .body = "<Error><Code>EntityTooLarge</Code></Error>",
                                  .content_type = "application/xml",
                                  .before_body = true});
  // Far more than the sockets between the two sides hold: the refusal comes while it is sent.
  std::string id = u.start_upload(u.files.sparse("big.zip", 256ull << 20));
  server.push_file_upload_endpoint(id, server.upload_url(id));

  ASSERT_EQ(u.wait_end(id), "ERROR");
  EXPECT_EQ(u.f.logs.count("Upload failed for " + id + ": "), 1u);
  EXPECT_TRUE(u.f.logs.contains("S3 업로드 실패 (HTTP 413 Payload Too Large)"));
  EXPECT_EQ(u.progress(id).back(), (Progress{"ERROR", 0.0}));
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 0u);
  EXPECT_EQ(u.storage_puts(), 1u);
}

}  // namespace
}  // namespace vorla::services
