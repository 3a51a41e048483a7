/*
 * Checks the User record with its nested Contest, Contest lists, and the SignInResponse and
 * TimeResponse answers through two read paths: json::read on body text and read_parsed on an
 * already parsed value. The paths differ on repeated keys: body text refuses a listed key given
 * twice, while a parsed value keeps the later one. Times are written in UTC.
 */
#include "models/data/user.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "test_util.hpp"

namespace vorla::models {
namespace {

using ::testing::HasSubstr;
using testing::read_parsed;

json::DateTime at(std::string_view text) { return json::parse_date_time(text).value(); }

// The contest name holds quotes, so writing must escape them.
User sample_user() {
  return User{
      .id = "u1",
      .name = "김민수",
      .verified = true,
      .exited = false,
      .contest =
          Contest{
              .id = "c1",
              .name = "Final \"A\"",
              .entrance_time = at("2025-03-01T08:00:00Z"),
              .start_time = at("2025-03-01T09:00:00Z"),
              .end_time = at("2025-03-01T12:00:00.5Z"),
              .fullscreen = true,
              .code = false,
          },
  };
}

// The exact write of sample_user: keys in table order, UTC times, and endTime's ".5" fraction
// written as ".500".
constexpr std::string_view SAMPLE_USER_TEXT =
    R"({"id":"u1","name":"김민수","verified":true,"exited":false,"contest":{"id":"c1","name":"Final \"A\"",)"
    R"("entranceTime":"2025-03-01T08:00:00Z","startTime":"2025-03-01T09:00:00Z",)"
    R"("endTime":"2025-03-01T12:00:00.500Z","fullscreen":true,"code":false}})";

// A filled optional writes as the bare user with no wrapper around it.
TEST(UserRecord, WritesKeysInTableOrderWithUtcTimes) {
  EXPECT_EQ(json::write(sample_user()), SAMPLE_USER_TEXT);
  // a command result with no candidate yet
  EXPECT_EQ(json::write(std::optional<User>{}), "null");
  EXPECT_EQ(json::write(std::optional<User>{sample_user()}), SAMPLE_USER_TEXT);
}

TEST(UserRecord, ReadsAnyKeyOrderOffsetsAndExtraKeysFromBodyText) {
  // Keys scrambled, an unknown key at each level, times with offsets: reads as the sample.
  constexpr std::string_view body =
      R"({"contest":{"code":false,"fullscreen":true,"endTime":"2025-03-01T21:00:00.500+09:00",)"
      R"("startTime":"2025-03-01T18:00:00+09:00","entranceTime":"2025-03-01 08:00:00z","name":"Final \"A\"",)"
      R"("id":"c1","rules":{"x":[1,2]}},"exited":false,"verified":true,"name":"김민수","id":"u1","role":null})";
  // The entranceTime with a space in place of "T" and a lowercase "z" is also accepted, and the
  // read user writes back to the exact sample text.
  auto user = json::read<User>(body);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(*user, sample_user());
  EXPECT_EQ(json::write(*user), SAMPLE_USER_TEXT);

  auto parsed = read_parsed<User>(body);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, sample_user());
}

// Any fault refuses the whole user, naming the key. The faults are a nested contest without
// "code", the string "true" for a bool, a null contest, a missing or null name, a second startTime
// with no offset inside the contest, and a repeated "id".
TEST(UserRecord, RefusesFaultyBodiesWhole) {
  struct Case {
    std::string_view body;
    std::string_view names;
  };
  // The fragment stops after "fullscreen", leaving the contest open; each case appends its own
  // ending, with or without "code".
  const std::string contest =
      R"("contest":{"id":"c1","name":"n","entranceTime":"2025-03-01T08:00:00Z","startTime":"2025-03-01T09:00:00Z","endTime":"2025-03-01T10:00:00Z","fullscreen":false)";
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      // the nested contest lacks "code"
      {R"({"id":"u","name":"n","verified":true,"exited":false,)" + contest + "}}", "code"},
      {R"({"id":"u","name":"n","verified":"true","exited":false,)" + contest + R"(,"code":true}})", "verified"},
      {R"({"id":"u","name":"n","verified":true,"exited":false,"contest":null})", "contest"},
      {R"({"id":"u","verified":true,"exited":false,)" + contest + R"(,"code":true}})", "name"},
      {R"({"id":"u","name":null,"verified":true,"exited":false,)" + contest + R"(,"code":true}})", "name"},
      {R"({"id":"u","name":"n","verified":true,"exited":false,)" + contest +
           R"(,"code":true,"startTime":"2025-03-01T09:00:00"}})",
       "startTime"},
      // a listed key twice is an error in an HTTP body
      {R"({"id":"u","id":"v","name":"n","verified":true,"exited":false,)" + contest + R"(,"code":true}})", "id"},
  };
  for (const auto& [body, names] : cases) {
    SCOPED_TRACE(body);
    auto user = json::read<User>(body);
    ASSERT_FALSE(user);
    EXPECT_THAT(user.error().message, HasSubstr(std::string(names)));
  }
}

// The repeated key that body text refuses is accepted here, and the later "new" replaces "old".
TEST(UserRecord, RepeatedKeyInParsedValueTakesTheLaterValue) {
  auto user = read_parsed<User>(
      R"({"id":"u","name":"old","name":"new","verified":true,"exited":true,"contest":{"id":"c","name":"n",)"
      R"("entranceTime":"2025-03-01T08:00:00Z","startTime":"2025-03-01T09:00:00Z","endTime":"2025-03-01T10:00:00Z",)"
      R"("fullscreen":false,"code":true}})");
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(user->name, "new");
}

// An empty array reads and writes as "[]", two contests round-trip unchanged, and one incomplete
// element refuses the whole list.
TEST(ContestList, EmptyAndFaultyLists) {
  auto empty = json::read<std::vector<Contest>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(json::write(*empty), "[]");

  const std::string good =
      R"({"id":"c","name":"n","entranceTime":"2025-03-01T08:00:00Z","startTime":"2025-03-01T09:00:00Z","endTime":"2025-03-01T10:00:00Z","fullscreen":false,"code":true})";
  auto two = json::read<std::vector<Contest>>("[" + good + "," + good + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(json::write(*two), "[" + good + "," + good + "]");

  auto bad = json::read<std::vector<Contest>>("[" + good + R"(,{"id":"c"}])");
  EXPECT_FALSE(bad);
}

// SignInResponse needs a string token, refusing null or absence and ignoring the extra "expires".
// TimeResponse needs a date-time string: 09:00 at +09:00 becomes 00:00Z with its six fractional
// digits kept, while a word or a number is refused.
TEST(SmallAnswers, SignInAndTime) {
  auto token = json::read<SignInResponse>(R"({"token":"abc","expires":1})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "abc");
  EXPECT_FALSE(json::read<SignInResponse>(R"({"token":null})"));
  EXPECT_FALSE(json::read<SignInResponse>("{}"));

  auto time = json::read<TimeResponse>(R"({"time":"2025-03-01T09:00:00.123456+09:00"})");
  ASSERT_TRUE(time);
  EXPECT_EQ(json::format_date_time(time->time), "2025-03-01T00:00:00.123456Z");
  EXPECT_FALSE(json::read<TimeResponse>(R"({"time":"yesterday"})"));
  EXPECT_FALSE(json::read<TimeResponse>(R"({"time":1740787200})"));
}

// clone_user must copy deeply, nested contest included: renaming in the copy leaves the original's
// names intact.
TEST(UserRecord, CloneIsIndependent) {
  const User original = sample_user();
  User copy = clone_user(original);
  EXPECT_EQ(copy, original);
  copy.contest.name = "changed";
  copy.name = "other";
  EXPECT_EQ(original.contest.name, "Final \"A\"");
  EXPECT_EQ(original.name, "김민수");
}

}  // namespace
}  // namespace vorla::models
