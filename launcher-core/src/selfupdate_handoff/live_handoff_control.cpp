/*
 * Runs the hand-off control inside a live owner. The constructor registers a ping channel with the
 * owner's waiters, and the destructor unregisters it before closing it. Ping waits and admission
 * drains poll on the borrowed clock until they get an answer or reach a deadline. Activation
 * proofs are asked for only under the discovery epoch current at that moment. A proof is handed
 * out only after a stability time counted from the first matching answer.
 */
#include "selfupdate_handoff/live_handoff_control.hpp"

#include <utility>

#include "discovery/discovery_record.hpp"
#include "selfupdate_handoff/activation_probes.hpp"
#include "selfupdate_records/journal_predicates.hpp"

namespace launcher_core::selfupdate_handoff {

LiveHandoffControl::LiveHandoffControl(LiveOwnerParts owner, std::string operation_id, HandoffClock& clock,
                                       LiveControlTimings timings)
    : owner_(std::move(owner)), operation_id_(std::move(operation_id)), clock_(clock), timings_(timings) {
  // `pings_` already holds its channel here, because its default member initializer runs before
  // the body.
  owner_.pings.add(operation_id_, pings_);
}

LiveHandoffControl::~LiveHandoffControl() {
  // The owner stops delivering here before the channel closes.
  owner_.pings.remove(operation_id_);
  pings_->close();
}

std::optional<protocol::HealthPing> LiveHandoffControl::wait_health_ping(const protocol::HealthPing&,
                                                                         std::chrono::nanoseconds longest) {
  const auto deadline = clock_.monotonic_now() + longest;
  for (;;) {
    if (auto ping = pings_->try_receive()) return ping;
    // Pings queued before the close are still handed out, because `try_receive` runs first. A
    // `longest` of zero still takes one look.
    if (pings_->closed() || clock_.monotonic_now() >= deadline) return std::nullopt;
    clock_.sleep(timings_.ping_poll);
  }
}

std::optional<protocol::ActivationProof> LiveHandoffControl::query_activation(
    const selfupdate_records::ExpectedActivation& expected) {
  const auto epoch = discovery_epoch();
  // When there is no record or the epoch differs, nothing is sent to the new owner.
  if (!epoch || expected.owner_epoch != epoch) return std::nullopt;
  auto proof = fetch_activation_proof(owner_.files, *owner_.data_root, timings_.activation_query);
  if (!proof || !selfupdate_records::activation_proof_matches(expected, *proof) || proof->owner_epoch != *epoch)
    return std::nullopt;
  const auto now = clock_.monotonic_now();
  // `first_match_` is set once and never cleared, even after answers stop matching. Example: first
  // match at 100 s with a 15 s stability gives no proof before 115 s, and only then if its state
  // is "activation_complete".
  if (!first_match_) first_match_ = now;
  if (proof->state != "activation_complete" || now - *first_match_ < timings_.proof_stability) return std::nullopt;
  return proof;
}

std::optional<std::string> LiveHandoffControl::discovery_epoch() {
  if (!owner_.data_root) return std::nullopt;
  return discovery::read_discovery_epoch(owner_.files, *owner_.data_root);
}

void LiveHandoffControl::withdraw_discovery() {
  if (owner_.discovery) owner_.discovery->withdraw();
}

bool LiveHandoffControl::drain_admissions(std::chrono::nanoseconds longest) {
  // Without an authority this fails at once, without fencing.
  if (!owner_.authority) return false;
  owner_.authority->fence_admissions();
  const auto deadline = clock_.monotonic_now() + longest;
  for (;;) {
    // The lease count is read fresh on each poll. The deadline is tested only after a count, so a
    // zero wait still counts once.
    if (owner_.authority->leases() < 2) return true;
    if (clock_.monotonic_now() >= deadline) return false;
    clock_.sleep(timings_.drain_poll);
  }
}

}  // namespace launcher_core::selfupdate_handoff
