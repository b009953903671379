/*
 * Schedules each channel's checks. checker_backoff_snapshot doubles the previous backoff window
 * after a failure, and channel_check_due decides from a stored snapshot whether a channel is
 * fetched now. Every time sum saturates at the uint64 maximum instead of wrapping.
 */
#include "checker/checker_backoff.hpp"

#include <algorithm>
#include <limits>

namespace launcher_core::checker {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

std::uint64_t poll_interval_secs(std::uint32_t poll_minutes) {
  // The value is widened before multiplying, so 0 minutes gives 60 seconds and 30 minutes gives
  // 1800.
  return std::uint64_t{std::max<std::uint32_t>(poll_minutes, 1)} * 60;
}

}  // namespace

std::string default_rollout_verdict() { return "up_to_date"; }

ChannelSnapshot checker_backoff_snapshot(const ChannelSnapshot& previous, std::uint32_t poll_minutes,
                                         std::uint64_t now) {
  ChannelSnapshot next;
  next.installed_digest = previous.installed_digest;
  next.candidate_digest = previous.candidate_digest;
  next.candidate_release_sequence = previous.candidate_release_sequence;
  next.last_successful_check = previous.last_successful_check;
  next.rollout_verdict = previous.candidate_digest ? previous.rollout_verdict : "check_failed";
  const std::uint64_t window =
      previous.backoff_until > previous.last_attempt ? previous.backoff_until - previous.last_attempt : 0;
  const std::uint64_t doubled = saturating_add(window, window);
  const std::uint64_t delay = std::min(std::max(poll_interval_secs(poll_minutes), doubled), kMaxBackoffSecs);
  next.last_attempt = now;
  next.backoff_until = saturating_add(now, delay);
  return next;
}

bool channel_check_due(const ChannelSnapshot& snapshot, std::uint32_t poll_minutes, std::uint64_t now) {
  // A last attempt in the future means the clock went backwards.
  if (snapshot.last_attempt > now) return true;
  if (snapshot.backoff_until > saturating_add(now, kMaxBackoffSecs)) return true;
  if (now < snapshot.backoff_until) return false;
  // A last_attempt of 0 means never attempted, which is due at once.
  return snapshot.last_attempt == 0 || now - snapshot.last_attempt >= poll_interval_secs(poll_minutes);
}

}  // namespace launcher_core::checker
