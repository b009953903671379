// The serve loop's pause: it runs out, or another thread ends it, then and
// for good.
#include "platform/wakeable_sleep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WakeableSleep, RunsOutAfterItsPeriodUnlessWokenThenOrBefore) {
  platform::WakeableSleep sleep;
  const auto start = Clock::now();
  EXPECT_TRUE(sleep.sleep_for(20ms));
  EXPECT_GE(Clock::now() - start, 20ms);

  // Woken from another thread in the middle of a long sleep.
  std::thread waker([&] {
    std::this_thread::sleep_for(10ms);
    sleep.wake();
  });
  const auto woken_at = Clock::now();
  EXPECT_FALSE(sleep.sleep_for(10min));
  waker.join();
  EXPECT_LT(Clock::now() - woken_at, 1min);

  // Every sleep after the wake ends at once.
  EXPECT_FALSE(sleep.sleep_for(10min));

  platform::WakeableSleep woken_first;
  woken_first.wake();
  EXPECT_FALSE(woken_first.sleep_for(10min));
}

}  // namespace
