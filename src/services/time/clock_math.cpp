/*
 * Server-clock arithmetic on plain values: the midpoint of a sync, carrying a server time forward
 * along the monotonic counter, and the sleeps of the clock and deadline tasks derived from a
 * server time.
 */
#include "services/time/clock_math.hpp"

#include <algorithm>
#include <cstdint>

namespace vorla::services::time {
namespace {
constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
}

Monotonic::time_point midpoint(Monotonic::time_point sent, Monotonic::time_point head_at) {
  auto round_trip = std::chrono::duration_cast<std::chrono::nanoseconds>(head_at - sent);
  // Clamped, so the result is never before `sent`; a 30 ms round trip gives `sent` plus 15 ms.
  if (round_trip.count() < 0) round_trip = std::chrono::nanoseconds{0};
  return sent + std::chrono::nanoseconds{round_trip.count() / 2};
}

json::DateTime add_elapsed(json::DateTime at, std::chrono::nanoseconds elapsed) {
  int64_t ns = std::max<int64_t>(elapsed.count(), 0);
  // The sub-second parts are summed and carried: {10 s, 0.9 s} plus 1.3 s gives {12 s, 0.2 s}.
  int64_t total_nanos = static_cast<int64_t>(at.nanos) + ns % NANOS_PER_SECOND;
  json::DateTime out;
  out.seconds = at.seconds + ns / NANOS_PER_SECOND + total_nanos / NANOS_PER_SECOND;
  out.nanos = static_cast<uint32_t>(total_nanos % NANOS_PER_SECOND);
  return out;
}

json::DateTime server_time_at(const TimeSync& sync, Monotonic::time_point now) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - sync.synced_at);
  return add_elapsed(sync.server_time, elapsed);
}

std::chrono::milliseconds clock_wait(json::DateTime now) {
  uint32_t f = now.nanos;
  if (f < 1'000'000) return std::chrono::milliseconds{1000};
  // A fraction of 250 ms gives a 750 ms wait.
  return std::chrono::milliseconds{1000 - static_cast<int64_t>(f / 1'000'000)};
}

std::chrono::milliseconds deadline_sleep(json::DateTime now, json::DateTime deadline) {
  int64_t seconds = deadline.seconds - now.seconds;
  if (seconds > 1) return std::chrono::milliseconds{1000};
  // Reached only within about a second of the deadline; with less than 1 ms left the division
  // truncates to 0, which the clamp raises to 1.
  int64_t remaining_ns = seconds * NANOS_PER_SECOND + (static_cast<int64_t>(deadline.nanos) - now.nanos);
  int64_t ms = remaining_ns / 1'000'000;
  return std::chrono::milliseconds{std::clamp<int64_t>(ms, 1, 1000)};
}

}  // namespace vorla::services::time
