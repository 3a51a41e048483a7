// Toolchain selection, document paths, file URIs and the generated configuration files.
#include "services/language/toolchains/cpp.hpp"
#include "services/language/toolchains/python.hpp"
#include "services/language/toolchains/toolchain.hpp"

#include <gtest/gtest.h>

namespace vorla::services::language {
namespace {

// Only these exact lowercase texts are accepted. Capitals, shortened names, surrounding spaces and
// the empty text are refused.
TEST(Toolchains, LanguageTexts) {
  EXPECT_EQ(parse_toolchain_language("c"), ToolchainKind::C);
  EXPECT_EQ(parse_toolchain_language("cpp"), ToolchainKind::Cpp);
  EXPECT_EQ(parse_toolchain_language("python"), ToolchainKind::Python);
  EXPECT_EQ(parse_toolchain_language("pypy"), ToolchainKind::PyPy);
  EXPECT_EQ(parse_toolchain_language("java"), ToolchainKind::Java);
  for (auto bad : {"C", "Cpp", "py", " cpp", "", "java "}) EXPECT_FALSE(parse_toolchain_language(bad)) << bad;
}

// The error carries the first bad segment. An empty path, a leading or trailing slash and a double
// slash each produce an empty segment. "." and "..", a backslash inside a segment and a NUL byte
// are refused, while spaces, % and # pass. The NUL case builds its strings with explicit lengths,
// 11 and 7, so the byte is not cut off.
TEST(Toolchains, DocumentPathSegments) {
  struct Case {
    std::string path;
    std::optional<std::string> bad;  // the failing segment
  };
  const Case cases[] = {
      {"main.cpp", std::nullopt},  {"src/util/main.cpp", std::nullopt}, {"", ""},     {"/main.cpp", ""},
      {"src/", ""},                {"a//b", ""},                        {"./a", "."}, {"a/../b", ".."},
      {"a/b\\c/d", "b\\c"},        {"..", ".."},                        {"a b/%#", std::nullopt},
      {std::string("src/a.cpp\0x", 11), std::string("a.cpp\0x", 7)},
  };
  for (const auto& c : cases) {
    auto r = document_path_segments(c.path);
    if (c.bad) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), *c.bad) << c.path;
    } else {
      EXPECT_TRUE(r) << c.path;
    }
  }
}

// Backslashes become slashes, and a trailing root slash and a leading document slash do not double
// up. An empty document gives the root itself. Space, #, %, : and each non-ASCII byte are written
// as uppercase %XX.
TEST(Toolchains, FileUris) {
  struct Case {
    std::string root, doc, uri;
  };
  const Case cases[] = {
      {"C:/data/ws", "main.cpp", "file:///C:/data/ws/main.cpp"},
      {"C:\\data\\ws\\", "main.cpp", "file:///C:/data/ws/main.cpp"},
      {"/data/ws", "main.cpp", "file:///data/ws/main.cpp"},
      {"/data/ws/", "/main.cpp", "file:///data/ws/main.cpp"},
      {"/data/ws", "", "file:///data/ws"},
      {"/my data/w#s", "a b/100%.py", "file:///my%20data/w%23s/a%20b/100%25.py"},
      {"/d/\xc3\xa9", "x:y.cpp", "file:///d/%C3%A9/x%3Ay.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_file_uri(c.root, c.doc), c.uri) << c.root << " " << c.doc;
  // Only backslashes change; existing slashes stay.
  EXPECT_EQ(forward_slash_text("a\\b/c"), "a/b/c");
}

// The pyright configuration is checked by line count (15 newlines), by fixed fragments and by
// parsing it as JSON, which must give 12 top-level keys.
TEST(Toolchains, PythonFilesByteForByte) {
  EXPECT_EQ(pyvenv_cfg_text("3.12"), "home = .\ninclude-system-site-packages = false\nversion = 3.12\n");
  auto cfg = pyright_config_text("3.10");
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), 15);
  EXPECT_EQ(cfg.back(), '}');
  EXPECT_TRUE(cfg.starts_with("{\n  \"autoSearchPaths\": false,\n  \"diagnosticMode\": \"openFilesOnly\",\n"));
  EXPECT_NE(cfg.find("  \"exclude\": [\n    \"**/__pycache__\"\n  ],\n  \"extraPaths\": [],\n"), std::string::npos);
  EXPECT_NE(cfg.find("  \"pythonVersion\": \"3.10\",\n"), std::string::npos);
  EXPECT_NE(cfg.find("  \"venvPath\": \".\"\n}"), std::string::npos);
  auto parsed = json::parse(cfg);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 12u);
}

TEST(Toolchains, QuotingAndEscaping) {
  // Single quotes are doubled and backslashes left alone.
  EXPECT_EQ(yaml_single_quote("it's a\\b"), "'it''s a\\b'");
  // Each regex metacharacter gets a backslash, including the backslash itself, while - and / are
  // left alone.
  EXPECT_EQ(regex_escape("/a.b+c(d)[e]{f}|g^h$i?j*k\\l-m"), "/a\\.b\\+c\\(d\\)\\[e\\]\\{f\\}\\|g\\^h\\$i\\?j\\*k\\\\l-m");
}

}  // namespace
}  // namespace vorla::services::language
