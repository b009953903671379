#pragma once
#include <chrono>
#include <optional>

#include "platform/environment.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"

// A hand-off waits for seconds at every step (the ping, the proof's
// stability, the finalization), which makes it slow to try out. A dev-mode
// process may run every window of a hand-off at a percentage of the owner's
// values: the parent its own, and the probe child, which inherits the
// environment, its own. Production never reads the variable.
namespace launcher_core::selfupdate_handoff {

inline constexpr const char* kDevHandoffWindowsVariable = "TAMSEL_DEV_HANDOFF_WINDOWS_PERCENT";

// In dev mode, the variable's value when it is a whole number from 1 to
// 100 in decimal digits only; none otherwise, and always in production.
[[nodiscard]] std::optional<unsigned> dev_handoff_windows_percent(const platform::EnvironmentLookup& env,
                                                                  bool dev_mode);

// `window` at `percent` of itself; never below one millisecond.
[[nodiscard]] std::chrono::nanoseconds scaled_window(std::chrono::nanoseconds window, unsigned percent);

// Every duration of the policy scaled.
[[nodiscard]] HandoffPolicy scaled_policy(HandoffPolicy policy, unsigned percent);

// The recovery's own windows scaled; those counted in whole seconds never
// below one second.
[[nodiscard]] RecoveryWindows scaled_recovery_windows(RecoveryWindows windows, unsigned percent);

}  // namespace launcher_core::selfupdate_handoff
