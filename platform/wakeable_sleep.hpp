#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// A sleep of the calling thread that any other thread can end early: the
// owner's serve loop pauses on it between its looks. Each turn is one wait
// of the system, nothing else: an event loop's timer would cost its thread
// two more system calls a turn (the timer taken off when it fires, and put
// back), a condition variable one more (its mutex taken back as contended).
class WakeableSleep {
 public:
  WakeableSleep() = default;
  WakeableSleep(const WakeableSleep&) = delete;
  WakeableSleep& operator=(const WakeableSleep&) = delete;

  // Sleeps `period` from now: true when it ran out, false when `wake` was
  // called, during the sleep or at any time before it.
  [[nodiscard]] bool sleep_for(std::chrono::nanoseconds period);

  // Ends the sleep in progress and every later one at once. Any thread.
  void wake();

 private:
  std::atomic<std::uint32_t> woken_{0};
};

}  // namespace platform
