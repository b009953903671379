/*
 * Health pings go through a mutex-guarded queue that any thread may fill and one waiter drains.
 * Once closed, the queue drops its pending pings and refuses new ones. The live control forwards
 * each step to an owner hook, and a missing hook gives none, false or nothing at all. Its two
 * waits poll the hand-off clock at `ping_poll` or `drain_poll` until a deadline. The stability
 * clock of the activation proof is the one piece of state that persists across calls.
 */
#include "selfupdate/live_handoff_control.hpp"

#include <utility>

#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate {

// The closed check and the push share one lock, so a ping sent while `close` runs is either
// refused or cleared.
bool HealthPingChannel::send(protocol::HealthPing ping) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  pings_.push_back(std::move(ping));
  return true;
}

std::optional<protocol::HealthPing> HealthPingChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (pings_.empty()) return std::nullopt;
  protocol::HealthPing ping = std::move(pings_.front());
  pings_.pop_front();
  return ping;
}

void HealthPingChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Pending pings are dropped too, so `try_receive` finds nothing once the channel is closed.
  pings_.clear();
}

bool HealthPingChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

LiveHandoffControl::LiveHandoffControl(LiveControlHooks hooks, HandoffClock& clock, LiveControlTimings timings)
    : hooks_(std::move(hooks)), clock_(clock), timings_(timings) {}

LiveHandoffControl::~LiveHandoffControl() {
  if (hooks_.released) hooks_.released();
  // The channel closes after `released`, so the owner has stopped delivering before sends start
  // failing.
  if (hooks_.pings) hooks_.pings->close();
}

// A queued ping is taken before the deadline is checked. Example: with `longest` 25 ms and
// `ping_poll` 10 ms, the channel is looked at near 0, 10, 20 and 30 ms, and the look at 30 ms
// returns none.
std::optional<protocol::HealthPing> LiveHandoffControl::wait_health_ping(const protocol::HealthPing&,
                                                                         std::chrono::nanoseconds longest) {
  if (!hooks_.pings) return std::nullopt;
  const auto deadline = clock_.monotonic_now() + longest;
  for (;;) {
    if (auto ping = hooks_.pings->try_receive()) return ping;
    if (hooks_.pings->closed() || clock_.monotonic_now() >= deadline) return std::nullopt;
    clock_.sleep(timings_.ping_poll);
  }
}

std::optional<protocol::ActivationProof> LiveHandoffControl::query_activation(
    const selfupdate_records::ExpectedActivation& expected) {
  const auto epoch = discovery_epoch();
  // A missing epoch, an epoch other than the expected one, or no fetch hook means the owner is
  // never asked.
  if (!epoch || expected.owner_epoch != epoch || !hooks_.fetch_activation) return std::nullopt;
  auto proof = hooks_.fetch_activation();
  if (!proof || !selfupdate_records::activation_proof_matches(expected, *proof) || proof->owner_epoch != *epoch)
    return std::nullopt;
  const auto now = clock_.monotonic_now();
  // Set only once and never cleared, even when later answers fail to match. Example: first match
  // at 2 s with `proof_stability` 15 s, then a complete proof at 10 s gives none, and one at 17 s
  // is returned.
  if (!first_match_) first_match_ = now;
  if (proof->state != "activation_complete" || now - *first_match_ < timings_.proof_stability) return std::nullopt;
  return proof;
}

std::optional<std::string> LiveHandoffControl::discovery_epoch() {
  if (!hooks_.discovery_epoch) return std::nullopt;
  return hooks_.discovery_epoch();
}

void LiveHandoffControl::withdraw_discovery() {
  if (hooks_.withdraw_discovery) hooks_.withdraw_discovery();
}

void LiveHandoffControl::rollback_finished() {
  if (hooks_.rollback_finished) hooks_.rollback_finished();
}

bool LiveHandoffControl::drain_admissions(std::chrono::nanoseconds longest) {
  // Without either hook nothing is fenced and the drain fails at once.
  if (!hooks_.fence_admissions || !hooks_.admitted_count) return false;
  hooks_.fence_admissions();
  const auto deadline = clock_.monotonic_now() + longest;
  for (;;) {
    // With a count of 3 the loop sleeps `drain_poll` and counts again. With 1 it succeeds. The
    // fence stays up even when the deadline returns false.
    if (hooks_.admitted_count() < 2) return true;
    if (clock_.monotonic_now() >= deadline) return false;
    clock_.sleep(timings_.drain_poll);
  }
}

}  // namespace launcher_core::selfupdate
