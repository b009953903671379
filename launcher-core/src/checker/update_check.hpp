#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "checker/checker_context.hpp"
#include "checker/update_targets.hpp"
#include "protocol/core_error.hpp"
#include "protocol/core_event.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/update_check_contract.hpp"

// The second step of an update check: the fetched documents verified
// against trust, cached, turned into this installation's rollout verdict
// and recorded in the checker state. The caller holds the checker lock
// around it and publishes the events after releasing it.
namespace launcher_core::checker {

struct CheckOutcome {
  // One per target, in target order.
  std::vector<protocol::UpdateSummary> summaries;
  // `UpdateAvailable` events, in target order.
  std::vector<protocol::CoreEvent> events;
};

// The verdict of a candidate whose rollout fraction is `rollout` for a
// machine at `machine_roll`: "paused" at 0, "eligible" when the fraction
// is strictly above the threshold (the roll, halved for early enrollment),
// else "not_enrolled". None when the fraction is not within [0, 1] (NaN
// included): the channel's check fails.
[[nodiscard]] std::optional<protocol::RolloutVerdict> rollout_verdict_of(double rollout, double machine_roll,
                                                                         protocol::RolloutEnrollment enrollment);

// Loads the state (its error ends the check), then per target in order: a
// set cancellation flag ends the check with `Cancelled` {"scheduler-poll"}
// and nothing is saved; a target without documents (not due) keeps its
// snapshot; a failed fetch, install-state read, trusted verification,
// trust store write, manifest cache store or a rollout outside [0, 1]
// gives the channel `checker_backoff_snapshot`; a verified manifest gives
// the new verdict and, for a newly eligible candidate, an `UpdateAvailable`
// event. With the persisted anchor the trust store is loaded per channel,
// written back after each verification and the manifest cached. The state
// is saved at the end only when the file was missing or the state changed;
// a file that appeared meanwhile gives its machine roll to the saved state.
// A check in which every checked channel failed logs a warning per channel.
[[nodiscard]] std::expected<CheckOutcome, protocol::CoreError> update_check_verify(
    const CheckerContext& context, const std::vector<GameChannel>& targets, const CheckerAnchorSource& anchor,
    std::uint64_t now, const ChannelDocuments& documents);

}  // namespace launcher_core::checker
