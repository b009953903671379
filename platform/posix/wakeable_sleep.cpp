#include "platform/wakeable_sleep.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

std::uint32_t* futex_word(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

}  // namespace

bool WakeableSleep::sleep_for(std::chrono::nanoseconds period) {
  const auto until = Clock::now() + period;
  for (;;) {
    if (woken_.load(std::memory_order_acquire) != 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left <= std::chrono::nanoseconds::zero()) return true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    // A relative wait on the monotonic clock while the word is still 0.
    // Whatever ends it (the time, a wake, a signal, a word already 1) is
    // judged again above.
    (void)::syscall(SYS_futex, futex_word(woken_), FUTEX_WAIT_PRIVATE, 0, &wait, nullptr, 0);
  }
}

void WakeableSleep::wake() {
  woken_.store(1, std::memory_order_release);
  (void)::syscall(SYS_futex, futex_word(woken_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
