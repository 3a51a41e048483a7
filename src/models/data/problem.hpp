/*
 * Declares the problem record in four kinds held in one variant, plus the JSON mappings that read
 * and write each kind by camel-case member names. The Problem mapping picks the kind from the
 * "type" tag whose position in its tags array matches the variant alternative. Every member of
 * every kind is marked required, and the kinds differ only in what follows the five shared
 * members.
 */
#pragma once
// A question of the exam as the contest server sends it. The native side only reads,
// copies and writes problems; the interface interprets them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace vorla::models {

// A sample test of a code problem.
struct CodeExample {
  std::string input;
  std::string target;

  bool operator==(const CodeExample&) const = default;
};

// The four kinds; every kind starts with the same five fields.
struct ProblemChoice {
  std::string id;
  uint32_t number = 0;
  std::string title;
  std::string description;  // Markdown
  uint32_t score = 0;
  std::vector<std::string> choices;  // display order; answers count from 1

  bool operator==(const ProblemChoice&) const = default;
};

struct ProblemText {
  std::string id;
  uint32_t number = 0;
  std::string title;
  std::string description;
  uint32_t score = 0;

  bool operator==(const ProblemText&) const = default;
};

struct ProblemFile {
  std::string id;
  uint32_t number = 0;
  std::string title;
  std::string description;
  uint32_t score = 0;

  bool operator==(const ProblemFile&) const = default;
};

struct ProblemCode {
  std::string id;
  uint32_t number = 0;
  std::string title;
  std::string description;
  uint32_t score = 0;
  uint64_t time_limit = 0;    // milliseconds
  uint64_t memory_limit = 0;  // bytes
  // One score per subtask; CodeSubmissionInfo::groups holds the verdicts in the same positions.
  std::vector<uint32_t> subtask_scores;
  std::vector<CodeExample> examples;

  bool operator==(const ProblemCode&) const = default;
};

// Tagged by "type": "CHOICE", "TEXT", "FILE", "CODE", in the order of the alternatives.
struct Problem {
  using Choice = ProblemChoice;
  using Text = ProblemText;
  using File = ProblemFile;
  using Code = ProblemCode;

  // An alternative's index is its position in the mapping's tags, so Choice is 0 ("CHOICE") and
  // Code is 3 ("CODE"). Reordering the alternatives without reordering the tags would mislabel
  // problems.
  std::variant<Choice, Text, File, Code> value;

  // Equal only when both hold the same kind and every field of it matches.
  bool operator==(const Problem&) const = default;

  // Returns the id field of whichever kind is held, as a reference into this problem.
  const std::string& id() const;
};

// Deep copy, order kept; the exam state hands out copies and keeps its own list.
std::vector<Problem> clone_problems(const std::vector<Problem>& problems);

}  // namespace vorla::models

template <>
struct vorla::json::Mapping<vorla::models::CodeExample> {
  using T = vorla::models::CodeExample;
  static constexpr std::string_view name = "CodeExample";
  static constexpr auto fields = std::tuple{
      required("input", &T::input),
      required("target", &T::target),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Problem::Choice> {
  using T = vorla::models::Problem::Choice;
  static constexpr std::string_view name = "Choice";
  // Choice adds the options list to the five shared members.
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("number", &T::number),
      required("title", &T::title),
      required("description", &T::description),
      required("score", &T::score),
      required("choices", &T::choices),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Problem::Text> {
  using T = vorla::models::Problem::Text;
  static constexpr std::string_view name = "Text";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("number", &T::number),
      required("title", &T::title),
      required("description", &T::description),
      required("score", &T::score),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Problem::File> {
  using T = vorla::models::Problem::File;
  static constexpr std::string_view name = "File";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("number", &T::number),
      required("title", &T::title),
      required("description", &T::description),
      required("score", &T::score),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Problem::Code> {
  using T = vorla::models::Problem::Code;
  static constexpr std::string_view name = "Code";
  // Only the code kind adds members beyond the five shared ones. Wire names are camel case, so
  // time_limit reads from "timeLimit".
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("number", &T::number),
      required("title", &T::title),
      required("description", &T::description),
      required("score", &T::score),
      required("timeLimit", &T::time_limit),
      required("memoryLimit", &T::memory_limit),
      required("subtaskScores", &T::subtask_scores),
      required("examples", &T::examples),
  };
};

template <>
struct vorla::json::Mapping<vorla::models::Problem> {
  static constexpr std::string_view name = "Problem";
  // Four tags for the four alternatives, in the same order. The array size must match the
  // variant's alternative count.
  static constexpr std::array<std::string_view, 4> tags{"CHOICE", "TEXT", "FILE", "CODE"};
  // Points the tagged mapping at the variant member that holds the kind.
  static constexpr auto variant = &vorla::models::Problem::value;
};
