/*
 * Builds the owner's parts for two self-update entry points and hands them to the shared recovery
 * and arbitration code. Both build the process table over the services and a clock started at the
 * caller's readings. The recovery pass adds an inert control that consults `stop`, and the
 * arbitration an observer control that holds the epoch. When a dev-windows percentage is set it
 * scales the hand-off policy, and for recovery it also scales the recovery's own windows.
 */
#include "selfupdate_handoff/owner_recovery.hpp"

#include <utility>

#include "selfupdate_handoff/handoff_dev_windows.hpp"
#include "selfupdate_handoff/self_update_recovery.hpp"

namespace launcher_core::selfupdate_handoff {

namespace {

// With no percentage the policy is returned as given; with one, scaled_policy derives every window
// from that percentage.
HandoffPolicy policy_of(const OwnerRecoverySettings& settings, const HandoffPolicy& policy) {
  return settings.dev_windows_percent ? scaled_policy(policy, *settings.dev_windows_percent) : policy;
}

}  // namespace

protocol::SelfUpdateResult<RecoveryOutcome> owner_recovery_pass(const platform::Services& services,
                                                                const OwnerRecoverySettings& settings,
                                                                const selfupdate_records::SelfUpdateLayout& layout,
                                                                const ClockReadings& start, const HandoffPolicy& policy,
                                                                owner_state::OwnerLock& lock,
                                                                std::function<bool()> stop) {
  OwnerProcessOps processes(services);
  StartedHandoffClock clock(services.clock, start);
  InertControl control(std::move(stop));
  RecoveryContext context{policy_of(settings, policy), layout, settings.os, settings.arch};
  // The recovery windows live in the context, not in the policy, so they are scaled separately
  // after the context is built.
  if (settings.dev_windows_percent) {
    context.windows = scaled_recovery_windows(context.windows, *settings.dev_windows_percent);
  }
  context.restart_in_dev_mode = settings.restart_in_dev_mode;
  const HandoffParts parts{services, processes, clock, control};
  // LockRelease::keep leaves the owner's lock with the caller once the pass returns.
  return self_update_recover(context, parts, lock, LockRelease::keep);
}

protocol::SelfUpdateResult<HandoffVerdict> pre_election_arbitrate(const platform::Services& services,
                                                                  const OwnerRecoverySettings& settings,
                                                                  const selfupdate_records::SelfUpdateLayout& layout,
                                                                  const ClockReadings& start,
                                                                  const HandoffPolicy& policy,
                                                                  std::optional<std::string> epoch) {
  OwnerProcessOps processes(services);
  StartedHandoffClock clock(services.clock, start);
  // The observer control carries the epoch read when the observer started; no owner lock takes
  // part in the arbitration.
  ObserverControl control(std::move(epoch));
  const HandoffParts parts{services, processes, clock, control};
  return owner_handoff_arbitrate(layout, policy_of(settings, policy), parts);
}

}  // namespace launcher_core::selfupdate_handoff
