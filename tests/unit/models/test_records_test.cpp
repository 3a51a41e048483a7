/*
 * Checks the JSON reading and writing of TestCase, TestCaseInfo, TestCodeSummary, TestCodeInfo and
 * CodeSubmissionInfo, plus reading a TestCase list and cloning summaries. Round trips use rewrite,
 * so a refused read shows up as a "<refused: ...>" string that fails the comparison; refusals use
 * expect_refused, which needs the message to contain the named key or value.
 */
#include "models/data/test.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "test_util.hpp"

namespace vorla::models {
namespace {

using ::testing::HasSubstr;
using testing::read_parsed;
using testing::rewrite;

// A complete TestCaseInfo already in written key order with a null error; it is the expected
// output of two cases and is nested twice in the TestCodeInfo check below.
constexpr std::string_view CASE_INFO =
    R"({"id":"t1","input":"1 2","output":"3","error":null,"target":"3","status":"ACCEPTED","time":15,"memory":2048})";

TEST(TestRecords, ReadAndWriteBackInTableOrder) {
  struct Case {
    std::string_view in;
    std::string_view out;
    // The rewrite instantiation in each case picks its record type, so one table spans five types.
    std::string (*run)(std::string_view);
  };
  // Each type writes its keys in one fixed order whatever the input order. Unknown keys such as
  // "extra" are dropped, and a repeated key keeps its later value ("print(1)"). An absent error is
  // also written as null by TestCodeInfo and CodeSubmissionInfo, and time passes the largest
  // 64-bit unsigned value through unchanged.
  const Case cases[] = {
      {R"({"target":"b","input":"a","extra":[1]})", R"({"input":"a","target":"b"})", rewrite<TestCase>},
      // "error" absent and null read alike and are written as null
      {R"({"memory":2048,"time":15,"status":"ACCEPTED","target":"3","output":"3","input":"1 2","id":"t1"})", CASE_INFO,
       rewrite<TestCaseInfo>},
      {CASE_INFO, CASE_INFO, rewrite<TestCaseInfo>},
      {R"({"id":"t","input":"","output":"","error":"segfault","target":"","status":"RUNTIME_ERROR","time":18446744073709551615,"memory":0})",
       R"({"id":"t","input":"","output":"","error":"segfault","target":"","status":"RUNTIME_ERROR","time":18446744073709551615,"memory":0})",
       rewrite<TestCaseInfo>},
      // "createdAt" is kept byte for byte, never read as a date
      {R"({"createdAt":"yesterday","language":"cpp","id":"tc"})", R"({"id":"tc","language":"cpp","createdAt":"yesterday"})",
       rewrite<TestCodeSummary>},
      {R"({"id":"tc","language":"cpp","createdAt":"2025-03-01T09:00:00+09:00"})",
       R"({"id":"tc","language":"cpp","createdAt":"2025-03-01T09:00:00+09:00"})", rewrite<TestCodeSummary>},
      {R"j({"id":"tc","language":"python","source":"a","source":"print(1)","testCases":[],"createdAt":"x"})j",
       R"j({"id":"tc","language":"python","source":"print(1)","testCases":[],"createdAt":"x","error":null})j",
       rewrite<TestCodeInfo>},
      {R"({"error":"boom","groups":["ACCEPTED","TIME_LIMIT_EXCEEDED"],"source":"s","language":"java"})",
       R"({"language":"java","source":"s","groups":["ACCEPTED","TIME_LIMIT_EXCEEDED"],"error":"boom"})",
       rewrite<CodeSubmissionInfo>},
      {R"({"language":"java","source":"s","groups":[]})", R"({"language":"java","source":"s","groups":[],"error":null})",
       rewrite<CodeSubmissionInfo>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.run(c.in), c.out);
  }

  // A TestCodeInfo with two nested infos and a string error, already in written order, must come
  // back byte for byte; the date-only createdAt is kept as given.
  const std::string info = std::string(R"({"id":"tc","language":"cpp","source":"int main(){}","testCases":[)") +
                           std::string(CASE_INFO) + "," + std::string(CASE_INFO) +
                           R"(],"createdAt":"2025-03-01","error":"warning"})";
  EXPECT_EQ(rewrite<TestCodeInfo>(info), info);
}

// The reader's message must name the faulty or missing key.
template <class T>
void expect_refused(std::string_view in, std::string_view names) {
  auto record = read_parsed<T>(in);
  // gtest streams the message only when the assertion fails, and this one fails only on a
  // successful read, so *record is valid whenever it is written; it shows what was wrongly
  // accepted.
  ASSERT_FALSE(record) << json::write(*record);
  EXPECT_THAT(record.error().message, HasSubstr(std::string(names)));
}

TEST(TestRecords, RefuseFaultyRecords) {
  struct Case {
    std::string_view in;
    std::string_view names;
    void (*check)(std::string_view, std::string_view);
  };
  const Case cases[] = {
      {R"({"input":"a"})", "target", expect_refused<TestCase>},
      {R"({})", "input", expect_refused<TestCase>},
      {R"("a")", "TestCase", expect_refused<TestCase>},
      {R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED","time":-1,"memory":0})", "time",
       expect_refused<TestCaseInfo>},
      {R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED","time":1.5,"memory":0})", "time",
       expect_refused<TestCaseInfo>},
      {R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED","time":1,"memory":null})", "memory",
       expect_refused<TestCaseInfo>},
      {R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED ","time":1,"memory":1})", "ACCEPTED",
       expect_refused<TestCaseInfo>},
      {R"({"id":"t","input":"","output":"","target":"","status":"accepted","time":1,"memory":1})", "status",
       expect_refused<TestCaseInfo>},
      // of two faulty members the key that sorts first is reported
      {R"({"id":"t","input":"","output":"","error":1,"target":"","status":"ACCEPTED","time":"x","memory":1})", "error",
       expect_refused<TestCaseInfo>},
      // a faulty member comes before an absent key
      {R"({"input":"","output":"","target":"","status":"ACCEPTED","time":1,"memory":-1})", "memory",
       expect_refused<TestCaseInfo>},
      {R"({"id":"tc","language":"cpp","createdat":"x"})", "createdAt", expect_refused<TestCodeSummary>},
      {R"({"id":"tc","language":"cpp","createdAt":null})", "createdAt", expect_refused<TestCodeSummary>},
      {std::string_view(R"({"id":"tc","language":"cpp","source":"s","TestCases":[],"createdAt":"x"})"), "testCases",
       expect_refused<TestCodeInfo>},
      {R"({"id":"tc","language":"cpp","source":"s","testCases":[)"
       R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED","time":1,"memory":1},)"
       R"({"id":"t","input":"","output":"","target":"","status":"ACCEPTED","time":1}],"createdAt":"x"})",
       "memory", expect_refused<TestCodeInfo>},
      {R"({"language":"cpp","source":"s","groups":["ACCEPTED","Accepted"]})", "Accepted",
       expect_refused<CodeSubmissionInfo>},
      {R"({"language":"cpp","source":"s","groups":null})", "groups", expect_refused<CodeSubmissionInfo>},
      {R"({"language":"cpp","source":"s","groups":[],"error":5})", "error", expect_refused<CodeSubmissionInfo>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // An ASSERT failing inside check returns only from expect_refused, so the loop goes on to the
    // remaining cases.
    c.check(c.in, c.names);
  }
}

// A command argument is a JSON array of TestCase objects, read in order and in either key order.
// An empty array gives an empty list, while a non-object element, null, or a bare object in place
// of the array is refused.
TEST(TestRecords, TestCaseListFromCommandArgument) {
  auto cases = read_parsed<std::vector<TestCase>>(R"([{"input":"1","target":"2"},{"target":"4","input":"3"}])");
  ASSERT_TRUE(cases);
  // TestCase initializes as {input, target}, so {"3", "4"} is the element that was written
  // target-first.
  EXPECT_EQ(*cases, (std::vector<TestCase>{{"1", "2"}, {"3", "4"}}));
  EXPECT_TRUE(read_parsed<std::vector<TestCase>>("[]").value().empty());
  EXPECT_FALSE(read_parsed<std::vector<TestCase>>(R"([{"input":"1","target":"2"},"x"])"));
  EXPECT_FALSE(read_parsed<std::vector<TestCase>>(R"([3])"));
  EXPECT_FALSE(read_parsed<std::vector<TestCase>>("null"));
  EXPECT_FALSE(read_parsed<std::vector<TestCase>>(R"({"input":"1","target":"2"})"));
}

// clone_test_code_summaries must copy deeply: changing copy[0].language leaves the original's
// "cpp" in place.
TEST(TestRecords, CloneOfSummariesIsIndependent) {
  const std::vector<TestCodeSummary> original{{"a", "cpp", "t1"}, {"b", "java", "t2"}};
  auto copy = clone_test_code_summaries(original);
  ASSERT_EQ(copy, original);
  copy[0].language = "changed";
  EXPECT_EQ(original[0].language, "cpp");
}

}  // namespace
}  // namespace vorla::models
