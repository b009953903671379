/*
 * Reads a dev-only percentage from the environment and applies it to the hand-off and recovery
 * windows, keeping every scaled duration above a floor.
 */
#include "selfupdate_handoff/handoff_dev_windows.hpp"

#include <algorithm>
#include <string>

namespace launcher_core::selfupdate_handoff {

std::optional<unsigned> dev_handoff_windows_percent(const platform::EnvironmentLookup& env, bool dev_mode) {
  // Having no lookup function also means no percentage.
  if (!dev_mode || !env) return std::nullopt;
  const std::optional<std::string> text = env(kDevHandoffWindowsVariable);
  // Allowing at most three digits keeps `stoul` in range. For example, "050" gives 50, while "0"
  // and "101" are rejected below.
  if (!text || text->empty() || text->size() > 3) return std::nullopt;
  if (!std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const unsigned percent = static_cast<unsigned>(std::stoul(*text));
  if (percent < 1 || percent > 100) return std::nullopt;
  return percent;
}

std::chrono::nanoseconds scaled_window(std::chrono::nanoseconds window, unsigned percent) {
  // Multiplies before dividing to keep precision. For example, 100 ms at 1 percent is 1 ms, while
  // 50 ms at 1 percent would be 500 µs and is raised to the 1 ms floor.
  return std::max<std::chrono::nanoseconds>(window * percent / 100, std::chrono::milliseconds{1});
}

HandoffPolicy scaled_policy(HandoffPolicy policy, unsigned percent) {
  // The poll interval is scaled too, so pauses shrink together with the windows.
  for (std::chrono::nanoseconds* window :
       {&policy.probe_window, &policy.release_window, &policy.activation_window, &policy.poll_interval,
        &policy.handoff_supervision_window, &policy.post_commit_window}) {
    *window = scaled_window(*window, percent);
  }
  return policy;
}

RecoveryWindows scaled_recovery_windows(RecoveryWindows windows, unsigned percent) {
  for (std::chrono::seconds* window : {&windows.handoff_pending, &windows.stabilizing, &windows.post_commit}) {
    *window = std::max(std::chrono::duration_cast<std::chrono::seconds>(scaled_window(*window, percent)),
                       std::chrono::seconds{1});
  }
  // `winner_proven` is not held to whole seconds, only to the 1 ms floor of `scaled_window`.
  windows.winner_proven = scaled_window(windows.winner_proven, percent);
  return windows;
}

}  // namespace launcher_core::selfupdate_handoff
