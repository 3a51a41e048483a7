// Strict record reading and ordered writing against a plain nlohmann::json parse and dump of the
// same text. Each benchmark times both sides in the same iteration and reports
// ratio = ours / nlohmann (below 1.0: ours is faster).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/data/problem.hpp"
#include "models/data/submission.hpp"

namespace {

using vorla::json::DateTime;
using vorla::models::Problem;
using vorla::models::Submission;

// Builds a description of at least 700 bytes that mixes escaped quotes, backslashes, slashes,
// newlines, a code fence and non-ASCII text, so that string escaping and UTF-8 handling are part
// of every timed read and write; the padding line is appended whole, so the result can go past
// 700.
std::string statement(size_t i) {
  std::string s = "## Problem " + std::to_string(i) +
                  "\n\nGiven N integers, print the \"largest\" sum of a contiguous range.\n"
                  "입력의 첫 줄에 N이 주어진다. (1 ≤ N ≤ 100,000)\n\n```\nfor (int i = 0; i < n; ++i)\n```\n";
  while (s.size() < 700) s += "Each value fits in a signed 32-bit integer; \\ and / may appear.\n";
  return s;
}

// One thousand problems that differ only in id, number, title and description; the remaining
// fields are the same in each, so the text grows about linearly with the description.
std::vector<Problem> make_problems() {
  std::vector<Problem> out;
  out.reserve(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    Problem::Code code;
    code.id = "6f1c2b9e-" + std::to_string(100000 + i);
    code.number = i + 1;
    code.title = "Maximum subarray " + std::to_string(i);
    code.description = statement(i);
    code.score = 100;
    code.time_limit = 2000;
    code.memory_limit = 268435456;
    code.subtask_scores = {10, 20, 30, 40};
    code.examples = {{"5\n1 -2 3 4 -1\n", "7\n"}, {"3\n-1 -2 -3\n", "-1\n"}};
    out.push_back(Problem{std::move(code)});
  }
  return out;
}

// Submissions cycle through four kinds by i % 4, giving 250 of each in a fixed order, so both
// sides meet every variant. Problem ids repeat every 40 entries, the choice runs 1 to 5, and the
// last field of the code kind runs 0 to 100.
std::vector<Submission> make_submissions() {
  std::vector<Submission> out;
  out.reserve(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    // The second field cycles 0, 125000000, 250000000, 375000000, so one quarter of the timestamps
    // have a zero second field.
    DateTime at{1740787200 + i * 37, (i % 4) * 125'000'000u};
    std::string id = "0b7d4f3a-" + std::to_string(200000 + i);
    std::string problem = "6f1c2b9e-" + std::to_string(100000 + i % 40);
    switch (i % 4) {
      case 0: out.push_back(Submission{Submission::Choice{id, problem, at, static_cast<uint16_t>(i % 5 + 1)}}); break;
      case 1: out.push_back(Submission{Submission::Text{id, problem, at, "answer \"" + std::to_string(i) + "\""}}); break;
      case 2: out.push_back(Submission{Submission::File{id, problem, at, {"report.zip", 1048576u + i}}}); break;
      default:
        out.push_back(Submission{Submission::Code{id, problem, at, vorla::models::JudgeRunStatus::WrongAnswer, i % 101}});
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;

// Within each iteration ours runs first and theirs second, each between its own pair of clock
// reads, so both sides share the iteration's load. The counters are per-iteration means in
// microseconds.
template <class Ours, class Theirs>
void side_by_side(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  Clock::duration t_ours{}, t_theirs{};
  for (auto _ : state) {
    auto a = Clock::now();
    ours();
    auto b = Clock::now();
    theirs();
    auto c = Clock::now();
    t_ours += b - a;
    t_theirs += c - b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(t_ours).count() / n;
  state.counters["nlohmann_us"] = std::chrono::duration<double, std::micro>(t_theirs).count() / n;
  // Total over total equals mean over mean; with ours at 30 us and nlohmann at 40 us the ratio is
  // 0.75.
  state.counters["ratio"] =
      std::chrono::duration<double>(t_ours).count() / std::chrono::duration<double>(t_theirs).count();
}

template <class T>
void read_from_text(benchmark::State& state, const std::vector<T>& items) {
  // The input is our own writer's output and is built outside the timed loop, so both sides parse
  // identical bytes.
  const std::string text = vorla::json::write(items);
  side_by_side(
      state,
      [&] {
        auto r = vorla::json::read<std::vector<T>>(text);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
      },
      [&] {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
      });
  // Counts the text once per iteration, although each iteration parses it twice.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class T>
void read_through_value(benchmark::State& state, const std::vector<T>& items) {
  const std::string text = vorla::json::write(items);
  side_by_side(
      state,
      [&] {
        // Goes through the generic value tree and then maps it to records, unlike read_from_text,
        // which reads records straight from the text.
        auto v = vorla::json::parse(text);
        auto r = vorla::json::from_value<std::vector<T>>(*v);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
      },
      [&] {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
      });
}

template <class T>
void write_text(benchmark::State& state, const std::vector<T>& items) {
  // The nlohmann tree is built once, from our own output, so its side times only dump() on the
  // same content.
  const nlohmann::json dom = nlohmann::json::parse(vorla::json::write(items));
  side_by_side(
      state,
      [&] {
        auto s = vorla::json::write(items);
        benchmark::DoNotOptimize(s);
      },
      [&] {
        auto s = dom.dump();
        benchmark::DoNotOptimize(s);
      });
}

// Function-local statics build each data set once, on first use, outside any timed loop, and every
// benchmark of that type then shares it.
const std::vector<Problem>& problems() {
  static const auto p = make_problems();
  return p;
}
const std::vector<Submission>& submissions() {
  static const auto s = make_submissions();
  return s;
}

void BM_Problems_ReadFromText(benchmark::State& s) { read_from_text(s, problems()); }
void BM_Problems_ParseThenRead(benchmark::State& s) { read_through_value(s, problems()); }
void BM_Problems_Write(benchmark::State& s) { write_text(s, problems()); }
void BM_Submissions_ReadFromText(benchmark::State& s) { read_from_text(s, submissions()); }
void BM_Submissions_ParseThenRead(benchmark::State& s) { read_through_value(s, submissions()); }
void BM_Submissions_Write(benchmark::State& s) { write_text(s, submissions()); }

BENCHMARK(BM_Problems_ReadFromText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Problems_ParseThenRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Problems_Write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Submissions_ReadFromText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Submissions_ParseThenRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Submissions_Write)->Unit(benchmark::kMicrosecond);

}  // namespace
