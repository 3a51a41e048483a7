#pragma once
// The live connection against the fake contest server (socket fixture) with the uploads' limits
// shortened, files made on demand in a folder of their own, and the "file_progress" events of
// one upload read back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "services/upload/upload.hpp"
#include "services/upload/upload_state.hpp"
#include "socket/socket_fixture.hpp"

namespace vorla::test {

using namespace std::chrono_literals;

inline services::upload::UploadSettings short_upload_settings() {
  services::upload::UploadSettings s;
  s.endpoint_timeout = 20s;
  // The real stall limit: a loaded machine can hold a healthy transfer still for seconds, and
  // the one test of a stall sets its own.
  // Only the last chunk is reported: sequences do not depend on the machine's pace.
  s.progress_interval = std::chrono::hours(1);
  s.finish_retry_limit = 30s;
  s.finish_retry_pause = 20ms;
  s.allow_plain_http = true;
  return s;
}

// Uploads that give up waiting for their address soon.
inline services::upload::UploadSettings impatient_settings() {
  auto s = short_upload_settings();
  s.endpoint_timeout = 300ms;
  return s;
}

// No lists pushed on connecting; without `push_addresses`, no upload address either.
inline FakeContestServer::Options quiet(bool push_addresses = true) {
  FakeContestServer::Options o;
  o.push_lists_on_connect = false;
  o.auto_upload_endpoint = push_addresses;
  return o;
}

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorla-upload-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

  // A file of `size` bytes: a repeating pattern, so that a reordered or lost chunk shows.
  std::string file(const std::string& name, std::size_t size) const {
    std::string content = pattern(size);
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  static std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return content;
  }
  // A sparse file: its size without its blocks.
  std::string sparse(const std::string& name, uint64_t size) const {
    int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path(name);
  }
  std::string dir(const std::string& name) const {
    std::filesystem::create_directory(path(name));
    return path(name);
  }
  std::string link(const std::string& name, const std::string& target) const {
    std::filesystem::create_symlink(target, path(name));
    return path(name);
  }
  std::string fifo(const std::string& name) const {
    EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    return path(name);
  }

 private:
  std::filesystem::path path_;
};

struct Progress {
  std::string status;
  std::optional<double> progress;
  bool operator==(const Progress&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Progress& p) {
    return os << p.status << " " << (p.progress ? std::to_string(*p.progress) : std::string("null"));
  }
};

// The "file_progress" events of each upload, indexed as they are emitted, so that a test that
// waits for them neither copies nor scans the whole record of events (a transfer may report
// thousands of chunks).
struct ProgressIndex {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, std::vector<Progress>> by_file;  // in the order emitted
  std::size_t events = 0;
  std::size_t not_to_every_window = 0;
};

inline bool ended(const std::vector<Progress>& events) {
  return !events.empty() && (events.back().status == "COMPLETED" || events.back().status == "ERROR");
}

struct UploadFixture {
  // How long a test waits for progress before it fails.
  static constexpr std::chrono::seconds PROGRESS_LIMIT{60};

  explicit UploadFixture(FakeContestServer& server, services::upload::UploadSettings settings = short_upload_settings(),
                         services::socket::SocketTimings timings = short_timings())
      : f(server, timings) {
    // Each upload copies the settings when it starts; none has started yet.
    services::upload::upload_state(f.app)->settings = std::move(settings);
    f.port->on_recorded([index = index](const core::FakeWindowPort::Emitted& e) {
      if (e.event != "file_progress") return;
      const auto& p = e.payload["progress"];
      Progress entry{e.payload["status"].get<std::string>(), p.is_null() ? std::nullopt : std::optional(p.get<double>())};
      {
        std::lock_guard lk(index->m);
        index->by_file[e.payload["fileId"].get<std::string>()].push_back(std::move(entry));
        ++index->events;
        if (e.target != "*") ++index->not_to_every_window;
      }
      index->cv.notify_all();
    });
  }
  // Every upload runs to its end before the runtime goes: none is left parked in it.
  ~UploadFixture() {
    EXPECT_TRUE(wait_for_progress([](const auto& by_file) {
      for (const auto& [id, events] : by_file)
        if (!ended(events)) return false;
      return true;
    })) << "an upload was still running at the end of the test";
    std::lock_guard lk(index->m);
    EXPECT_EQ(index->not_to_every_window, 0u) << "a \"file_progress\" went to one window only";
  }

  std::string start_upload(const std::string& path) {
    auto id = f.run(services::upload::start_upload(f.app, path));
    EXPECT_TRUE(id) << (id ? "" : id.error().display());
    return id.value_or("");
  }

  // Every "file_progress" of one upload, in the order emitted; each went to every window.
  std::vector<Progress> progress(const std::string& file_id) const {
    std::lock_guard lk(index->m);
    auto it = index->by_file.find(file_id);
    return it == index->by_file.end() ? std::vector<Progress>() : it->second;
  }
  std::size_t progress_events() const {
    std::lock_guard lk(index->m);
    return index->events;
  }

  // Until `done(by_file)` holds for the uploads' progress so far (file id to its events in
  // order); false when it does not within the limit.
  template <class Done>
  bool wait_for_progress(Done done, std::chrono::milliseconds limit = PROGRESS_LIMIT) const {
    std::unique_lock lk(index->m);
    return index->cv.wait_for(lk, limit, [&] { return done(std::as_const(index->by_file)); });
  }

  // Until the upload has sent "COMPLETED" or "ERROR"; that last status.
  std::string wait_end(const std::string& file_id) {
    std::string last;
    bool over = wait_for_progress([&](const auto& by_file) {
      auto it = by_file.find(file_id);
      if (it == by_file.end() || !ended(it->second)) return false;
      last = it->second.back().status;
      return true;
    });
    EXPECT_TRUE(over) << "the upload " << file_id << " never ended";
    return last;
  }

  std::size_t frames_of(const std::string& type, const std::string& file_id) const {
    std::size_t n = 0;
    for (const auto& fr : f.server.frames())
      if (fr.type() == type && fr.json.value("fileId", "") == file_id) ++n;
    return n;
  }
  std::size_t storage_puts() const {
    std::size_t n = 0;
    for (const auto& r : f.server.requests()) n += r.method == "PUT" && r.path.starts_with("/storage/");
    return n;
  }

  std::shared_ptr<ProgressIndex> index = std::make_shared<ProgressIndex>();
  SocketFixture f;
  TempDir files;
};

}  // namespace vorla::test
