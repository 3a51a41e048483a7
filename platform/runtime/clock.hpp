#pragma once
// The clock the services read, replaceable in tests, and named time constants that tests may
// shorten: services read them at run time, so a test sets them before it starts the service.

#include <atomic>
#include <chrono>
#include <memory>

namespace vorla::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  ManualClock();
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void advance(std::chrono::nanoseconds d);
  void set_system(std::chrono::system_clock::time_point t);

 private:
  std::atomic<std::chrono::steady_clock::rep> steady_;
  std::atomic<std::chrono::system_clock::rep> system_;
};

// The process clock (the system clock unless a test installed another).
std::shared_ptr<const Clock> clock();
void set_clock(std::shared_ptr<const Clock> c);  // nullptr restores the system clock

// Installs a clock for the scope of a test.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<const Clock> c) : previous_(clock()) { set_clock(std::move(c)); }
  ~ScopedClock() { set_clock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<const Clock> previous_;
};

// A named time limit or delay. Read with get() (or implicitly); tests shorten it with set() or a
// ScopedTime before the code that reads it runs.
class TimeConstant {
 public:
  constexpr explicit TimeConstant(std::chrono::nanoseconds d) : default_(d.count()), ns_(d.count()) {}
  std::chrono::nanoseconds get() const { return std::chrono::nanoseconds(ns_.load(std::memory_order_relaxed)); }
  operator std::chrono::nanoseconds() const { return get(); }
  void set(std::chrono::nanoseconds d) { ns_.store(d.count(), std::memory_order_relaxed); }
  void reset() { ns_.store(default_, std::memory_order_relaxed); }

 private:
  std::chrono::nanoseconds::rep default_;
  std::atomic<std::chrono::nanoseconds::rep> ns_;
};

class ScopedTime {
 public:
  ScopedTime(TimeConstant& c, std::chrono::nanoseconds d) : c_(c), previous_(c.get()) { c_.set(d); }
  ~ScopedTime() { c_.set(previous_); }
  ScopedTime(const ScopedTime&) = delete;
  ScopedTime& operator=(const ScopedTime&) = delete;

 private:
  TimeConstant& c_;
  std::chrono::nanoseconds previous_;
};

}  // namespace vorla::runtime
