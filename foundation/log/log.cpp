#include "log/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <system_error>

namespace vorla::log {
namespace {

constexpr const char* PATTERN = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Length of the longest prefix of `text` no longer than `limit` that does not split a UTF-8
// sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// A log file that never grows past its limit. When a record would pass it, the oldest records
// are dropped (the file keeps the newest quarters of its content), so the file always holds the
// latest history. A single record longer than the limit is cut.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t max_bytes)
      : path_(std::move(path)), max_bytes_(std::max<std::size_t>(max_bytes, 2)) {}

  ~CappedFileSink() override {
    if (file_) std::fclose(file_);
  }

  // Opens the file for appending and learns the records already in it.
  bool open() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    std::string existing = read_all();
    sizes_.clear();
    size_ = 0;
    std::size_t start = 0;
    while (start < existing.size()) {
      std::size_t nl = existing.find('\n', start);
      std::size_t end = nl == std::string::npos ? existing.size() : nl + 1;
      sizes_.push_back(end - start);
      size_ += end - start;
      start = end;
    }
    file_ = std::fopen(path_.c_str(), "ab");
    if (!file_) return false;
    if (size_ > max_bytes_) shrink_to(max_bytes_ * 3 / 4);
    return file_ != nullptr;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!file_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view record(formatted.data(), formatted.size());
    std::string cut;
    if (record.size() > max_bytes_) {
      cut.assign(record.substr(0, utf8_prefix(record, max_bytes_ - 1)));
      cut.push_back('\n');
      record = cut;
    }
    if (size_ + record.size() > max_bytes_) {
      std::size_t keep = max_bytes_ * 3 / 4;
      shrink_to(keep > record.size() ? keep - record.size() : 0);
      if (!file_) return;
    }
    if (std::fwrite(record.data(), 1, record.size(), file_) == record.size()) {
      sizes_.push_back(record.size());
      size_ += record.size();
    }
    std::fflush(file_);
  }

  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  std::string read_all() const {
    std::string data;
    std::FILE* in = std::fopen(path_.c_str(), "rb");
    if (!in) return data;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
    std::fclose(in);
    return data;
  }

  // Drops the oldest records until at most `budget` bytes remain, rewriting the file through a
  // temporary so a crash leaves either the old or the new content.
  void shrink_to(std::size_t budget) {
    std::size_t drop = 0;
    while (!sizes_.empty() && size_ - drop > budget) {
      drop += sizes_.front();
      sizes_.pop_front();
    }
    std::fclose(file_);
    file_ = nullptr;
    std::string content = read_all();
    std::string tail = drop < content.size() ? content.substr(drop) : std::string();
    std::filesystem::path temp = path_;
    temp += ".tmp";
    bool written = false;
    if (std::FILE* out = std::fopen(temp.c_str(), "wb")) {
      written = std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
      written = std::fclose(out) == 0 && written;
    }
    std::error_code ec;
    if (written) std::filesystem::rename(temp, path_, ec);
    if (!written || ec) {
      // Could not rewrite: start the file over rather than let it grow.
      std::filesystem::remove(temp, ec);
      tail.clear();
      sizes_.clear();
      file_ = std::fopen(path_.c_str(), "wb");
      if (file_) std::fclose(file_);
    }
    size_ = tail.size();
    file_ = std::fopen(path_.c_str(), "ab");
  }

  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::deque<std::size_t> sizes_;
  std::size_t size_ = 0;
};

// The one logger; the record's target travels as the spdlog logger name of each message.
class TargetLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;
  void log_target(std::string_view target, Level level, std::string_view text) {
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                 spdlog::string_view_t(text.data(), text.size()));
    sink_it_(msg);
  }
};

std::optional<Level> level_from_env() {
  const char* value = std::getenv(LEVEL_ENV);
  if (!value) return std::nullopt;
  return parse_level(value);
}

struct State {
  std::mutex logger_mutex;
  std::shared_ptr<TargetLogger> logger;
  std::atomic<int> configured{static_cast<int>(Level::info)};
  // Lowest level any live Capture asks for; above error when there is none.
  std::atomic<int> capture_level{static_cast<int>(Level::error) + 1};
  std::mutex capture_mutex;
  std::vector<Capture*> captures;

  State() {
    configured = static_cast<int>(level_from_env().value_or(Level::info));
    logger = make_logger({}, nullptr);
  }

  std::shared_ptr<TargetLogger> make_logger(const LogConfig& config, std::shared_ptr<CappedFileSink> file) {
    std::vector<spdlog::sink_ptr> sinks;
    if (config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    if (file) sinks.push_back(std::move(file));
    auto made = std::make_shared<TargetLogger>("vorla", sinks.begin(), sinks.end());
    made->set_pattern(PATTERN);
    made->set_level(spdlog::level::trace);  // filtering happens in enabled()
    made->flush_on(spdlog::level::trace);
    return made;
  }

  std::shared_ptr<TargetLogger> current() {
    std::lock_guard lock(logger_mutex);
    return logger;
  }

  void refresh_capture_level() {
    int lowest = static_cast<int>(Level::error) + 1;
    for (Capture* capture : captures) lowest = std::min(lowest, static_cast<int>(capture->level()));
    capture_level = lowest;
  }
};

// Never destroyed: the runtime's threads may still log while the process exits (every record
// is flushed as it is written, so nothing waits for a destructor).
State& state() {
  static auto* instance = new State();
  return *instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  return std::nullopt;
}

bool init(const LogConfig& config) {
  State& s = state();
  bool ok = true;
  std::shared_ptr<CappedFileSink> file;
  if (!config.dir.empty()) {
    file = std::make_shared<CappedFileSink>(config.dir / (config.name + ".log"), config.max_file_bytes);
    if (!file->open()) {
      file.reset();
      ok = false;
    }
  }
  auto logger = s.make_logger(config, std::move(file));
  s.configured = static_cast<int>(config.level ? *config.level : level_from_env().value_or(Level::info));
  std::lock_guard lock(s.logger_mutex);
  s.logger = std::move(logger);
  return ok;
}

bool enabled(Level level) {
  State& s = state();
  int value = static_cast<int>(level);
  return value >= s.configured.load() || value >= s.capture_level.load();
}

namespace {

// One character of `text` at `at`: its length in bytes and code point, or a length of 1 and no
// code point for a byte that does not begin a valid UTF-8 sequence (a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF, a sequence cut short).
struct Unit {
  std::size_t length = 1;
  std::optional<char32_t> code_point;
};

Unit next_unit(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char c = byte(at + i);
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {};
    value = (value << 6) | (c & 0x3F);
  }
  return {length, value};
}

// Characters that end a line or turn the direction of what follows in some viewers: the C1
// controls, the line and paragraph separators, and the bidirectional embeddings, overrides and
// isolates.
bool line_or_direction_control(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool needs_escape(const Unit& unit) {
  if (!unit.code_point) return true;
  char32_t c = *unit.code_point;
  return c < 0x20 || c == 0x7F || line_or_direction_control(c);
}

bool has_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) < 0x7F) {
      ++i;
      continue;
    }
    Unit unit = next_unit(text, i);
    if (needs_escape(unit)) return true;
    i += unit.length;
  }
  return false;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Unit unit = next_unit(text, i);
    if (!needs_escape(unit)) {
      out.append(text.substr(i, unit.length));
      i += unit.length;
      continue;
    }
    if (!unit.code_point || *unit.code_point < 0x80) {
      // A C0 control, DEL, or a byte that is not UTF-8: the byte itself.
      auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\x";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
      }
    } else {
      char32_t c = *unit.code_point;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
    }
    i += unit.length;
  }
  return out;
}

void write(Level level, std::string_view target, std::string_view raw) {
  // One record is one line: text from peers cannot start a forged record.
  std::string escaped;
  std::string_view text = raw;
  if (has_controls(raw)) {
    escaped = escape_controls(raw);
    text = escaped;
  }
  State& s = state();
  int value = static_cast<int>(level);
  if (value >= s.configured.load()) s.current()->log_target(target, level, text);
  if (value >= s.capture_level.load()) {
    std::lock_guard lock(s.capture_mutex);
    for (Capture* capture : s.captures) {
      if (level >= capture->level()) capture->add(Record{level, std::string(target), std::string(text)});
    }
  }
}

void set_level(Level level) { state().configured = static_cast<int>(level); }

Level level() { return static_cast<Level>(state().configured.load()); }

void flush() { state().current()->flush(); }

Capture::Capture(Level level) : level_(level) {
  State& s = state();
  std::lock_guard lock(s.capture_mutex);
  s.captures.push_back(this);
  s.refresh_capture_level();
}

Capture::~Capture() {
  State& s = state();
  std::lock_guard lock(s.capture_mutex);
  std::erase(s.captures, this);
  s.refresh_capture_level();
}

void Capture::add(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool Capture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t Capture::count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& record) {
    return record.text.find(text) != std::string::npos;
  }));
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace vorla::log
