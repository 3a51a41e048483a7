// Frames are read straight from their text, yet must read exactly as if they had first been
// parsed into a value: the same records, and the same message for every refusal.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "unit/json/test_types.hpp"

namespace vorla::json::testing {
namespace {

// The text road and the value road give the same outcome: the same record written back, or the
// same message.
template <class T>
void expect_same(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto direct = read_parsed<T>(text);
  auto parsed = parse(text);
  ReadResult<T> through = parsed ? from_value<T>(*parsed) : std::unexpected(parsed.error());
  ASSERT_EQ(direct.has_value(), through.has_value())
      << (direct ? "text read, value refused: " + through.error().message : "text refused: " + direct.error().message);
  if (direct) {
    EXPECT_EQ(write(*direct), write(*through));
  } else {
    EXPECT_EQ(direct.error().message, through.error().message);
  }
}

TEST(JsonParsedText, ReadsAsTheParsedValueDoes) {
  const char* items[] = {
      R"({"name":"a","size":1})",
      // The later of equal keys counts, a listed one or not, an earlier faulty one included.
      R"({"name":"first","size":1,"name":"second"})",
      R"({"name":5,"size":1,"name":"second"})",
      R"({"x":1,"name":"a","x":{"deep":[1,{"y":[]}]},"size":1})",
      R"({"size":1,"name":"a","size":"two"})",
      R"({"tags":["x"],"name":"a","size":1,"tags":null})",
      // An escaped key is its unescaped text.
      R"({"n\u0061me":"escaped","size":2,"name":"plain"})",
      R"({"name":"plain","size":2,"n\u0061me":"escaped"})",
      // Of several faulty members the one whose key sorts first is reported, before absent keys.
      R"({"size":-1,"note":7})",
      R"({"tags":[1],"retries":"x","size":null})",
      R"({"tags":[]})",
      R"({})",
      // Numbers as a parsed value holds them.
      R"({"name":"a","size":1.0})",
      R"({"name":"a","size":1e2})",
      R"({"name":"a","size":-0})",
      R"({"name":"a","size":18446744073709551616})",
      R"({"name":"a","size":1,"retries":4294967296})",
      R"({"name":"a","size":1e999})",
      R"({"name":"a","size":1,"note":1.50})",
      R"({"name":"a","size":1,"note":-12345678901234567890})",
      R"({"name":"a","size":1,"unknown":1e999})",
      // Not records, and texts that are not JSON.
      R"(["a",1])",
      R"("text")",
      "null",
      R"({"name":"a","size":1} x)",
      R"({"name":"a","size":1,"x":[1,}"})",
      "\xEF\xBB\xBF{}",
      R"({"name":"a","size":1,"x":"\q"})",
      R"({"name":"a)",
  };
  for (const char* text : items) expect_same<Item>(text);

  const char* shapes[] = {
      R"({"type":"BOX","label":"l","verdicts":[]})",
      R"({"type":"EMPTY","label":"l","type":"BOX","verdicts":["SKIPPED"]})",
      R"({"type":"BOX","type":"CIRCLE","radius":3})",
      R"({"type":"nope","type":"CIRCLE","radius":3})",
      R"({"type":"CIRCLE","type":4,"radius":3})",
      R"({"radius":"x","type":"circle"})",
      R"({"verdicts":["ACCEPTED","BAD"],"type":"BOX","label":7})",
      R"({"type":"CIRCLE","radius":1.5})",
      R"({"type":"EMPTY","radius":"ignored"})",
      R"([])",
  };
  for (const char* text : shapes) expect_same<Shape>(text);

  const char* envelopes[] = {
      R"({"radius":7,"type":"CIRCLE","id":"e1"})",
      R"({"id":"a","type":"EMPTY","id":"b"})",
      R"({"id":null,"type":"nope"})",
      R"({"id":"a","type":"CIRCLE","radius":null,"id":3})",
      R"({"type":"CIRCLE","radius":1})",
  };
  for (const char* text : envelopes) expect_same<Envelope>(text);

  const char* others[] = {
      R"({"answers":{"p":1,"p":"two"}})",
      R"({"answers":{"q":true,"p":70000,"q":2}})",
      R"({"answers":{"b":true,"a":1.0}})",
      R"({"answers":{},"extra":{"z":[1.5,{"k":1,"k":2}]}})",
      R"({"answers":{},"extra":[1e999]})",
      R"({"answers":{"p\u0031":1,"p1":2}})",
  };
  for (const char* text : others) expect_same<Answers>(text);
  for (const char* text : {R"({"point":[4,5],"point":[6,7]})", R"({"point":[4]})", R"({"items":[{"size":2},{"name":1}]})"})
    expect_same<Holder>(text);
  for (const char* text : {R"({"small":1,"small":65536})", R"({"real":1e400})", R"({"real":-1e-400,"flag":true})"})
    expect_same<Numbers>(text);
}

TEST(JsonParsedText, RecordsThatWouldHoldMoreThanAllowedAreRefused) {
  // Each empty text is 3 bytes of JSON but a whole string object in memory.
  std::string many = R"({"name":"a","size":1,"tags":[)";
  for (int i = 0; i < 1000; ++i) many += i ? R"(,"")" : R"("")";
  many += "]}";
  auto refused = read_parsed<Item>(many, many.size());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("would take more than"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("at tags["), std::string::npos) << refused.error().message;
  EXPECT_TRUE(read_parsed<Item>(many, 1000 * sizeof(std::string) + 1024));

  // Long texts count their storage; a map its entries.
  std::string longer = R"({"name":")" + std::string(4000, 'n') + R"(","size":1})";
  EXPECT_FALSE(read_parsed<Item>(longer, 2000));
  EXPECT_TRUE(read_parsed<Item>(longer, longer.size()));
  std::string map = R"({"answers":{)";
  for (int i = 0; i < 500; ++i) map += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":1";
  map += "}}";
  EXPECT_FALSE(read_parsed<Answers>(map, map.size()));
  EXPECT_TRUE(read_parsed<Answers>(map, 500 * 256));
}

TEST(JsonParsedText, TopLevelMemberIsFoundWithoutBuildingTheText) {
  struct Case {
    std::string_view text;
    bool present;
    std::optional<std::string> string;
  };
  const Case cases[] = {
      {R"({"id":"a","type":"EXIT"})", true, "a"},
      {R"({"type":"EXIT","id":"a","id":"b"})", true, "b"},
      {R"({"id":null})", true, std::nullopt},
      {R"({"id":5})", true, std::nullopt},
      {R"({"i\u0064":"escaped"})", true, "escaped"},
      {R"({"x":{"id":"nested"}})", false, std::nullopt},
      {R"([{"id":"a"}])", false, std::nullopt},
      {R"("id")", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto member = top_level_member(c.text, "id");
    ASSERT_TRUE(member) << member.error().message;
    EXPECT_EQ(member->present, c.present);
    EXPECT_EQ(member->string, c.string);
  }
  // A text that is not JSON fails as parse() does.
  for (std::string_view bad : {R"({"id":"a")", R"({"id":"a"} {})", "", R"({"id":tru})"}) {
    SCOPED_TRACE(bad);
    auto member = top_level_member(bad, "id");
    ASSERT_FALSE(member);
    EXPECT_EQ(member.error().message, parse(bad).error().message);
    EXPECT_EQ(check(bad).error().message, parse(bad).error().message);
  }
}

}  // namespace
}  // namespace vorla::json::testing
