/*
 * Checks how a Problem record is read from JSON text and written back. rewrite reads the text and
 * writes the result, read_parsed only reads it, and both come from test_util. The tests fix the
 * canonical written form, the faults that are refused, the rule that one bad element refuses a
 * whole list, the independence of clone_problems copies, and the tag carried by json::to_value.
 */
#include "models/data/problem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "test_util.hpp"

namespace vorla::models {
namespace {

using ::testing::HasSubstr;
using testing::read_parsed;
using testing::rewrite;

TEST(ProblemRecord, ReadsFromParsedValueAndWritesCanonicalForm) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Output always puts type, id, number, title, description and score first, followed by the
  // kind's own fields; keys of other kinds, such as choices on TEXT, are dropped. An example keeps
  // input before target and drops unknown keys like note. Duplicate keys take the later value, so
  // TEXT followed by CODE reads as CODE.
  const Case cases[] = {
      // "type" last, an extra key of another kind: written with "type" first and no extras
      {R"({"id":"p1","number":1,"title":"T","description":"D","score":10,"choices":["x"],"timeLimit":5,"type":"TEXT"})",
       R"({"type":"TEXT","id":"p1","number":1,"title":"T","description":"D","score":10})"},
      {R"({"type":"FILE","score":0,"description":"","title":"","number":0,"id":""})",
       R"({"type":"FILE","id":"","number":0,"title":"","description":"","score":0})"},
      {R"({"type":"CHOICE","id":"p2","number":2,"title":"Pick","description":"**md**","score":5,"choices":["a","b\n\"c\""]})",
       R"({"type":"CHOICE","id":"p2","number":2,"title":"Pick","description":"**md**","score":5,"choices":["a","b\n\"c\""]})"},
      // empty lists are kept, the 32-bit and 64-bit maxima read
      {R"({"type":"CODE","id":"p3","number":4294967295,"title":"Sum","description":"","score":100,)"
       R"("timeLimit":18446744073709551615,"memoryLimit":268435456,"subtaskScores":[],"examples":[]})",
       R"({"type":"CODE","id":"p3","number":4294967295,"title":"Sum","description":"","score":100,)"
       R"("timeLimit":18446744073709551615,"memoryLimit":268435456,"subtaskScores":[],"examples":[]})"},
      {R"({"examples":[{"target":"3\n","input":"1 2\n","note":1}],"subtaskScores":[30,70],"memoryLimit":1,)"
       R"("timeLimit":1000,"score":100,"description":"d","title":"t","number":3,"id":"p4","type":"CODE"})",
       R"({"type":"CODE","id":"p4","number":3,"title":"t","description":"d","score":100,"timeLimit":1000,)"
       R"("memoryLimit":1,"subtaskScores":[30,70],"examples":[{"input":"1 2\n","target":"3\n"}]})"},
      // a repeated key in a frame: the later value counts, "type" included
      {R"({"type":"TEXT","id":"p5","number":1,"title":"first","title":"second","description":"","score":1})",
       R"({"type":"TEXT","id":"p5","number":1,"title":"second","description":"","score":1})"},
      {R"({"type":"TEXT","type":"CODE","id":"p6","number":1,"title":"t","description":"","score":1,)"
       R"("timeLimit":1,"memoryLimit":2,"subtaskScores":[1],"examples":[]})",
       R"({"type":"CODE","id":"p6","number":1,"title":"t","description":"","score":1,"timeLimit":1,)"
       R"("memoryLimit":2,"subtaskScores":[1],"examples":[]})"},
  };
  // Comparing whole texts checks key order and escaping as well as values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rewrite<Problem>(c.in), c.out);
  }
}

// Each message must name the faulty member or value. number must be a whole unsigned 32-bit value,
// so 4294967296, -1 and 1.0 are refused; timeLimit allows up to 18446744073709551615 but not one
// more. Kind fields are required and may not be null, and a lowercase type is refused with the
// expected spelling "CHOICE" in the message.
TEST(ProblemRecord, RefusesFaultyProblems) {
  struct Case {
    std::string_view in;
    std::string_view names;
  };
  const Case cases[] = {
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"subtaskScores":[]})",
       "examples"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"examples":[]})",
       "subtaskScores"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"subtaskScores":[],"examples":null})",
       "examples"},
      {R"({"type":"CHOICE","id":"p","number":1,"title":"t","description":"","score":1,"choices":null})", "choices"},
      {R"({"type":"TEXT","id":"p","number":1,"title":"t","description":null,"score":1})", "description"},
      // a double "type": TEXT then CODE needs the code fields
      {R"({"type":"TEXT","type":"CODE","id":"p","number":1,"title":"t","description":"","score":1})", "timeLimit"},
      {R"({"type":"choice","id":"p","number":1,"title":"t","description":"","score":1,"choices":[]})", "CHOICE"},
      {R"({"id":"p","number":1,"title":"t","description":"","score":1})", "type"},
      {R"({"type":null,"id":"p","number":1,"title":"t","description":"","score":1})", "type"},
      {R"({"type":"TEXT","id":"p","number":4294967296,"title":"t","description":"","score":1})", "number"},
      {R"({"type":"TEXT","id":"p","number":-1,"title":"t","description":"","score":1})", "number"},
      {R"({"type":"TEXT","id":"p","number":1.0,"title":"t","description":"","score":1})", "number"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":18446744073709551616,"memoryLimit":1,"subtaskScores":[],"examples":[]})",
       "timeLimit"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"subtaskScores":[-3],"examples":[]})",
       "subtaskScores"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"subtaskScores":[],"examples":[{"input":"1"}]})",
       "target"},
      {R"({"type":"CODE","id":"p","number":1,"title":"t","description":"","score":1,"timeLimit":1,"memoryLimit":1,"subtaskScores":[],"examples":[{}]})",
       "input"},
      {R"(["TEXT","p",1,"t","",1])", "Problem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // ASSERT_FALSE stops the case before error() is read on a success.
    auto problem = read_parsed<Problem>(c.in);
    ASSERT_FALSE(problem);
    EXPECT_THAT(problem.error().message, HasSubstr(std::string(c.names)));
  }
}

// Only the middle element lacks a title, yet the list as a whole is refused and the message names
// the missing member.
TEST(ProblemRecord, OneBadProblemRefusesTheWholeList) {
  auto list = read_parsed<std::vector<Problem>>(
      R"([{"type":"TEXT","id":"a","number":1,"title":"t","description":"","score":1},)"
      R"({"type":"TEXT","id":"b","number":2,"description":"","score":1},)"
      R"({"type":"TEXT","id":"c","number":3,"title":"t","description":"","score":1}])");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message, HasSubstr("title"));
}

// Designated initializers leave the other fields at their defaults; only the nested containers
// matter for the copy check.
TEST(ProblemRecord, CloneOfListIsIndependent) {
  std::vector<Problem> original{
      Problem{Problem::Choice{.id = "a", .number = 1, .title = "t", .choices = {"x", "y"}}},
      Problem{Problem::Code{.id = "b", .examples = {{"in", "out"}}}},
  };
  auto copy = clone_problems(original);
  ASSERT_EQ(copy, original);
  // Changing nested containers of the copy must leave the original's strings untouched, so
  // clone_problems copies deeply.
  std::get<Problem::Choice>(copy[0].value).choices[0] = "changed";
  std::get<Problem::Code>(copy[1].value).examples[0].input = "changed";
  EXPECT_EQ(std::get<Problem::Choice>(original[0].value).choices[0], "x");
  EXPECT_EQ(std::get<Problem::Code>(original[1].value).examples[0].input, "in");
  // id() reads the id from whichever kind the variant holds.
  EXPECT_EQ(copy[1].id(), "b");
}

// to_value of a list yields a JSON array whose elements carry "type" and only their kind's
// members.
TEST(ProblemRecord, EventPayloadValueCarriesTheTag) {
  const std::vector<Problem> problems{Problem{Problem::File{.id = "f", .number = 2}}};
  const json::Value payload = json::to_value(problems);
  ASSERT_TRUE(payload.is_array());
  EXPECT_EQ(payload[0]["type"], "FILE");
  EXPECT_EQ(payload[0]["number"], 2u);
  EXPECT_FALSE(payload[0].contains("choices"));
}

}  // namespace
}  // namespace vorla::models
