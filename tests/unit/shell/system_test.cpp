#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system/system.hpp"

namespace vorla::system {
namespace {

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

TEST(ShellPaths, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(lossy_utf8("/usr/bin/\xed\x95\x9c"), "/usr/bin/\xed\x95\x9c");
  EXPECT_EQ(lossy_utf8("/opt/a\xff" "b"), "/opt/a\xef\xbf\xbd" "b");
  EXPECT_EQ(lossy_utf8(""), "");
}

}  // namespace
}  // namespace vorla::system
