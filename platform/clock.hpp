#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Injectable clocks. Production code takes a `Clock&` and never calls
// std::chrono clocks directly, so tests can step time without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (may step).
  virtual std::chrono::system_clock::time_point now_system() const = 0;
  // Monotonic time for deadlines and intervals.
  virtual std::chrono::steady_clock::time_point now_steady() const = 0;
  // Blocks the calling thread for `duration` of this clock's time: the real
  // clock sleeps, a manual clock moves on at once, so a retry loop runs its
  // whole window in a test without waiting.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

  std::int64_t unix_seconds() const;
  std::int64_t unix_millis() const;
};

// The real clocks.
Clock& system_clock();

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                           std::chrono::seconds{1'700'000'000}});
  std::chrono::system_clock::time_point now_system() const override;
  std::chrono::steady_clock::time_point now_steady() const override;
  // Advances both readings by `duration` and returns at once.
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds by);
  // Steps only the wall clock, as an administrator or NTP would.
  void step_system(std::chrono::nanoseconds by);

 private:
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_;
};

}  // namespace platform
