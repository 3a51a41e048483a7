/*
 * Checks that read_instance_message inverts write_instance_message, and that the reader accepts
 * only a lone JSON object, keeping well-typed fields and dropping wrongly typed ones.
 */
#include <gtest/gtest.h>

#include "platform/shell/instance_message.hpp"

namespace vorla::shell {
namespace {

TEST(InstanceMessage, RoundTripsArgumentsAndFolder) {
  // An empty argument and non-ASCII text are included so the round trip must keep both exactly.
  InstanceMessage sent{{"--flag", "한글 인자", ""}, "/home/candidate"};
  auto back = read_instance_message(write_instance_message(sent));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, sent.args);
  EXPECT_EQ(back->cwd, sent.cwd);
}

TEST(InstanceMessage, OnlyAStrictJsonObjectIsAMessage) {
  struct Case {
    std::string text;
    bool message;
    std::vector<std::string> args;
    std::string cwd;
  };
  // Non-string array items vanish and a non-string cwd becomes empty, while bytes before or after
  // the object, or nesting 200 deep, yield no message.
  std::vector<Case> cases = {
      {R"({"args":["a",1,null,"b"],"cwd":7})", true, {"a", "b"}, ""},
      {R"({})", true, {}, ""},
      {R"({"args":"a","cwd":"/x"})", true, {}, "/x"},
      {"\xEF\xBB\xBF{\"args\":[\"a\"]}", false, {}, ""},
      {R"([1,2])", false, {}, ""},
      {R"({"args":["a"]} trailing)", false, {}, ""},
      {"{\"args\":" + std::string(200, '[') + std::string(200, ']') + "}", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = read_instance_message(c.text);
    ASSERT_EQ(m.has_value(), c.message);
    if (!m) continue;
    EXPECT_EQ(m->args, c.args);
    EXPECT_EQ(m->cwd, c.cwd);
  }
}

}  // namespace
}  // namespace vorla::shell
