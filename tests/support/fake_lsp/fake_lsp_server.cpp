// A stand-in language server for the tests: reads framed messages on stdin and, per message,
// echoes it, writes raw bytes to stdout or stderr, or exits. Options:
//   --ignore-stdin          never read stdin (sleeps until killed)
//   --exit-after N          exit after answering N messages
//   --replay-stdout FILE    write the file's bytes to stdout at start
//   --replay-stderr FILE    write the file's bytes to stderr at start
//   --sleep-ms N            sleep before reading anything
//   --exit-code N           exit with this code at the end of stdin
//   --pid-file FILE         write its process id to the file at start
//   --threads N             run N more threads that only sleep, as a real server's workers
//   --hold-mib N            hold N MiB of touched memory (a large heap takes a while to free
//                           when the process is killed)
//   -version                answer like a Java 21 runtime (stand-in `java`)
// Messages: {"raw_stdout": "..."} / {"raw_stderr": "..."} write the text; {"exit": n} exits with n;
// {"raw_stdout_file": "path"} writes the file's bytes; {"close_stdin": true} closes its input, echoes
// the message and runs on without reading; anything else is echoed back in a frame.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) std::_Exit(3);
    off += static_cast<std::size_t>(n);
  }
}

std::string file_bytes(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Standard input through one large buffer, so that the stand-in is never the slow end of a
// benchmark.
class Input {
 public:
  // One line up to and including its line feed; empty at the end of input.
  std::string line() {
    std::string out;
    for (;;) {
      if (pos_ == end_ && !fill()) return out;
      auto* start = buf_ + pos_;
      auto* nl = static_cast<char*>(std::memchr(start, '\n', end_ - pos_));
      std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - pos_;
      out.append(start, take);
      pos_ += take;
      if (nl) return out;
    }
  }
  // Exactly n bytes; false when the input ends first.
  bool exact(std::string& out, std::size_t n) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == end_ && !fill()) return false;
      std::size_t take = std::min(n - out.size(), end_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    ssize_t n;
    do n = ::read(0, buf_, sizeof buf_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
  char buf_[1 << 16];
  std::size_t pos_ = 0, end_ = 0;
};

// Reads one frame's body; false at the end of input.
bool read_frame(Input& in, std::string& body) {
  std::size_t length = 0;
  bool have = false;
  for (;;) {
    std::string line = in.line();
    if (line.empty()) return false;
    if (line == "\r\n" || line == "\n") break;
    if (line.rfind("Content-Length: ", 0) == 0) {
      length = std::strtoull(line.c_str() + 16, nullptr, 10);
      have = true;
    }
  }
  if (!have) return false;
  return in.exact(body, length);
}

}  // namespace

int main(int argc, char** argv) {
  bool ignore_stdin = false;
  long exit_after = -1;
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-version") {
      std::fprintf(stderr, "openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment\n");
      return 0;
    } else if (a == "--ignore-stdin") {
      ignore_stdin = true;
    } else if (a == "--exit-after") {
      exit_after = std::atol(next());
    } else if (a == "--replay-stdout") {
      write_all(1, file_bytes(next()));
    } else if (a == "--replay-stderr") {
      write_all(2, file_bytes(next()));
    } else if (a == "--sleep-ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(next())));
    } else if (a == "--exit-code") {
      exit_code = std::atoi(next());
    } else if (a == "--pid-file") {
      std::ofstream(next()) << ::getpid() << "\n";
    } else if (a == "--threads") {
      for (long n = std::atol(next()); n > 0; --n)
        std::thread([] {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
    } else if (a == "--hold-mib") {
      static std::vector<char> held;
      held.assign(static_cast<std::size_t>(std::atol(next())) << 20, 1);
    }
  }
  if (ignore_stdin) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  static Input input;
  std::string body, reply;  // kept from frame to frame with their storage
  long answered = 0;
  while (read_frame(input, body)) {
    // A body that cannot name a command is echoed unparsed (an escape could spell a key).
    std::string_view text(body);
    bool plain = text.find('\\') == text.npos && text.find("raw_std") == text.npos && text.find("\"exit\"") == text.npos &&
                 text.find("close_stdin") == text.npos;
    auto msg = plain ? nlohmann::json() : nlohmann::json::parse(body, nullptr, false);
    if (msg.is_object() && msg.contains("raw_stdout_file")) {
      write_all(1, file_bytes(msg["raw_stdout_file"].get<std::string>().c_str()));
    } else if (msg.is_object() && msg.contains("raw_stdout")) {
      write_all(1, msg["raw_stdout"].get<std::string>());
    } else if (msg.is_object() && msg.contains("raw_stderr")) {
      write_all(2, msg["raw_stderr"].get<std::string>());
    } else if (msg.is_object() && msg.contains("exit")) {
      return msg["exit"].get<int>();
    } else if (msg.is_object() && msg.contains("close_stdin")) {
      ::close(0);
      write_all(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else {
      reply.assign("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n").append(body);
      write_all(1, reply);
    }
    if (exit_after >= 0 && ++answered >= exit_after) return 0;
  }
  return exit_code;
}
