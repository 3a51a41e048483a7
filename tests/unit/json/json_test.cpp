#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {
struct FileInfo {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};
}  // namespace

template <>
struct vorla::json::Mapping<FileInfo> {
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields = std::tuple{
      required("name", &FileInfo::name),
      required("size", &FileInfo::size),
      optional("note", &FileInfo::note),
      defaulted("tags", &FileInfo::tags),
  };
};

TEST(Json, Smoke) {
  auto r = vorla::json::read<FileInfo>(R"({"name":"a","size":3})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(vorla::json::write(*r), R"({"name":"a","size":3,"note":null,"tags":[]})");
}
