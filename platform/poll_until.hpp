#pragma once
#include <chrono>

#include "platform/clock.hpp"

namespace platform {

// The one poll loop: looks at `done` until it holds or `timeout` has passed
// on `clock`, sleeping `poll` on that clock between looks; whether it held.
// It looks once even with a zero timeout, and again after every sleep
// before it gives up. On a manual clock the whole window passes without
// real waiting.
template <class Done>
bool poll_until(Clock& clock, std::chrono::nanoseconds timeout, std::chrono::nanoseconds poll, Done&& done) {
  const auto deadline = clock.now_steady() + timeout;
  for (;;) {
    if (done()) return true;
    if (clock.now_steady() >= deadline) return false;
    clock.sleep_for(poll);
  }
}

}  // namespace platform
