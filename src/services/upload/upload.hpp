#pragma once
// The file upload service: a file goes from the candidate's disk to the storage address that the
// server pushes for it, by a streamed PUT, and every window hears how far it has come.
//
// A caller checks the file by its own rules, calls start_upload, announces the returned file
// identifier to the server and does not wait: the outcome reaches the interface only through
// "file_progress" ("PENDING", "UPLOADING"..., then "COMPLETED" or "ERROR").

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "error/result.hpp"
#include "json/mapping.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/upload/upload_state.hpp"

namespace vorla::services::upload {

inline constexpr std::string_view FILE_PROGRESS_EVENT = "file_progress";

enum class UploadStatus : uint8_t { Pending, Uploading, Completed, Error };

struct FileProgressPayload {
  std::string file_id;
  UploadStatus status = UploadStatus::Pending;
  double progress = 0.0;  // not finite: written as null
};

// Sends one "file_progress" to every window; a failure of the window shell is ignored.
void emit_file_progress(const core::App& app, const std::string& file_id, UploadStatus status, double progress);

// Whose upload it is: a file answer belongs to the exam, and its end refuses new ones.
enum class UploadScope : uint8_t { account, exam };

// Registers the upload, reports "PENDING" and starts its task; the new file identifier. Fails
// (nothing registered, nothing reported) when the path cannot be read: MODULE_ERROR with
// "파일이 존재하지 않습니다."; an exam upload also with CONTEST_ENDED while the exam's uploads
// are held or closed.
runtime::awaitable<Result<std::string>> start_upload(core::App app, std::string path,
                                                     UploadScope scope = UploadScope::account);

// An upload whose announcement can no longer bring its address (the server refused it, or it
// never went out) gives up at once instead of waiting out ENDPOINT_TIMEOUT.
runtime::awaitable<void> abandon_upload(core::App app, std::string file_id);

// Waits, at most the settings' drain_limit, until no upload is under way (an upload ends after
// its UPLOAD_FINISHED has been answered, or with its failure). Yields those still under way at
// the bound, each logged at error level; a later wait does not wait for them again, unless a
// failed exit has taken them back.
runtime::awaitable<std::vector<std::string>> drain_uploads(core::App app);

// New exam uploads are refused while an exit holds them (it releases them when it fails), and
// from the exam end's close until a new exam window reopens them. The last release before the
// close also takes back what the exit's wait gave up on: a later end waits for it again.
void hold_exam_uploads(const core::App& app);
void release_exam_uploads(const core::App& app);
void close_exam_uploads(const core::App& app);
void reopen_exam_uploads(const core::App& app);

// The upload of one registered file: waits for its address, sends the file, confirms it with
// UPLOAD_FINISHED and reports "COMPLETED"; any failure is logged once and reported as "ERROR".
runtime::awaitable<void> upload_task(core::App app, std::string file_id, std::string path,
                                     runtime::OneshotReceiver<std::string> endpoint);

// Waits until the upload's address has arrived (or the upload gave up waiting): true then,
// false when `limit` passed first.
runtime::awaitable<bool> wait_endpoint_delivered(core::App app, std::string file_id, Duration limit);

// "S3 업로드 실패 (HTTP 403 Forbidden)": the failure text of a storage answer outside 2xx.
std::string storage_failure_text(uint16_t status);

// Which chunk progress is reported: the last (all bytes sent) always, any other only once
// `interval` has passed since the previous report. The first report is the "UPLOADING" 0 made
// at `start`, before any chunk.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressThrottle(uint64_t size, Duration interval, Clock::time_point start)
      : size_(size), interval_(interval), last_(start) {}
  // The progress to report for a chunk that brought the total to `total`, if any.
  std::optional<double> on_chunk(uint64_t total, Clock::time_point now);

 private:
  uint64_t size_;
  Duration interval_;
  Clock::time_point last_;
};

}  // namespace vorla::services::upload

template <>
struct vorla::json::Mapping<vorla::services::upload::UploadStatus> {
  static constexpr std::string_view name = "UploadStatus";
  static constexpr std::array<std::string_view, 4> texts{"PENDING", "UPLOADING", "COMPLETED", "ERROR"};
};

template <>
struct vorla::json::Mapping<vorla::services::upload::FileProgressPayload> {
  using T = vorla::services::upload::FileProgressPayload;
  static constexpr std::string_view name = "FileProgressPayload";
  static constexpr auto fields = std::tuple{
      required("fileId", &T::file_id),
      required("status", &T::status),
      required("progress", &T::progress),
  };
};
