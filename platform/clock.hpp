#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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
// Thread-safe: a test's threads may read it while one of them sleeps on it.
class ManualClock final : public Clock {
 public:
  // Runs in `sleep_for` before the clock moves on, on the sleeping thread
  // and with no lock held: a test whose code sleeps while a real process
  // acts waits there (on real time) for what that process must have done
  // first (a marker file, an exit entry), so the time never passes ahead
  // of it however slowly a loaded machine runs the process.
  using BeforeSleep = std::function<void()>;

  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                           std::chrono::seconds{1'700'000'000}});
  std::chrono::system_clock::time_point now_system() const override;
  std::chrono::steady_clock::time_point now_steady() const override;
  // Runs the hook (if any), then advances both readings by `duration` and
  // returns.
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds by);
  // Steps only the wall clock, as an administrator or NTP would.
  void step_system(std::chrono::nanoseconds by);
  // Set before any thread sleeps on the clock.
  void set_before_sleep(BeforeSleep hook) { before_sleep_ = std::move(hook); }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_;
  BeforeSleep before_sleep_;
};

}  // namespace platform
