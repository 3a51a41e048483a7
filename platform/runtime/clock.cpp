/*
 * Keeps the process-wide clock in a mutex-guarded slot that starts as the system clock.
 * ManualClock holds both times as atomic tick counts, seeded from the real clocks when it is
 * built, and they change only through advance or set_system. clock() returns a shared_ptr copy, so
 * a reader keeps its clock alive after set_clock replaces it.
 */
#include "platform/runtime/clock.hpp"

#include <mutex>

namespace vorla::runtime {

namespace {
std::mutex g_clock_mutex;
// Never destroyed: the runtime's threads may still read the clock while the process exits.
std::shared_ptr<const Clock>& clock_slot() {
  static auto* c = new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
  return *c;
}
}  // namespace

ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::now().time_since_epoch().count()),
      system_(std::chrono::system_clock::now().time_since_epoch().count()) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(steady_.load()));
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(system_.load()));
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  steady_.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
  system_.fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count());
}

// Only the system time jumps; the steady time is left alone, so it never goes backwards.
void ManualClock::set_system(std::chrono::system_clock::time_point t) { system_.store(t.time_since_epoch().count()); }

std::shared_ptr<const Clock> clock() {
  std::lock_guard lk(g_clock_mutex);
  return clock_slot();
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::lock_guard lk(g_clock_mutex);
  // A null argument installs a fresh SystemClock, so the slot is never empty.
  clock_slot() = c ? std::move(c) : std::make_shared<SystemClock>();
}

}  // namespace vorla::runtime
