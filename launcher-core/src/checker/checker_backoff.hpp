#pragma once
#include <cstdint>
#include <string>

#include "checker/checker_state_records.hpp"

// When a channel is checked again: the backoff after a failed check and
// the rule the periodic check uses to pick due channels.
namespace launcher_core::checker {

// The longest a failed channel waits before its next periodic check.
inline constexpr std::uint64_t kMaxBackoffSecs = 1'814'400;  // 21 days

// The verdict of a channel no check has reached: "up_to_date".
[[nodiscard]] std::string default_rollout_verdict();

// The snapshot after a failed check at `now`: the previous digests,
// candidate, last success and verdict kept ("check_failed" when no
// candidate was ever known), `last_attempt` = now, and `backoff_until` =
// now + the larger of one poll interval (`poll_minutes`, 0 counting as 1)
// and twice the previous window, capped at 21 days; sums saturate.
[[nodiscard]] ChannelSnapshot checker_backoff_snapshot(const ChannelSnapshot& previous, std::uint32_t poll_minutes,
                                                       std::uint64_t now);

// Whether the periodic check fetches a channel with `snapshot` at `now`:
// past its backoff and one poll interval after its last attempt (or never
// attempted). A stored time that cannot be right, a `last_attempt` later
// than now or a `backoff_until` more than 21 days ahead, counts as due: a
// clock that once ran ahead must not freeze the checks until it is
// reached again.
[[nodiscard]] bool channel_check_due(const ChannelSnapshot& snapshot, std::uint32_t poll_minutes, std::uint64_t now);

}  // namespace launcher_core::checker
