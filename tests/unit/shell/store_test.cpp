/*
 * Exercises KeyValueStore over a JSON object file. Values set in memory reach disk only on save,
 * and a new store over the same path reads them back. A file that is missing, unparsable, not an
 * object or refused by the strict reader starts empty and is overwritten on the next save.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/store.hpp"

namespace vorla::shell {
namespace {

// Each test gets its own folder named by process id, emptied first so leftovers from an earlier
// run cannot leak in.
std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("vorla-store-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(ShellKeyValueStore, SavedValuesSurviveAReload) {
  auto dir = temp_dir("reload");
  // The nested folder does not exist yet, so save must create the parent directories.
  auto file = dir / "nested" / "config.json";
  {
    KeyValueStore store(file);
    EXPECT_TRUE(store.get("language").is_null());
    store.set("language", "ko-KR");
    store.set("other", nlohmann::json{{"a", 1}});
    ASSERT_TRUE(store.save());
  }
  KeyValueStore again(file);
  EXPECT_EQ(again.get("language"), "ko-KR");
  // erase reports whether the key was present, so the second call returns false.
  EXPECT_TRUE(again.erase("language"));
  EXPECT_FALSE(again.erase("language"));
  ASSERT_TRUE(again.save());
  KeyValueStore third(file);
  EXPECT_TRUE(third.get("language").is_null());
  EXPECT_EQ(third.get("other"), (nlohmann::json{{"a", 1}}));
  std::filesystem::remove_all(dir);
}

TEST(ShellKeyValueStore, DamagedOrForeignFileStartsEmptyAndIsReplaced) {
  auto dir = temp_dir("damaged");
  std::filesystem::create_directories(dir);
  // Read by our strict reader: a byte-order mark or nesting past 127 levels is damage too.
  std::string deep = "{\"language\":\"ko\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  for (std::string content : {std::string("{not json"), std::string("[1,2]"), std::string(),
                              std::string("\xEF\xBB\xBF{\"language\":\"ko\"}"), deep}) {
    {
      std::ofstream(dir / "config.json", std::ios::binary) << content;
    }
    KeyValueStore store(dir / "config.json");
    EXPECT_TRUE(store.get("language").is_null()) << content;
    store.set("language", "en");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(KeyValueStore(dir / "config.json").get("language"), "en");
  }
  std::filesystem::remove_all(dir);
}

TEST(ShellKeyValueStore, UnwritableFolderIsAStoreError) {
  // No folder can be created under /proc, so save fails and reports a Store error.
  KeyValueStore store("/proc/vorla-no-such/config.json");
  store.set("k", 1);
  auto r = store.save();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::AppError::Kind::Store);
}

}  // namespace
}  // namespace vorla::shell
