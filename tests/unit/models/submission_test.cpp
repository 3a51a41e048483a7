/*
 * Checks that a Submission, a variant over the CODE, CHOICE, TEXT and FILE kinds tagged by "type",
 * writes to exact JSON text and reads back, along with the JudgeRunStatus texts and list cloning.
 * Reads go through read_parsed, which parses the text to a value before converting it. Refusals
 * are checked only by a substring of the error message, mostly the faulty key or an expected tag
 * or status.
 */
#include "models/data/submission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "test_util.hpp"

namespace vorla::models {
namespace {

using ::testing::HasSubstr;
using testing::read_parsed;
using testing::rewrite;

// Both directions must agree: each case writes to exactly its text and reads back equal. The times
// keep the fractional digits they were given (none, three, six, nine), the text escapes a newline
// and quotes, and the file size is the largest 64-bit unsigned value, which must pass through
// unchanged.
TEST(SubmissionRecord, WritesEachKindInTableOrder) {
  const auto at = [](std::string_view t) { return json::parse_date_time(t).value(); };
  struct Case {
    Submission submission;
    std::string_view text;
  };
  const Case cases[] = {
      {{Submission::Code{"s1", "p1", at("2025-03-01T09:00:00Z"), JudgeRunStatus::WrongAnswer, 40}},
       R"({"type":"CODE","id":"s1","problemId":"p1","createdAt":"2025-03-01T09:00:00Z","overall":"WRONG_ANSWER","score":40})"},
      {{Submission::Choice{"s2", "p2", at("2025-03-01T09:00:00.123Z"), 3}},
       R"({"type":"CHOICE","id":"s2","problemId":"p2","createdAt":"2025-03-01T09:00:00.123Z","choice":3})"},
      {{Submission::Text{"s3", "p3", at("2025-03-01T09:00:00.123456Z"), "줄\n\"따옴표\""}},
       R"({"type":"TEXT","id":"s3","problemId":"p3","createdAt":"2025-03-01T09:00:00.123456Z","text":"줄\n\"따옴표\""})"},
      {{Submission::File{"s4", "p4", at("2025-03-01T09:00:00.123456789Z"), {"a.zip", 18446744073709551615u}}},
       R"({"type":"FILE","id":"s4","problemId":"p4","createdAt":"2025-03-01T09:00:00.123456789Z","file":{"name":"a.zip","size":18446744073709551615}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::write(c.submission), c.text);
    auto back = read_parsed<Submission>(c.text);
    // ASSERT_TRUE ends the whole test on a refused read, so the next line never dereferences an
    // error.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.submission);
  }
}

// Reading is lenient where writing is strict: any key order, an offset time (18:00 at +09:00
// becomes 09:00Z), a key of another kind ("text" on a CHOICE), a repeated key (the later "text"
// wins) and an unknown nested key ("mime") all come out in the written form; 65535 is still an
// accepted choice.
TEST(SubmissionRecord, ReadsLenientFormsAndDropsForeignKeys) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"createdAt":"2025-03-01T18:00:00+09:00","choice":0,"problemId":"p","id":"s","type":"CHOICE","text":"x"})",
       R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":0})"},
      {R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":65535})",
       R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":65535})"},
      {R"({"type":"TEXT","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","text":"a","text":""})",
       R"({"type":"TEXT","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","text":""})"},
      {R"({"type":"FILE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","file":{"size":5,"name":"x.zip","mime":"z"}})",
       R"({"type":"FILE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","file":{"name":"x.zip","size":5}})"},
      {R"({"type":"CODE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","overall":"SKIPPED","score":0})",
       R"({"type":"CODE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","overall":"SKIPPED","score":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rewrite<Submission>(c.in), c.out);
  }
}

TEST(SubmissionRecord, RefusesFaultySubmissions) {
  struct Case {
    std::string_view in;
    std::string_view names;
  };
  const Case cases[] = {
      {R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":65536})", "choice"},
      {R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":-1})", "choice"},
      {R"({"type":"CHOICE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":2.0})", "choice"},
      {R"({"type":"FILE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","file":{"name":"x"}})", "size"},
      {R"({"type":"FILE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","file":{}})", "name"},
      {R"({"type":"TEXT","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","text":null})", "text"},
      {R"({"type":"CODE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","overall":"Accepted","score":1})",
       "SKIPPED"},
      {R"({"type":"CODE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","overall":"ACCEPTED"})", "score"},
      {R"({"type":"TEXT","id":"s","problemId":"p","createdAt":"March 1st","text":""})", "createdAt"},
      {R"({"type":"TEXT","id":"s","problemId":"p","text":""})", "createdAt"},
      {R"({"type":"TEXT","problemId":"p","text":""})", "id"},
      {R"({"type":"CHOISE","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","choice":1})", "CHOICE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto submission = read_parsed<Submission>(c.in);
    ASSERT_FALSE(submission);
    EXPECT_THAT(submission.error().message, HasSubstr(std::string(c.names)));
  }
}

// One unknown tag refuses the whole list; the valid first element is not returned on its own.
TEST(SubmissionRecord, OneBadTagRefusesTheWholeList) {
  auto list = read_parsed<std::vector<Submission>>(
      R"([{"type":"TEXT","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","text":""},)"
      R"({"type":"ESSAY","id":"s","problemId":"p","createdAt":"2025-03-01T09:00:00Z","text":""}])");
  EXPECT_FALSE(list);
}

// Enum value i must have texts[i] both as judge_run_status_text and as its JSON string, so this
// array follows the enumerators' order. Reading is exact: a trailing space, or a number in place
// of the string, is refused.
TEST(JudgeRunStatus, TextsInOrder) {
  const std::string_view texts[] = {"ACCEPTED",     "WRONG_ANSWER",          "TIME_LIMIT_EXCEEDED",
                                    "MEMORY_LIMIT_EXCEEDED", "OUTPUT_LIMIT_EXCEEDED", "RUNTIME_ERROR",
                                    "COMPILATION_ERROR", "SKIPPED"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    const auto status = static_cast<JudgeRunStatus>(i);
    EXPECT_EQ(judge_run_status_text(status), texts[i]);
    EXPECT_EQ(json::write(status), "\"" + std::string(texts[i]) + "\"");
    EXPECT_EQ(read_parsed<JudgeRunStatus>("\"" + std::string(texts[i]) + "\"").value(), status);
  }
  EXPECT_FALSE(read_parsed<JudgeRunStatus>(R"("ACCEPTED ")"));
  EXPECT_FALSE(read_parsed<JudgeRunStatus>("0"));
}

// clone_submissions must copy deeply: edits to the copy's file name and text leave "x.zip" and
// "hi" in the original, and the id and problem_id accessors read the copy's own fields.
TEST(SubmissionRecord, CloneOfListIsIndependent) {
  std::vector<Submission> original{
      Submission{Submission::File{.id = "a", .problem_id = "p", .file = {"x.zip", 1}}},
      Submission{Submission::Text{.id = "b", .problem_id = "q", .text = "hi"}},
  };
  auto copy = clone_submissions(original);
  ASSERT_EQ(copy, original);
  // std::get throws if the variant holds another kind, so this also checks that each element kept
  // its kind.
  std::get<Submission::File>(copy[0].value).file.name = "changed";
  std::get<Submission::Text>(copy[1].value).text = "changed";
  EXPECT_EQ(std::get<Submission::File>(original[0].value).file.name, "x.zip");
  EXPECT_EQ(std::get<Submission::Text>(original[1].value).text, "hi");
  EXPECT_EQ(copy[1].id(), "b");
  EXPECT_EQ(copy[1].problem_id(), "q");
}

}  // namespace
}  // namespace vorla::models
