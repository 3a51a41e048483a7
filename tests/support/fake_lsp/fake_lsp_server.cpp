// A stand-in language server for the tests: reads framed messages on stdin and, per message,
// echoes it, writes raw bytes to stdout or stderr, or exits. Options:
//   --ignore-stdin          never read stdin (sleeps until killed)
//   --exit-after N          exit after answering N messages
//   --replay-stdout FILE    write the file's bytes to stdout at start
//   --replay-stderr FILE    write the file's bytes to stderr at start
//   --sleep-ms N            sleep before reading anything
//   --exit-code N           exit with this code at the end of stdin
//   --pid-file FILE         write its process id to the file at start
//   -version                answer like a Java 21 runtime (stand-in `java`)
// Messages: {"raw_stdout": "..."} / {"raw_stderr": "..."} write the text; {"exit": n} exits with n;
// anything else is echoed back in a frame.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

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

// Reads one frame's body; false at the end of input.
bool read_frame(std::string& body) {
  std::size_t length = 0;
  bool have = false;
  std::string line;
  for (;;) {
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (line.empty()) return false;
    if (line == "\r\n" || line == "\n") break;
    if (line.rfind("Content-Length: ", 0) == 0) {
      length = std::strtoull(line.c_str() + 16, nullptr, 10);
      have = true;
    }
  }
  if (!have) return false;
  body.resize(length);
  return std::fread(body.data(), 1, length, stdin) == length;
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
    }
  }
  if (ignore_stdin) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::string body;
  long answered = 0;
  while (read_frame(body)) {
    auto msg = nlohmann::json::parse(body, nullptr, false);
    if (msg.is_object() && msg.contains("raw_stdout")) {
      write_all(1, msg["raw_stdout"].get<std::string>());
    } else if (msg.is_object() && msg.contains("raw_stderr")) {
      write_all(2, msg["raw_stderr"].get<std::string>());
    } else if (msg.is_object() && msg.contains("exit")) {
      return msg["exit"].get<int>();
    } else {
      write_all(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    if (exit_after >= 0 && ++answered >= exit_after) return 0;
  }
  return exit_code;
}
