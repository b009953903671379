/*
 * Implements the owner's hand-off clock over a platform clock. The start readings are fixed once,
 * and both Unix seconds and monotonic time come from the steady time elapsed since then.
 */
#include <limits>

#include "selfupdate_handoff/handoff_parts.hpp"

namespace launcher_core::selfupdate_handoff {

StartedHandoffClock::StartedHandoffClock(platform::Clock& clock, const ClockReadings& start)
    : clock_(clock), start_(start) {}

StartedHandoffClock::StartedHandoffClock(platform::Clock& clock)
    : StartedHandoffClock(clock, ClockReadings{clock.now_steady(), clock.unix_seconds()}) {}

std::uint64_t StartedHandoffClock::unix_seconds() const {
  // A start before 1970 counts as 0.
  const std::uint64_t start = start_.unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(start_.unix_seconds);
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(monotonic_now()).count());
  // Saturates: a start near the top of the range gives the maximum instead of wrapping around.
  if (elapsed > std::numeric_limits<std::uint64_t>::max() - start) return std::numeric_limits<std::uint64_t>::max();
  return start + elapsed;
}

std::chrono::nanoseconds StartedHandoffClock::monotonic_now() const {
  const auto elapsed = clock_.now_steady() - start_.monotonic;
  // A steady reading earlier than the start, which a start handed in can produce, is clamped to
  // zero.
  return elapsed < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                                    : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

void StartedHandoffClock::sleep(std::chrono::nanoseconds duration) { clock_.sleep_for(duration); }

}  // namespace launcher_core::selfupdate_handoff
