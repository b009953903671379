/*
 * Provides the real clock, one process-wide SystemClock that calls std::chrono directly and really
 * sleeps, and a ManualClock whose system and steady times move only when told. ManualClock keeps
 * both times under one mutex, so readers on other threads never see half an update. Sleeping on a
 * ManualClock runs an optional hook and then advances both times instead of waiting.
 */
#include "platform/clock.hpp"

#include <thread>

namespace platform {

std::int64_t Clock::unix_seconds() const {
  // floor, not truncation: a time before the epoch belongs to the second
  // that starts before it, as with time_t.
  return std::chrono::floor<std::chrono::seconds>(now_system().time_since_epoch()).count();
}

// Floors like unix_seconds, so -1 ns since the epoch gives -1 ms, not 0.
std::int64_t Clock::unix_millis() const {
  return std::chrono::floor<std::chrono::milliseconds>(now_system().time_since_epoch()).count();
}

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now_system() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point now_steady() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// The steady time starts at its clock's epoch, independent of `start`.
ManualClock::ManualClock(std::chrono::system_clock::time_point start) : system_(start), steady_() {}

std::chrono::system_clock::time_point ManualClock::now_system() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::chrono::steady_clock::time_point ManualClock::now_steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  // The wall time takes `by` cut to the system clock's tick, while the steady time takes it whole.
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  steady_ += by;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  // The hook runs before time moves, so it still sees the time from before the sleep.
  if (before_sleep_) before_sleep_();
  advance(duration);
}

// Moves only the wall time, as a clock step would; steady time, and any deadlines measured on it,
// stay put.
void ManualClock::step_system(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

}  // namespace platform
