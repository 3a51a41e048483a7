/*
 * Builds the sample contest as wire JSON records around a given now: rfc3339 turns time points
 * into UTC strings, and sample_contest places a current contest, a two-hour practice contest a
 * week back and four problems, one of each kind. ContestData's helpers nest the contest into the
 * user record and build the list with the current contest first.
 */
#include "support/sample_contest.hpp"

#include <cstdio>
#include <ctime>

namespace vorla::test {

using nlohmann::json;

std::string rfc3339(Clock::time_point t) {
    // Truncates to whole milliseconds, then splits them into seconds and a fraction.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    long long secs = ms / 1000;
    long long frac = ms % 1000;
    // Before the epoch % gives a negative fraction: -1500 ms is secs -1, frac -500, adjusted to
    // secs -2, frac 500, that is 1969-12-31T23:59:58.500Z.
    if (frac < 0) {
        frac += 1000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r gives UTC fields; tm_year counts from 1900 and tm_mon from 0, hence the corrections
    // below.
    gmtime_r(&tt, &tm);
    char buf[64];
    // Whole seconds drop the fraction: 12:00:00.000 gives "12:00:00Z", 12:00:00.250 gives
    // "12:00:00.250Z".
    if (frac == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    }
    return buf;
}

// The whole contest object is nested into the user.
json ContestData::user_record() const {
    return json{{"id", candidate_id},   {"name", candidate_name}, {"verified", verified},
                {"exited", exited},     {"contest", contest}};
}

json ContestData::contest_list() const {
    // The current contest always comes first, then the others in order.
    json list = json::array({contest});
    for (const auto& c : other_contests) list.push_back(c);
    return list;
}

namespace {

const char* CHOICE_STATEMENT =
    "Which of these data structures gives **O(1)** average lookup by key?\n\n"
    "Pick one answer.";

const char* TEXT_STATEMENT =
    "Name the sorting algorithm that repeatedly *swaps adjacent elements* which are out of order.\n\n"
    "Answer with a single word.";

const char* FILE_STATEMENT =
    "## Project archive\n\n"
    "Pack your solution folder as a **zip** file and hand it in here.\n\n"
    "- at most 10 MB\n- include a `README.md`";

const char* CODE_STATEMENT =
    "## A plus B\n\n"
    "Read two integers `A` and `B` and print their sum.\n\n"
    "### Input\n\nOne line with `A` and `B` (0 ≤ A, B ≤ 10^9).\n\n"
    "### Output\n\nPrint `A + B`.\n\n"
    "| A | B | output |\n|---|---|---|\n| 1 | 2 | 3 |\n";

}  // namespace

ContestData sample_contest(Clock::time_point now, std::chrono::seconds start_in, std::chrono::seconds duration,
                           bool fullscreen) {
    ContestData d;
    // With start_in 60 s and duration 3600 s the contest starts a minute after now and ends 61
    // minutes after now; entrance opens five minutes before now.
    auto start = now + start_in;
    auto end = start + duration;
    d.contest = json{{"id", "contest-1"},
                     {"name", "VORLA Sample Contest"},
                     {"entranceTime", rfc3339(now - std::chrono::minutes(5))},
                     {"startTime", rfc3339(start)},
                     {"endTime", rfc3339(end)},
                     {"fullscreen", fullscreen},
                     {"code", false}};
    // Entrance 168 hours ago, start 167 and end 165 hours ago: a two-hour round that has finished.
    d.other_contests = json::array({json{{"id", "contest-0"},
                                         {"name", "Last Week's Practice Round"},
                                         {"entranceTime", rfc3339(now - std::chrono::hours(24 * 7))},
                                         {"startTime", rfc3339(now - std::chrono::hours(24 * 7 - 1))},
                                         {"endTime", rfc3339(now - std::chrono::hours(24 * 7 - 3))},
                                         {"fullscreen", false},
                                         {"code", true}}});
    // Submissions, test codes and their infos stay empty. The code problem's subtask scores 20 +
    // 30 add up to its score of 50; its memory limit is 256 MiB in bytes.
    d.problems = json::array({
        json{{"type", "CHOICE"},
             {"id", "p-choice"},
             {"number", 1},
             {"title", "Hash tables"},
             {"description", CHOICE_STATEMENT},
             {"score", 10},
             {"choices", json::array({"Linked list", "Hash table", "Binary heap", "Sorted array"})}},
        json{{"type", "TEXT"},
             {"id", "p-text"},
             {"number", 2},
             {"title", "Name that sort"},
             {"description", TEXT_STATEMENT},
             {"score", 10}},
        json{{"type", "FILE"},
             {"id", "p-file"},
             {"number", 3},
             {"title", "Project archive"},
             {"description", FILE_STATEMENT},
             {"score", 30}},
        json{{"type", "CODE"},
             {"id", "p-code"},
             {"number", 4},
             {"title", "A plus B"},
             {"description", CODE_STATEMENT},
             {"score", 50},
             {"timeLimit", 1000},
             {"memoryLimit", 268435456},
             {"subtaskScores", json::array({20, 30})},
             {"examples", json::array({json{{"input", "1 2\n"}, {"target", "3\n"}},
                                       json{{"input", "40 2\n"}, {"target", "42\n"}}})}},
    });
    return d;
}

}  // namespace vorla::test
