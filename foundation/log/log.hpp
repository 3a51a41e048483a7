#pragma once
// One process-wide logger. Every record carries its target (the module path, for example
// "vorla_contest_engine_lib::error"), which is printed with it.

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla::log {

enum class Level { trace, debug, info, warn, error };

// Upper bound of the log file; a record that would pass it starts a new file.
inline constexpr std::size_t MAX_FILE_BYTES = 40'000;

// Environment variable that sets the level ("error", "warn", "info", "debug", "trace").
inline constexpr const char* LEVEL_ENV = "VORLA_LOG";

struct LogConfig {
  std::filesystem::path dir;        // log folder; empty: no file
  std::string name = "vorla";       // file is "<dir>/<name>.log"
  std::size_t max_file_bytes = MAX_FILE_BYTES;
  bool to_stdout = true;
  std::optional<Level> level;       // unset: from VORLA_LOG, else info
};

// Replaces the sinks of the logger. Without a call, records go to standard output at the
// level from VORLA_LOG (info when unset). Returns false when the log file cannot be opened;
// standard output is still used then.
bool init(const LogConfig& config);

// The logger accepts this level (the configured level, or lower while a Capture asks for it).
bool enabled(Level level);
// Control characters in `text` are written escaped: \n, \r, \t, \xNN for the other C0 controls,
// DEL and each byte that is not valid UTF-8; \uNNNN for the C1 controls, the line and paragraph
// separators and the bidirectional controls.
void write(Level level, std::string_view target, std::string_view text);
std::string escape_controls(std::string_view text);

void set_level(Level level);
Level level();
void flush();

std::string_view level_name(Level level);   // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::optional<Level> parse_level(std::string_view text);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(Level::error)) write(Level::error, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(Level::warn)) write(Level::warn, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(Level::info)) write(Level::info, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(Level::debug)) write(Level::debug, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(Level::trace)) write(Level::trace, target, fmt::format(format, std::forward<A>(args)...));
}

struct Record {
  Level level;
  std::string target;
  std::string text;
  bool operator==(const Record&) const = default;
};

// Test sink: while alive it keeps every record the logger accepts. It lowers the accepted
// level to `level` for its lifetime, so debug and trace records reach it too.
// Safe to use from several threads.
class Capture {
 public:
  explicit Capture(Level level = Level::trace);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Some record's text contains `text`.
  bool contains(std::string_view text) const;
  // Number of records whose text contains `text`.
  std::size_t count(std::string_view text) const;
  void clear();

  Level level() const { return level_; }
  void add(Record record);

 private:
  Level level_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace vorla::log
