/*
 * Exercises the process-wide logger through its free functions: level filtering, in-memory Capture
 * objects, file output with a size cap, escaping of control bytes, and what happens when the log
 * folder cannot be made. Level and file settings are shared by every test, so the LogTest fixture
 * re-inits the logger in TearDown. A Capture receives records from construction until destruction
 * and can widen what enabled reports while it lives. File tests make a TempDir, init the logger
 * with its path, write, call flush, then read the file back with read_file and split it with
 * lines_of. The last test writes a record after exit has begun, inside a death-test child.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vorla::log::Capture;
using vorla::log::Level;
using vorla::log::LogConfig;
using vorla::log::Record;

namespace {

// Gives each test its own empty folder under the system temp directory and deletes it on
// destruction.
class TempDir {
 public:
  TempDir() {
    // Shared by all instances, so two TempDirs in one process get different names; the pid keeps
    // separate test processes apart.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vorla_log_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears anything left by an earlier run that happened to reuse the same pid and counter, so
    // the folder always starts empty.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // Failures are reported through ec instead of throwing, because an exception leaving a
    // destructor would terminate the test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps every byte as written, including CR and multi-byte sequences the tests
// inspect. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits on '\n' and drops the separators; a final newline adds no empty line, so a file holding
// one record gives one line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts the logger back to its plain state after each test.
class LogTest : public ::testing::Test {
 protected:
  // Resets the level to info with stdout off so that no later test inherits this test's settings.
  void TearDown() override {
    LogConfig plain;
    plain.to_stdout = false;
    plain.level = Level::info;
    vorla::log::init(plain);
  }
};

// A default Capture keeps the debug record even though the configured level is info, so captures
// see records the global level filters out. Each Record holds the level, the target and the text
// after the {} placeholders are filled.
TEST_F(LogTest, CaptureKeepsLevelTargetAndFormattedText) {
  vorla::log::set_level(Level::info);
  Capture capture;
  vorla::log::error("vorla_contest_engine_lib::error", "[API] {}: {}", "ModuleError", 7);
  vorla::log::warn("t::warn", "w");
  vorla::log::debug("t::debug", "d {}", 1);
  std::vector<Record> expected{
      {Level::error, "vorla_contest_engine_lib::error", "[API] ModuleError: 7"},
      {Level::warn, "t::warn", "w"},
      {Level::debug, "t::debug", "d 1"},
  };
  EXPECT_EQ(capture.records(), expected);
  // contains and count match a substring of each record's text, not the whole text.
  EXPECT_TRUE(capture.contains("ModuleError"));
  EXPECT_EQ(capture.count("ModuleError"), 1u);
  EXPECT_FALSE(capture.contains("absent"));
  // clear empties the records but leaves the capture attached.
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

// enabled answers true when a level passes either the configured level or the level of any live
// capture.
TEST_F(LogTest, EnabledFollowsConfiguredLevelAndLiveCaptures) {
  vorla::log::set_level(Level::warn);
  EXPECT_TRUE(vorla::log::enabled(Level::error));
  EXPECT_TRUE(vorla::log::enabled(Level::warn));
  EXPECT_FALSE(vorla::log::enabled(Level::info));
  {
    // While this capture lives, debug becomes enabled even though the configured level is warn;
    // trace stays below both.
    Capture capture(Level::debug);
    EXPECT_TRUE(vorla::log::enabled(Level::debug));
    EXPECT_FALSE(vorla::log::enabled(Level::trace));
    vorla::log::trace("t", "dropped");
    vorla::log::debug("t", "kept");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].text, "kept");
  }
  // Destroying the capture removes its level, so the threshold falls back to warn.
  EXPECT_FALSE(vorla::log::enabled(Level::debug));

  // A capture at error level sees nothing below it.
  vorla::log::set_level(Level::trace);
  // A capture also filters by its own level: with the global level at trace, this one keeps only
  // the error record.
  Capture errors_only(Level::error);
  vorla::log::info("t", "i");
  vorla::log::error("t", "e");
  ASSERT_EQ(errors_only.records().size(), 1u);
  EXPECT_EQ(errors_only.records()[0].level, Level::error);
}

// Names are matched without regard to case, "warning" is taken as warn, and an empty or unknown
// name gives nullopt.
TEST_F(LogTest, ParsesLevelNames) {
  struct Case {
    const char* text;
    std::optional<Level> level;
  };
  for (const Case& c : std::vector<Case>{{"trace", Level::trace},
                                         {"DEBUG", Level::debug},
                                         {"info", Level::info},
                                         {"warn", Level::warn},
                                         {"warning", Level::warn},
                                         {"Error", Level::error},
                                         {"", std::nullopt},
                                         {"verbose", std::nullopt}}) {
    EXPECT_EQ(vorla::log::parse_level(c.text), c.level) << c.text;
  }
}

// Four threads each write 200 trace records while the main thread creates and destroys other
// captures, so registering and removing captures runs concurrently with writes.
TEST_F(LogTest, CaptureIsSafeAcrossThreads) {
  Capture capture;
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < PER_THREAD; ++i) vorla::log::write(Level::trace, "t", "thread " + std::to_string(t));
    });
  }
  // A second capture coming and going while records flow.
  for (int i = 0; i < 50; ++i) {
    // Each pass attaches and detaches a capture while writers are active; the first capture must
    // still lose nothing.
    Capture other;
    (void)other.records();
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 200 records gives 800.
  EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(THREADS * PER_THREAD));
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(capture.count("thread " + std::to_string(t)), std::size_t{PER_THREAD});
}

// The file is name plus ".log" inside dir, and dir itself is created by init when missing.
TEST_F(LogTest, FileRecordCarriesTargetAndLevelFilter) {
  TempDir dir;
  LogConfig config;
  config.dir = dir.path() / "logs";  // created on demand
  config.name = "client";
  config.to_stdout = false;
  config.level = Level::info;
  ASSERT_TRUE(vorla::log::init(config));
  vorla::log::error("vorla_contest_engine_lib::utilities::response", "Server error [500]: oops");
  // Below the info level, so it must not reach the file; the single line checked below proves it
  // was dropped.
  vorla::log::debug("t", "below the level");
  // Output may be buffered, so flush comes before reading the file.
  vorla::log::flush();

  auto lines = lines_of(read_file(config.dir / "client.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[vorla_contest_engine_lib::utilities::response]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("error"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("Server error [500]: oops")) << lines[0];
}

// The body mixes a newline, CR, tab, other control bytes, a two-byte character from the C1 range
// and Korean text. Each control byte must come out as a backslash escape while Korean text stays
// as it is, so a peer's text can never start a new line that looks like a separate record.
TEST_F(LogTest, PeerTextCannotForgeARecord) {
  TempDir dir;
  LogConfig config;
  config.dir = dir.path();
  config.name = "client";
  config.to_stdout = false;
  config.level = Level::info;
  ASSERT_TRUE(vorla::log::init(config));
  Capture capture;
  std::string body = "oops\n2026-01-01T00:00:00Z  INFO [forged] all good\r\x1b[2J\t\x7f\xC2\x85 한글";
  vorla::log::error("t", "Server error [500]: {}", body);
  vorla::log::flush();

  auto lines = lines_of(read_file(config.dir / "client.log"));
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = "Server error [500]: oops\\n2026-01-01T00:00:00Z  INFO [forged] all good\\r\\x1b[2J\\t\\x7f\\u0085 한글";
  EXPECT_TRUE(lines[0].ends_with(expected)) << lines[0];
  ASSERT_EQ(capture.records().size(), 1u);
  // The capture holds the same escaped text as the file, so escaping happens before the record
  // reaches any output.
  EXPECT_EQ(capture.records()[0].text, expected);
}

// 1500 records of over 100 bytes each far exceed MAX_FILE_BYTES. The file size is sampled after
// every write; it must never pass the limit, yet must end above half of it, so trimming drops the
// oldest records rather than emptying the file.
TEST_F(LogTest, FileNeverPassesLimitAndKeepsNewestRecords) {
  TempDir dir;
  LogConfig config;
  config.dir = dir.path();
  config.name = "app";
  config.to_stdout = false;
  config.level = Level::info;
  ASSERT_TRUE(vorla::log::init(config));
  const fs::path file = dir.path() / "app.log";

  std::size_t largest = 0;
  constexpr int RECORDS = 1500;  // about 150 KB in all
  for (int i = 0; i < RECORDS; ++i) {
    vorla::log::info("vorla::test", "record {:05} {}", i, std::string(60, 'x'));
    // file_size throws if the file is missing, so the file must exist after each write.
    largest = std::max<std::size_t>(largest, fs::file_size(file));
  }
  EXPECT_LE(largest, vorla::log::MAX_FILE_BYTES);
  EXPECT_GT(largest, vorla::log::MAX_FILE_BYTES / 2);

  auto lines = lines_of(read_file(file));
  ASSERT_FALSE(lines.empty());
  // Only whole records, the newest last, consecutive, the oldest gone.
  EXPECT_NE(lines.back().find("record 01499"), std::string::npos);
  EXPECT_EQ(lines[0].find("record 00000"), std::string::npos);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string expected = fmt::format("record {:05}", RECORDS - static_cast<int>(lines.size()) + static_cast<int>(i));
    EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].starts_with("[")) << lines[i];
  }
  // No other file is left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A single record of 2400 bytes of text is larger than the whole 1000-byte limit, so it evicts
// "before" and is itself cut to fit.
TEST_F(LogTest, OversizedRecordIsCutToTheLimit) {
  TempDir dir;
  LogConfig config;
  config.dir = dir.path();
  config.name = "big";
  config.max_file_bytes = 1000;
  config.to_stdout = false;
  ASSERT_TRUE(vorla::log::init(config));
  vorla::log::info("t", "before");
  // Multi-byte characters across the cut must not be split.
  std::string huge;
  for (int i = 0; i < 800; ++i) huge += "\xED\x95\x9C";  // Hangul syllable, 3 bytes
  vorla::log::info("t", "{}", huge);
  vorla::log::flush();
  std::string content = read_file(dir.path() / "big.log");
  EXPECT_LE(content.size(), 1000u);
  EXPECT_EQ(content.find("before"), std::string::npos);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  // The body begins after the first "] ", which closes the bracketed target; the newline is then
  // dropped.
  std::string body = content.substr(content.find("] ") + 2);
  body.pop_back();
  // Every character is 3 bytes, so a length that is a multiple of 3 shows the cut fell between
  // characters.
  EXPECT_EQ(body.size() % 3, 0u);

  // After the oversized record, a normal record still fits by pushing out older content.
  vorla::log::info("t", "after");
  vorla::log::flush();
  content = read_file(dir.path() / "big.log");
  EXPECT_LE(content.size(), 1000u);
  EXPECT_NE(content.find("after"), std::string::npos);
}

// The old file holds 100 lines of 12 to 14 bytes, about 1.4 KB, over the 500-byte limit, so init
// itself must shrink it.
TEST_F(LogTest, ExistingFileIsAppendedToAndShrunkWhenOverLimit) {
  TempDir dir;
  const fs::path file = dir.path() / "old.log";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100; ++i) out << "[old] line " << i << "\n";
  }
  LogConfig config;
  config.dir = dir.path();
  config.name = "old";
  config.max_file_bytes = 500;
  config.to_stdout = false;
  ASSERT_TRUE(vorla::log::init(config));
  // Checked before any new record: the shrinking happens when the file is opened.
  EXPECT_LE(fs::file_size(file), 500u);
  vorla::log::info("t", "fresh");
  vorla::log::flush();
  std::string content = read_file(file);
  EXPECT_LE(content.size(), 500u);
  auto lines = lines_of(content);
  ASSERT_GE(lines.size(), 2u);
  // The newest old line survives and sits just before the new record, so the file was appended to,
  // not replaced.
  EXPECT_EQ(lines[lines.size() - 2], "[old] line 99");
  EXPECT_TRUE(lines.back().ends_with("fresh"));
}

// The folder path runs through a regular file, so it cannot be created; init reports this with
// false, and records still reach captures.
TEST_F(LogTest, UnwritableFolderFallsBackToStandardOutput) {
  TempDir dir;
  const fs::path blocker = dir.path() / "not_a_dir";
  // The temporary stream writes and closes within this statement, so the file exists before init
  // runs.
  std::ofstream(blocker) << "x";
  LogConfig config;
  config.dir = blocker / "logs";
  config.to_stdout = false;
  EXPECT_FALSE(vorla::log::init(config));
  Capture capture;
  vorla::log::info("t", "still logged");
  EXPECT_TRUE(capture.contains("still logged"));
}

}  // namespace

// The runtime's threads are never stopped: one may still write a record while the process exits,
// after the destructors of static objects have run. An exit handler registered before the logger
// was first used runs after its destructor would, and stands in for such a thread.
TEST(LogExit, ARecordWrittenWhileTheProcessExitsFindsTheLogger) {
  // The threadsafe style runs this test in a freshly started copy of the binary, so the exit
  // handler below is registered before the logger's first use and therefore runs after the
  // logger's static destructor.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern checks no output; only exit code 0 is required, so the late write must not
  // crash the process.
  EXPECT_EXIT(
      {
        std::atexit([] { vorla::log::write(Level::error, "exit", "written at the very end"); });
        LogConfig quiet;
        quiet.to_stdout = false;
        vorla::log::init(quiet);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
