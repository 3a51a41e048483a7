// Fuzz entry for a language server's standard error as the client reads it: the bytes come
// through a pipe to the stderr reader, which hands each line to the log and to the exam window.
// A line is valid UTF-8, without a line break, never longer than the cap; a text of whole,
// valid lines below the cap comes out line by line as it went in; a line that is not UTF-8 ends
// the reading with one error and nothing after it.
//
// The first byte shapes the input: with its three low bits set, the first line is repeated up
// to just around the line cap (the cut then falls at a varied place inside it), the rest
// follows. Those inputs are large and slow, so one in eight.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/app.hpp"
#include "check.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "services/language/frame_decoder.hpp"
#include "services/language/framing.hpp"
#include "services/language/runtime.hpp"
#include "services/language/types.hpp"
#include "support/fuzz_port.hpp"

using vorla::fuzz::check;
namespace core = vorla::core;
namespace json = vorla::json;
namespace language = vorla::services::language;
namespace runtime = vorla::runtime;

namespace {

constexpr std::size_t CAP = language::MAX_STDERR_LINE_BYTES;

struct World {
  runtime::Runtime rt{runtime::RuntimeOptions{2}};
  std::shared_ptr<vorla::fuzz::FuzzPort> port = std::make_shared<vorla::fuzz::FuzzPort>();
  core::App app{rt, port};
  World() {
    vorla::log::LogConfig quiet;
    quiet.to_stdout = false;
    quiet.level = vorla::log::Level::trace;
    vorla::log::init(quiet);
    port->keep_all("language_error");
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

std::string shaped(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 7) != 7) return rest;
  auto nl = rest.find('\n');
  std::string first = rest.substr(0, nl);
  if (first.empty()) return rest;
  std::size_t length = CAP - 4 + (data[0] >> 3) % 9;
  std::string long_line;
  long_line.reserve(length + first.size());
  while (long_line.size() < length) long_line += first;
  long_line.resize(length);
  return long_line + (nl == std::string::npos ? std::string() : rest.substr(nl));
}

// The lines a reader of whole lines below the cap gives: line breaks and trailing carriage
// returns gone, empty lines dropped.
std::vector<std::string> plain_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

bool lines_below_cap(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (end - start > CAP) return false;
    start = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& w = world();
  std::string input = shaped(data, size);
  w.port->clear();

  int fds[2];
  check(::pipe2(fds, O_CLOEXEC) == 0);
  // The whole input waits in the pipe when it fits (no writer thread to start); else a writer
  // feeds it as the reader drains it.
  auto write_all = [fd = fds[1], &input] {
    std::size_t at = 0;
    while (at < input.size()) {
      ssize_t n = ::write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  };
  int room = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::max<std::size_t>(input.size(), 4096)));
  std::thread writer;
  if (room >= 0 && static_cast<std::size_t>(room) >= input.size()) {
    write_all();
  } else {
    writer = std::thread(write_all);
  }
  auto err = std::make_unique<boost::asio::posix::stream_descriptor>(w.rt.io(), fds[0]);
  auto reading = runtime::spawn_future(w.rt, language::pump_server_stderr(w.app, std::move(err), language::LanguageServerId::Cpp, 7));
  reading.get();
  if (writer.joinable()) writer.join();

  std::vector<std::string> lines;
  bool failed = false;
  for (const auto& payload : w.port->all("language_error")) {
    auto read = json::read<language::LanguageErrorPayload>(payload);
    check(read.has_value());
    check(read->server_id == language::LanguageServerId::Cpp);
    // Nothing comes after a failure.
    check(!failed);
    if (read->kind == "stderr_read") {
      failed = true;
      continue;
    }
    check(read->kind == "stderr");
    const std::string& line = read->message;
    check(!line.empty() && line.size() <= CAP);
    check(line.find('\n') == std::string::npos && line.back() != '\r');
    check(language::is_valid_utf8(line));
    lines.push_back(line);
  }
  if (language::is_valid_utf8(input) && lines_below_cap(input)) {
    check(!failed);
    check(lines == plain_lines(input));
  }
  return 0;
}
