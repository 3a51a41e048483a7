// The uploads' pure parts: a path's final component and extension on both separator sets, the
// storage status texts, which chunk progress is reported, and the progress event's form.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "services/http/status.hpp"
#include "services/upload/file_path.hpp"
#include "services/upload/upload.hpp"

namespace vorla::services::upload {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using Opt = std::optional<std::string>;

// Turns the optional view returned by final_component and path_extension into an owning optional
// string, so it compares with the table's Opt values. An empty optional stays empty. A present but
// empty view becomes "" and not nullopt, which is how "solution." gets the extension "".
std::optional<std::string> own(std::optional<std::string_view> v) {
  if (!v) return nullopt;
  return std::string(*v);
}

// The table pins these rules. Trailing separators and "." components are skipped, so
// "/a/solution.zip//./" names "solution.zip". A final ".." or nothing left gives no name. A
// leading dot alone starts no extension: ".zip" has none, while "..zip" and ".a.zip" give "zip".
// Only the last dot counts, and case is kept.
TEST(UploadPath, FinalComponentAndExtension) {
  struct Case {
    std::string_view separators;
    std::string path;
    Opt name;
    Opt extension;
  };
  // With POSIX_SEPARATORS a backslash is part of the name, so the last dot is searched in the
  // whole string: "dir.zip\\file" yields the extension "zip\\file". A dot in a directory ("a.b/c")
  // gives the final component no extension.
  const Case cases[] = {
      {POSIX_SEPARATORS, "/home/kim/solution.zip", "solution.zip", "zip"},
      {POSIX_SEPARATORS, "solution.tar.zip", "solution.tar.zip", "zip"},
      {POSIX_SEPARATORS, "/a/SOLUTION.ZIP", "SOLUTION.ZIP", "ZIP"},
      {POSIX_SEPARATORS, "/a/.zip", ".zip", nullopt},
      {POSIX_SEPARATORS, "/a/..zip", "..zip", "zip"},
      {POSIX_SEPARATORS, "/a/.a.zip", ".a.zip", "zip"},
      {POSIX_SEPARATORS, "/a/solution", "solution", nullopt},
      {POSIX_SEPARATORS, "/a/solution.", "solution.", ""},
      {POSIX_SEPARATORS, "/a/solution.zip/", "solution.zip", "zip"},
      {POSIX_SEPARATORS, "/a/solution.zip//./", "solution.zip", "zip"},
      {POSIX_SEPARATORS, "/a/solution.zip/..", nullopt, nullopt},
      {POSIX_SEPARATORS, "/", nullopt, nullopt},
      {POSIX_SEPARATORS, "", nullopt, nullopt},
      {POSIX_SEPARATORS, ".", nullopt, nullopt},
      {POSIX_SEPARATORS, "a.b/c", "c", nullopt},
      // A backslash is an ordinary character here.
      {POSIX_SEPARATORS, "C:\\Users\\kim\\solution.zip", "C:\\Users\\kim\\solution.zip", "zip"},
      {POSIX_SEPARATORS, "dir.zip\\file", "dir.zip\\file", "zip\\file"},
      // Both slashes separate on Windows.
      {WINDOWS_SEPARATORS, "C:\\Users\\kim\\solution.zip", "solution.zip", "zip"},
      {WINDOWS_SEPARATORS, "C:/Users/kim\\archive.tar.zip", "archive.tar.zip", "zip"},
      {WINDOWS_SEPARATORS, "dir.zip\\file", "file", nullopt},
      {WINDOWS_SEPARATORS, "C:\\a\\solution.zip\\", "solution.zip", "zip"},
      {WINDOWS_SEPARATORS, "C:\\a\\..", nullopt, nullopt},
      {WINDOWS_SEPARATORS, "C:\\a\\.png", ".png", nullopt},
  };
  // Both functions are checked on every row independently; streaming c.path names the failing row
  // in the output.
  for (const auto& c : cases) {
    EXPECT_EQ(own(final_component(c.path, c.separators)), c.name) << c.path;
    EXPECT_EQ(own(path_extension(c.path, c.separators)), c.extension) << c.path;
  }
}

// Codes with a standard phrase give "code phrase". 299 and 599 fall inside known classes but have
// no phrase, so they get "<unknown status code>" after the number.
TEST(UploadStatusText, StandardPhrasesAndUnknownCodes) {
  const std::pair<uint16_t, std::string> cases[] = {
      {200, "200 OK"},
      {299, "299 <unknown status code>"},
      {300, "300 Multiple Choices"},
      {403, "403 Forbidden"},
      {413, "413 Payload Too Large"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http::status_text(status), text);
  // storage_failure_text embeds the same "403 Forbidden" text that http::status_text gives, after
  // "HTTP", inside its own message.
  EXPECT_EQ(storage_failure_text(403), "S3 업로드 실패 (HTTP 403 Forbidden)");
}

// on_chunk(total, now) returns total/size when it reports and nullopt when it holds back. The last
// chunk (total == size) is always reported. Any other chunk is reported only when at least the
// interval has passed since the previous report, with t0 counting as one. Example, 16384 bytes at
// 50ms: 49ms is held, 50ms reports 0.5 and becomes the reference, 99ms is held (49ms later), and
// 100ms is the last chunk, so 1.0.
TEST(UploadProgress, LastChunkAlwaysOthersOnceTheIntervalHasPassed) {
  using Clock = ProgressThrottle::Clock;
  const Clock::time_point t0{};  // the "UPLOADING" 0 before the first chunk
  struct Step {
    uint64_t total;
    Clock::duration at;
    // The fraction expected from on_chunk for this step, or nullopt when the chunk is held back.
    std::optional<double> reported;
  };
  struct Case {
    uint64_t size;
    Clock::duration interval;
    std::vector<Step> steps;
  };
  // In the 20480 row, 60ms reports 0.2 (4096/20480). 100ms is only 40ms after that report, so it
  // is held. 110ms reaches 50ms and reports 0.6. 111ms is held, and 112ms is the last chunk.
  const Case cases[] = {
      // One chunk is the last.
      {4096, 50ms, {{4096, 0ms, 1.0}}},
      // Chunks within the interval are held back; the last is never.
      {10000, 50ms, {{4096, 1ms, nullopt}, {8192, 2ms, nullopt}, {10000, 3ms, 1.0}}},
      // Once the interval has passed since the previous report, the next chunk is reported.
      {16384, 50ms, {{4096, 49ms, nullopt}, {8192, 50ms, 0.5}, {12288, 99ms, nullopt}, {16384, 100ms, 1.0}}},
      {20480, 50ms, {{4096, 60ms, 0.2}, {8192, 100ms, nullopt}, {12288, 110ms, 0.6}, {16384, 111ms, nullopt},
                     {20480, 112ms, 1.0}}},
      // Without an interval every chunk is reported.
      {10000, 0ms, {{4096, 0ms, 0.4096}, {8192, 0ms, 0.8192}, {10000, 0ms, 1.0}}},
  };
  for (const auto& c : cases) {
    ProgressThrottle throttle(c.size, c.interval, t0);
    // Each case gets a fresh throttle, so no reference time carries over between cases.
    for (const auto& s : c.steps) EXPECT_EQ(throttle.on_chunk(s.total, t0 + s.at), s.reported) << c.size << " " << s.total;
  }
}

// The expected JSON fixes the key order fileId, status, progress and the upper-case status names.
// A whole progress keeps its decimal point ("0.0", "1.0"), and a NaN progress is written as null.
TEST(UploadProgress, PayloadKeysInOrderAndProgressThatIsNotFiniteAsNull) {
  EXPECT_EQ(json::write(FileProgressPayload{"f1", UploadStatus::Pending, 0.0}),
            R"({"fileId":"f1","status":"PENDING","progress":0.0})");
  EXPECT_EQ(json::write(FileProgressPayload{"f1", UploadStatus::Uploading, 0.5}),
            R"({"fileId":"f1","status":"UPLOADING","progress":0.5})");
  EXPECT_EQ(json::write(FileProgressPayload{"f1", UploadStatus::Completed, 1.0}),
            R"({"fileId":"f1","status":"COMPLETED","progress":1.0})");
  EXPECT_EQ(json::write(FileProgressPayload{"f1", UploadStatus::Error, std::numeric_limits<double>::quiet_NaN()}),
            R"({"fileId":"f1","status":"ERROR","progress":null})");
}

}  // namespace
}  // namespace vorla::services::upload
