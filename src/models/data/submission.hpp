/*
 * Declares the answer record in four kinds held in one variant, the verdict enum with its wire
 * texts, and the JSON mappings for each. A submission's kind is chosen by the same four tags as
 * problems, so a CHOICE submission answers a CHOICE problem. All members are marked required and
 * read by camel-case names.
 */
#pragma once
// The candidate's answers as the contest server records them, and the judge's verdicts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace vorla::models {

// The judge's verdict on one program run; wire texts in this order.
enum class JudgeRunStatus : uint8_t {
  // Accepted is 0 and indexes "ACCEPTED". Each enumerator's value is its position in the mapping's
  // texts, so a new verdict must go in both places at the same position.
  Accepted,
  WrongAnswer,
  TimeLimitExceeded,
  MemoryLimitExceeded,
  OutputLimitExceeded,
  RuntimeError,
  CompilationError,
  Skipped,
};

// Indexes the texts with the enum value; for example, TimeLimitExceeded (2) gives
// "TIME_LIMIT_EXCEEDED".
std::string_view judge_run_status_text(JudgeRunStatus status);

// The file handed in for a file answer.
struct FileInfo {
  std::string name;
  uint64_t size = 0;  // bytes

  bool operator==(const FileInfo&) const = default;
};

// The four kinds; every kind starts with the same three fields.
struct SubmissionChoice {
  std::string id;
  std::string problem_id;
  // Parsed as a json::DateTime here, unlike the test-run records, which keep the server's text.
  json::DateTime created_at;
  uint16_t choice = 0;  // option position, counted from 1

  bool operator==(const SubmissionChoice&) const = default;
};

struct SubmissionText {
  std::string id;
  std::string problem_id;
  json::DateTime created_at;
  std::string text;

  bool operator==(const SubmissionText&) const = default;
};

struct SubmissionFile {
  std::string id;
  std::string problem_id;
  json::DateTime created_at;
  FileInfo file;

  bool operator==(const SubmissionFile&) const = default;
};

struct SubmissionCode {
  std::string id;
  std::string problem_id;
  json::DateTime created_at;
  // Defaults to Accepted, the first verdict, until a read fills it.
  JudgeRunStatus overall = JudgeRunStatus::Accepted;
  uint32_t score = 0;

  bool operator==(const SubmissionCode&) const = default;
};

// Tagged by "type" with the tag of the problem it answers: "CHOICE", "TEXT", "FILE", "CODE".
struct Submission {
  using Choice = SubmissionChoice;
  using Text = SubmissionText;
  using File = SubmissionFile;
  using Code = SubmissionCode;

  // Alternative order matches the tags, so index 1 is Text and "TEXT".
  std::variant<Choice, Text, File, Code> value;

  bool operator==(const Submission&) const = default;

  const std::string& id() const;
  // The identifier of the answered problem, taken from whichever kind is held.
  const std::string& problem_id() const;
};

// Deep copy, order kept.
std::vector<Submission> clone_submissions(const std::vector<Submission>& submissions);

}  // namespace vorla::models

template <>
struct vorla::json::Mapping<vorla::models::JudgeRunStatus> {
  static constexpr std::string_view name = "JudgeRunStatus";
  // Eight texts for the eight verdicts, in enum order.
  static constexpr std::array<std::string_view, 8> texts{
      "ACCEPTED",           "WRONG_ANSWER",  "TIME_LIMIT_EXCEEDED", "MEMORY_LIMIT_EXCEEDED",
      "OUTPUT_LIMIT_EXCEEDED", "RUNTIME_ERROR", "COMPILATION_ERROR",   "SKIPPED",
  };
};

template <>
struct vorla::json::Mapping<vorla::models::FileInfo> {
  using T = vorla::models::FileInfo;
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields = std::tuple{
      required("name", &T::name),
      required("size", &T::size),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Submission::Choice> {
  using T = vorla::models::Submission::Choice;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("problemId", &T::problem_id),
      required("createdAt", &T::created_at),
      required("choice", &T::choice),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Submission::Text> {
  using T = vorla::models::Submission::Text;
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("problemId", &T::problem_id),
      required("createdAt", &T::created_at),
      required("text", &T::text),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Submission::File> {
  using T = vorla::models::Submission::File;
  static constexpr std::string_view name = "File";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("problemId", &T::problem_id),
      required("createdAt", &T::created_at),
      required("file", &T::file),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Submission::Code> {
  using T = vorla::models::Submission::Code;
  static constexpr std::string_view name = "Code";
  // The code kind carries only the overall verdict and score; per-group verdicts come separately
  // in CodeSubmissionInfo.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("problemId", &T::problem_id),
      required("createdAt", &T::created_at),
      required("overall", &T::overall),
      required("score", &T::score),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Submission> {
  static constexpr std::string_view name = "Submission";
  // Same tags and order as Problem's mapping, so a submission's "type" names the kind of problem
  // it answers.
  static constexpr std::array<std::string_view, 4> tags{"CHOICE", "TEXT", "FILE", "CODE"};
  static constexpr auto variant = &vorla::models::Submission::value;
};
