#pragma once
// The arithmetic of the server clock, kept apart from the tasks so it can be checked exactly.

#include <chrono>

#include "json/json.hpp"

namespace vorla::services::time {

using Monotonic = std::chrono::steady_clock;

// The server time held at `synced_at`.
struct TimeSync {
  Monotonic::time_point synced_at{};
  json::DateTime server_time{};
};

// The server's time is taken to have held halfway between sending the request and the arrival
// of the answer's head (the body's transfer time does not count).
Monotonic::time_point midpoint(Monotonic::time_point sent, Monotonic::time_point head_at);

// `at` plus `elapsed` (negative elapsed counts as zero).
json::DateTime add_elapsed(json::DateTime at, std::chrono::nanoseconds elapsed);

// The server time at the local instant `now` (never earlier than the synchronisation).
json::DateTime server_time_at(const TimeSync& sync, Monotonic::time_point now);

// Wait of the clock task until the next whole second of server time. A fraction below 1 ms
// counts as on the second and waits a full second, so no second is announced twice.
std::chrono::milliseconds clock_wait(json::DateTime now);

// One sleep of the deadline timer while `now` < `deadline`: the remaining whole milliseconds,
// at least 1 and at most 1000, so a moved server clock is noticed within a second.
std::chrono::milliseconds deadline_sleep(json::DateTime now, json::DateTime deadline);

}  // namespace vorla::services::time
