/*
 * Covers helpers that turn environment and window data into values: POSIX locale names into BCP 47
 * tags, the locale and data folders chosen from environment variables, the focused program's
 * process id, and lossy UTF-8 for paths. Some tests set and unset process-wide variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/system.hpp"

namespace vorla::system {
namespace {

// The codeset after '.' and the modifier after '@' are dropped, and '_' becomes '-'. C, POSIX, an
// empty name, a name with a slash and one without a language part give no tag.
TEST(ShellLocale, PosixNamesBecomeBcp47Tags) {
  struct Case {
    const char* posix;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"ko_KR.UTF-8", "ko-KR"}, {"en_US", "en-US"},         {"fr", "fr"},          {"sr_RS@latin", "sr-RS"},
      {"de_DE.ISO-8859-1@euro", "de-DE"}, {"C", std::nullopt}, {"POSIX", std::nullopt}, {"C.UTF-8", std::nullopt},
      {"", std::nullopt},       {"en_US/../x", std::nullopt}, {"_US", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bcp47_from_posix(c.posix), c.tag) << c.posix;
}

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides. If that variable is C, the
// result is empty rather than falling through to LANG.
TEST(ShellLocale, FirstSetVariableWins) {
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(os_locale(), "ko-KR");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(os_locale(), std::nullopt);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(os_locale(), "fr-FR");
}

TEST(ShellFolders, FollowXdgDataHomeWhenItIsAbsolute) {
  setenv("HOME", "/home/candidate", 1);
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(data_dir(), "/tmp/xdg-data/org.vorla.contest");
  EXPECT_EQ(log_dir(), "/tmp/xdg-data/org.vorla.contest/logs");
  EXPECT_EQ(store_file(), "/tmp/xdg-data/org.vorla.contest/config.json");
  // A relative value is ignored, as the XDG rules say.
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_EQ(data_dir(), "/home/candidate/.local/share/org.vorla.contest");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir(), "/home/candidate/.local/share/org.vorla.contest");
}

// When a server record can be asked, it is final even if it holds no pid, and the window's claim
// is used only without one. A pid of 0 counts as none from either source.
TEST(FocusedProgram, TheServersRecordOfTheClientWinsOverWhatTheWindowClaims) {
  struct Case {
    const char* name;
    ServerClientRecord server;
    std::optional<uint32_t> net_wm_pid;
    std::optional<uint32_t> pid;
  };
  const Case cases[] = {
      {"both agree", {true, 100}, 100, 100},
      {"the window names another program", {true, 100}, 200, 100},
      {"the window names none", {true, 100}, std::nullopt, 100},
      {"a client without a local process claims one", {true, std::nullopt}, 200, std::nullopt},
      {"the server's record is 0", {true, 0}, 200, std::nullopt},
      {"no server record to ask: the window's claim", {false, std::nullopt}, 200, 200},
      {"no server record, claim 0", {false, std::nullopt}, 0, std::nullopt},
      {"nothing at all", {false, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(focused_pid(c.server, c.net_wm_pid), c.pid) << c.name;
}

TEST(ShellPaths, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(lossy_utf8("/usr/bin/\xed\x95\x9c"), "/usr/bin/\xed\x95\x9c");
  EXPECT_EQ(lossy_utf8("/opt/a\xff" "b"), "/opt/a\xef\xbf\xbd" "b");
  EXPECT_EQ(lossy_utf8(""), "");
}

}  // namespace
}  // namespace vorla::system
