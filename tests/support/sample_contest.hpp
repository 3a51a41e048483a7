#pragma once
// The contest that the fake server and the development server hold: a candidate, the contest
// list and the exam's problems, submissions and test runs, as the JSON records of the wire.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace vorla::test {

using Clock = std::chrono::system_clock;

// UTC, "2025-03-01T00:00:00Z" or with milliseconds when they are not zero.
std::string rfc3339(Clock::time_point t);

struct ContestData {
    std::string candidate_id = "candidate";
    std::string password = "password";
    std::string candidate_name = "Kim Candidate";
    bool verified = true;
    bool exited = false;

    // The candidate's contest (a Contest record); the contest list holds it first.
    nlohmann::json contest = nlohmann::json::object();
    // Further Contest records of the contest list.
    nlohmann::json other_contests = nlohmann::json::array();

    nlohmann::json problems = nlohmann::json::array();     // [Problem]
    nlohmann::json submissions = nlohmann::json::array();  // [Submission]
    nlohmann::json test_codes = nlohmann::json::object();  // {problemId: [TestCodeSummary]}
    nlohmann::json test_code_infos = nlohmann::json::object();        // {testCodeId: TestCodeInfo}
    nlohmann::json code_submission_infos = nlohmann::json::object();  // {submissionId: CodeSubmissionInfo}

    nlohmann::json user_record() const;  // User with the nested contest
    nlohmann::json contest_list() const;
};

// A contest that opens at `now`, starts `start_in` later and lasts `duration`, with one problem of
// each kind (choice, text, file, code) and no submissions yet.
ContestData sample_contest(Clock::time_point now, std::chrono::seconds start_in,
                           std::chrono::seconds duration, bool fullscreen = false);

}  // namespace vorla::test
