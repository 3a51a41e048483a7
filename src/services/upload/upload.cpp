#include "services/upload/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "log/log.hpp"
#include "services/http/status.hpp"
#include "services/http/streamed_put.hpp"
#include "services/socket/request_handlers.hpp"
#include "services/socket/socket.hpp"

namespace vorla::services::upload {

using error::AppError;
using error::ErrorCode;

namespace {

constexpr std::string_view MISSING_FILE_TEXT = "파일이 존재하지 않습니다.";

std::string new_file_id() {
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

std::error_code last_error() { return {errno, std::generic_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct OpenedFile {
  std::shared_ptr<FileDescriptor> fd;
  uint64_t size = 0;
};

// Blocking. Not blocking on a FIFO swapped in for the checked file: such a path opens at once
// and is then refused, as is anything but a regular file.
Result<OpenedFile> open_for_upload(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(error::from_error_code(last_error()));
  auto owned = std::make_shared<FileDescriptor>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(error::from_error_code(last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(AppError::wrap(AppError::Kind::Io, "not a regular file"));
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return OpenedFile{std::move(owned), static_cast<uint64_t>(st.st_size)};
}

// The request body: the opened file, exactly `size` bytes of it, in reads of at most
// CHUNK_BYTES, each read reported as it goes to the HTTP client.
class FileBody final : public http::BodySource {
 public:
  // `start`: when "UPLOADING" 0 was reported.
  FileBody(core::App app, std::string file_id, OpenedFile file, Duration interval, ProgressThrottle::Clock::time_point start)
      : app_(std::move(app)),
        file_id_(std::move(file_id)),
        file_(std::move(file)),
        throttle_(file_.size, interval, start) {}

  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override {
    std::size_t filled = 0;
    while (filled < room && sent_ < file_.size) {
      std::size_t want = std::min<uint64_t>({CHUNK_BYTES, room - filled, file_.size - sent_});
      ssize_t n = ::read(file_.fd->get(), buffer + filled, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string("reading the file failed: ") + std::strerror(errno));
      // Never fewer bytes than announced: the storage would wait for the rest.
      if (n == 0) return std::unexpected(std::string("the file became shorter during the upload"));
      filled += static_cast<std::size_t>(n);
      sent_ += static_cast<uint64_t>(n);
      if (auto progress = throttle_.on_chunk(sent_, ProgressThrottle::Clock::now()))
        emit_file_progress(app_, file_id_, UploadStatus::Uploading, *progress);
    }
    return filled;
  }

 private:
  core::App app_;
  std::string file_id_;
  OpenedFile file_;
  ProgressThrottle throttle_;
  uint64_t sent_ = 0;
};

// Failures after which UPLOAD_FINISHED may go through on the next connection.
bool connection_failure(const AppError& e) {
  if (e.kind() == AppError::Kind::SocketSend) return true;
  if (e.kind() == AppError::Kind::Default && e.error_code() == ErrorCode::NetworkError) return true;
  return e.kind() == AppError::Kind::WithArgs && e.args() == std::vector<std::string>{"WebSocket is not connected"};
}

// UPLOAD_FINISHED, tried again while the live connection is lost or restarted, for a bounded
// time: the file is stored already, and only the confirmation is missing.
runtime::awaitable<Result<void>> confirm_upload(core::App app, std::string file_id, UploadSettings settings) {
  auto deadline = std::chrono::steady_clock::now() + settings.finish_retry_limit;
  for (;;) {
    auto sending = socket::request_upload_finished(app, file_id);
    auto sent = co_await std::move(sending);
    if (sent || !connection_failure(sent.error()) || std::chrono::steady_clock::now() >= deadline) co_return sent;
    log::warn(LOG_TARGET, "Upload {} is stored; UPLOAD_FINISHED will be sent again: {}", file_id,
              sent.error().display());
    for (;;) {
      co_await runtime::sleep(settings.finish_retry_pause);
      if (std::chrono::steady_clock::now() >= deadline) co_return sent;
      auto checking = socket::is_socket_connected(app);
      if (co_await std::move(checking)) break;
    }
  }
}

using PutOutcome = std::expected<uint16_t, http::TransportError>;

// The PUT on a thread of its own: it may run for minutes, and a thread of the shared blocking
// pool held that long is one that the credential store and the file checks wait for. Counted
// as blocking work, so a runtime that shuts down still waits for its hand-over.
runtime::awaitable<PutOutcome> put_on_own_thread(std::shared_ptr<http::StreamedPut> job, std::shared_ptr<FileBody> body) {
  auto channel = runtime::oneshot<PutOutcome>();
  auto sender = std::make_shared<runtime::OneshotSender<PutOutcome>>(std::move(channel.first));
  runtime::detail::blocking_job_started();
  try {
    std::thread([job, body, sender] {
      job->body = body.get();
      (void)sender->send(http::perform_streamed_put(*job));
      runtime::detail::blocking_job_finished();
    }).detach();
  } catch (const std::system_error&) {
    runtime::detail::blocking_job_finished();
    co_return std::unexpected(http::TransportError{"cannot start the transfer"});
  }
  auto receiving = channel.second.recv();
  auto received = co_await std::move(receiving);
  if (!received) co_return std::unexpected(http::TransportError{"the transfer ended without an outcome"});
  co_return std::move(*received);
}

runtime::awaitable<Result<void>> run_upload(core::App app, std::string file_id, std::string path,
                                            runtime::OneshotReceiver<std::string> endpoint, UploadSettings settings) {
  // The address, pushed by the server once the caller has announced the file.
  auto receiving = runtime::with_timeout(settings.endpoint_timeout, endpoint.recv());
  auto received = co_await std::move(receiving);
  if (!received || !*received) {
    // Nobody will deliver it any more: the entry goes with the wait.
    auto removing = remove_endpoint_waiter(app, file_id);
    co_await std::move(removing);
    co_return std::unexpected(AppError::code(ErrorCode::NetworkError));
  }
  std::string url = std::move(**received);
  if (!http::upload_address_allowed(url, settings.allow_plain_http))
    co_return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, "refused upload address: not https"));

  // The file and its size, on the blocking pool.
  // The path travels behind a pointer: g++ 12 mishandles string captures of pool jobs.
  auto file_path = std::make_shared<std::string>(std::move(path));
  auto opening = runtime::spawn_blocking([file_path] { return open_for_upload(*file_path); });
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  uint64_t size = opened->size;

  // The PUT, streamed from the file, blocks for as long as it runs: on a thread of its own, so
  // that the shared pool stays free for the short work (credential store, file checks) that the
  // connection and the exit wait for.
  emit_file_progress(app, file_id, UploadStatus::Uploading, 0.0);
  auto body = std::make_shared<FileBody>(app, file_id, std::move(*opened), settings.progress_interval,
                                         ProgressThrottle::Clock::now());
  auto job = std::make_shared<http::StreamedPut>();
  job->url = std::move(url);
  job->content_length = size;
  job->allow_plain_http = settings.allow_plain_http;
  job->ca_file = settings.ca_file;
  job->stall_bytes_per_second = settings.stall_bytes_per_second;
  job->stall_time = settings.stall_time;
  job->connect_time = settings.connect_timeout;
  auto putting = put_on_own_thread(std::move(job), std::move(body));
  auto put = co_await std::move(putting);
  if (!put) co_return std::unexpected(AppError::wrap(AppError::Kind::HttpClient, put.error().message));
  if (*put < 200 || *put > 299)
    co_return std::unexpected(AppError::with_args(ErrorCode::ModuleError, {storage_failure_text(*put)}));

  // The server's confirmation.
  auto confirming = confirm_upload(app, file_id, settings);
  auto confirmed = co_await std::move(confirming);
  if (!confirmed) co_return confirmed;
  emit_file_progress(app, file_id, UploadStatus::Completed, 1.0);
  co_return Result<void>{};
}

// Counts an upload as under way for as long as its task lives (or, before the task starts, its
// registration): the last report comes first, then the wait at the exam's end hears of it.
class RunningUpload {
 public:
  RunningUpload(std::shared_ptr<UploadState> state, std::string file_id)
      : state_(std::move(state)), file_id_(std::move(file_id)) {}
  RunningUpload(const RunningUpload&) = delete;
  RunningUpload& operator=(const RunningUpload&) = delete;
  ~RunningUpload() {
    {
      std::lock_guard lock(state_->running_mutex);
      state_->running.erase(file_id_);
    }
    state_->upload_ended.notify_one();
  }

 private:
  std::shared_ptr<UploadState> state_;
  std::string file_id_;
};

runtime::awaitable<void> run_upload_task(core::App app, std::string file_id, std::string path,
                                         runtime::OneshotReceiver<std::string> endpoint,
                                         std::shared_ptr<RunningUpload> running) {
  auto uploading = upload_task(std::move(app), std::move(file_id), std::move(path), std::move(endpoint));
  co_await std::move(uploading);
  running.reset();
}

}  // namespace

std::optional<double> ProgressThrottle::on_chunk(uint64_t total, Clock::time_point now) {
  if (total < size_ && now - last_ < interval_) return std::nullopt;
  last_ = now;
  return static_cast<double>(total) / static_cast<double>(size_);
}

std::string storage_failure_text(uint16_t status) { return "S3 업로드 실패 (HTTP " + http::status_text(status) + ")"; }

void emit_file_progress(const core::App& app, const std::string& file_id, UploadStatus status, double progress) {
  (void)app.emit_all(FILE_PROGRESS_EVENT, FileProgressPayload{file_id, status, progress});
}

runtime::awaitable<Result<std::string>> start_upload(core::App app, std::string path, UploadScope scope) {
  auto state = upload_state(app);
  if (!state) co_return std::unexpected(error::message_error("Upload state is missing"));
  auto file_path = std::make_shared<std::string>(path);
  auto looking = runtime::spawn_blocking([file_path] {
    struct stat st {};
    return ::stat(file_path->c_str(), &st) == 0;
  });
  if (!co_await std::move(looking)) co_return std::unexpected(error::message_error(MISSING_FILE_TEXT));

  std::string file_id = new_file_id();
  // Counted as under way before anything is reported, and in one step with the check of the
  // exam's gate: a wait at the exam's end sees every upload that it did not refuse.
  {
    std::lock_guard lock(state->running_mutex);
    if (scope == UploadScope::exam && (state->exam_closed || state->exam_holds > 0))
      co_return std::unexpected(AppError::code(ErrorCode::ContestEnded));
    state->running.insert_or_assign(file_id, false);
  }
  auto running = std::make_shared<RunningUpload>(state, file_id);
  auto registering = register_endpoint_waiter(app, file_id);
  auto endpoint = co_await std::move(registering);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  emit_file_progress(app, file_id, UploadStatus::Pending, 0.0);
  // Nobody awaits or stops the task: it ends with "COMPLETED" or "ERROR".
  app.spawn(run_upload_task(app, file_id, std::move(path), std::move(*endpoint), std::move(running))).detach();
  co_return file_id;
}

runtime::awaitable<void> upload_task(core::App app, std::string file_id, std::string path,
                                     runtime::OneshotReceiver<std::string> endpoint) {
  auto state = upload_state(app);
  UploadSettings settings = state ? state->settings : UploadSettings{};
  auto uploading = run_upload(app, file_id, std::move(path), std::move(endpoint), std::move(settings));
  auto uploaded = co_await std::move(uploading);
  if (uploaded) co_return;
  log::error(LOG_TARGET, "Upload failed for {}: {}", file_id, uploaded.error().display());
  emit_file_progress(app, file_id, UploadStatus::Error, 0.0);
}

runtime::awaitable<void> abandon_upload(core::App app, std::string file_id) {
  // Without its waiter the task's wait for the address ends at once, in "ERROR".
  auto removing = remove_endpoint_waiter(app, std::move(file_id));
  co_await std::move(removing);
}

runtime::awaitable<std::vector<std::string>> drain_uploads(core::App app) {
  auto state = upload_state(app);
  if (!state) co_return std::vector<std::string>{};
  auto deadline = std::chrono::steady_clock::now() + state->settings.drain_limit;
  bool announced = false;
  for (;;) {
    std::vector<std::string> waiting;
    {
      std::lock_guard lock(state->running_mutex);
      for (const auto& [file_id, given_up] : state->running)
        if (!given_up) waiting.push_back(file_id);
    }
    if (waiting.empty()) co_return waiting;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      {
        std::lock_guard lock(state->running_mutex);
        for (const auto& file_id : waiting)
          if (auto it = state->running.find(file_id); it != state->running.end()) it->second = true;
      }
      for (const auto& file_id : waiting)
        log::error(LOG_TARGET, "Upload {} was still under way when the exam ended; the server may not have it",
                   file_id);
      co_return waiting;
    }
    if (!announced) {
      log::info(LOG_TARGET, "Waiting for {} upload(s) to finish before the exam ends", waiting.size());
      announced = true;
    }
    auto pause = std::min<Duration>(deadline - now, UPLOAD_DRAIN_LOOK);
    auto waking = runtime::with_timeout(pause, state->upload_ended.notified());
    (void)co_await std::move(waking);
  }
}

namespace {

void change_exam_gate(const core::App& app, const std::function<void(UploadState&)>& change) {
  auto state = upload_state(app);
  if (!state) return;
  std::lock_guard lock(state->running_mutex);
  change(*state);
}

}  // namespace

void hold_exam_uploads(const core::App& app) {
  change_exam_gate(app, [](UploadState& s) { ++s.exam_holds; });
}
void release_exam_uploads(const core::App& app) {
  change_exam_gate(app, [](UploadState& s) {
    s.exam_holds = std::max(0, s.exam_holds - 1);
    // The exit failed and the exam goes on: its files still count, and the next end waits for
    // them again.
    if (s.exam_holds == 0 && !s.exam_closed)
      for (auto& [file_id, given_up] : s.running) given_up = false;
  });
}
void close_exam_uploads(const core::App& app) {
  change_exam_gate(app, [](UploadState& s) { s.exam_closed = true; });
}
void reopen_exam_uploads(const core::App& app) {
  change_exam_gate(app, [](UploadState& s) { s.exam_closed = false; });
}

runtime::awaitable<bool> wait_endpoint_delivered(core::App app, std::string file_id, Duration limit) {
  constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(10);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto looking = endpoint_pending(app, file_id);
    if (!co_await std::move(looking)) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await runtime::sleep(LOOK_INTERVAL);
  }
}

}  // namespace vorla::services::upload
