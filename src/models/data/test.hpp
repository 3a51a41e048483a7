#pragma once
// Custom test runs and the judge's detail of a code submission. The native side interprets
// none of these fields; it reads, keeps and hands them on with every value unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "models/data/submission.hpp"

namespace vorla::models {

// One test the candidate asks the judge to run.
struct TestCase {
  std::string input;
  std::string target;

  bool operator==(const TestCase&) const = default;
};

// The judge's result for one test case of a test run.
struct TestCaseInfo {
  std::string id;
  std::string input;
  std::string output;
  std::optional<std::string> error;
  std::string target;
  JudgeRunStatus status = JudgeRunStatus::Accepted;
  uint64_t time = 0;    // milliseconds
  uint64_t memory = 0;  // kibibytes

  bool operator==(const TestCaseInfo&) const = default;
};

// One entry of a problem's test-run history. "createdAt" is kept as the server wrote it.
struct TestCodeSummary {
  std::string id;
  std::string language;
  std::string created_at;

  bool operator==(const TestCodeSummary&) const = default;
};

struct TestCodeInfo {
  std::string id;
  std::string language;
  std::string source;
  std::vector<TestCaseInfo> test_cases;
  std::string created_at;  // kept as the server wrote it
  std::optional<std::string> error;

  bool operator==(const TestCodeInfo&) const = default;
};

struct CodeSubmissionInfo {
  std::string language;
  std::string source;
  std::vector<JudgeRunStatus> groups;  // pairs by position with the problem's subtask scores
  std::optional<std::string> error;

  bool operator==(const CodeSubmissionInfo&) const = default;
};

// Test-run summaries by problem identifier.
using TestCodeMap = std::map<std::string, std::vector<TestCodeSummary>>;

// Deep copy, order kept.
std::vector<TestCodeSummary> clone_test_code_summaries(const std::vector<TestCodeSummary>& summaries);

}  // namespace vorla::models

template <>
struct vorla::json::Mapping<vorla::models::TestCase> {
  using T = vorla::models::TestCase;
  static constexpr std::string_view name = "TestCase";
  static constexpr auto fields = std::tuple{
      required("input", &T::input),
      required("target", &T::target),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::TestCaseInfo> {
  using T = vorla::models::TestCaseInfo;
  static constexpr std::string_view name = "TestCaseInfo";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("input", &T::input),
      required("output", &T::output),
      optional("error", &T::error),
      required("target", &T::target),
      required("status", &T::status),
      required("time", &T::time),
      required("memory", &T::memory),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::TestCodeSummary> {
  using T = vorla::models::TestCodeSummary;
  static constexpr std::string_view name = "TestCodeSummary";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("language", &T::language),
      required("createdAt", &T::created_at),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::TestCodeInfo> {
  using T = vorla::models::TestCodeInfo;
  static constexpr std::string_view name = "TestCodeInfo";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("language", &T::language),
      required("source", &T::source),
      required("testCases", &T::test_cases),
      required("createdAt", &T::created_at),
      optional("error", &T::error),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::CodeSubmissionInfo> {
  using T = vorla::models::CodeSubmissionInfo;
  static constexpr std::string_view name = "CodeSubmissionInfo";
  static constexpr auto fields = std::tuple{
      required("language", &T::language),
      required("source", &T::source),
      required("groups", &T::groups),
      optional("error", &T::error),
  };
};
