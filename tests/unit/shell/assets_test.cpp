/*
 * Checks the web asset bundle built for the tests: how request paths map onto stored assets, that
 * each stored asset inflates back to the exact source file, and how file extensions map to content
 * types. source() reads the original files from the VORLA_TESTPAGES directory, so inflated bytes
 * can be compared with them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/shell/assets.hpp"

namespace vorla::shell {
// Declared at namespace scope, outside the anonymous namespace, so its definition can come from
// another translation unit.
const AssetBundle& test_assets();

namespace {

std::string source(const char* name) {
  // Binary mode keeps the bytes unchanged by newline translation, so the comparison with inflated
  // content is exact.
  std::ifstream in(std::string(VORLA_TESTPAGES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShellAssets, EveryRouteLoadsTheSameApplicationButMissingFilesDoNot) {
  const auto& bundle = test_assets();
  struct Case {
    const char* path;
    const char* served;  // nullptr: not found
  };
  // Paths with no stored file, such as application routes, fall back to index.html. A missing file
  // name, and a path climbing with "..", resolve to nothing.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/login", "/index.html"},
      {"/exam/algorithm/0", "/index.html"},
      {"/popup/kick", "/index.html"},
      {"/app.js", "/app.js"},
      {"/style.css", "/style.css"},
      {"/missing.js", nullptr},
      {"/assets/missing.png", nullptr},
      {"/../index.html", nullptr},
  };
  for (const auto& c : cases) {
    const Asset* a = resolve_asset(bundle, c.path);
    if (!c.served) {
      EXPECT_EQ(a, nullptr) << c.path;
    } else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_STREQ(a->path, c.served) << c.path;
    }
  }
}

TEST(ShellAssets, InflatedContentIsTheSourceFile) {
  for (const char* name : {"index.html", "app.js", "style.css"}) {
    const Asset* a = find_asset(test_assets(), std::string("/") + name);
    ASSERT_NE(a, nullptr) << name;
    // A smaller compressed size shows the asset is really stored compressed, not raw.
    EXPECT_LT(a->compressed_size, a->size) << name;
    EXPECT_EQ(inflate_asset(*a), source(name)) << name;
  }
  // A damaged stream is refused rather than served short.
  const Asset* a = find_asset(test_assets(), "/app.js");
  Asset truncated = *a;
  // Halving compressed_size cuts the stream in the middle; inflate must return nullopt rather than
  // partial content.
  truncated.compressed_size /= 2;
  EXPECT_EQ(inflate_asset(truncated), std::nullopt);
}

TEST(ShellAssets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extensions match regardless of case ("/a/b.JS"). A dot in a directory name ("/dir.v1/file") is
  // not treated as an extension.
  const Case cases[] = {
      {"/index.html", "text/html"},       {"/a/b.JS", "text/javascript"}, {"/x.mjs", "text/javascript"},
      {"/s.css", "text/css"},             {"/f.woff2", "font/woff2"},     {"/i.svg", "image/svg+xml"},
      {"/m.wasm", "application/wasm"},    {"/d.json", "application/json"}, {"/noext", "application/octet-stream"},
      {"/dir.v1/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace vorla::shell
