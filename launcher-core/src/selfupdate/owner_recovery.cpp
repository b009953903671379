/*
 * Builds the owner's tables for a single self-update pass and runs it: a process table over the
 * system's services, a clock started at the given readings, and a control. The recovery pass gets
 * the inert control, keeps the caller's lock and returns the recovery outcome. The pre-election
 * arbitration gets an observer control carrying the given epoch and takes no lock. When
 * `dev_windows_percent` is set, both scale the policy by that percent.
 */
#include "selfupdate/owner_recovery.hpp"

#include "selfupdate/handoff_dev_windows.hpp"
#include "selfupdate/self_update_recovery.hpp"

namespace launcher_core::selfupdate {

namespace {

// A fresh table is built for each pass from the system's file system, clock, probe and environment
// source.
OwnerProcessOps owner_process_table(const RecoverySystem& system) {
  return OwnerProcessOps({system.fs, system.clock, system.probe, system.environment});
}

HandoffPolicy policy_of(const RecoverySystem& system, const HandoffPolicy& policy) {
  // Without a percent the caller's policy is used unchanged.
  return system.dev_windows_percent ? scaled_policy(policy, *system.dev_windows_percent) : policy;
}

}  // namespace

selfupdate_records::StoreResult<RecoveryOutcome> owner_recovery_pass(const RecoverySystem& system,
                                                                     const selfupdate_records::SelfUpdateLayout& layout,
                                                                     const ClockReadings& start,
                                                                     const HandoffPolicy& policy,
                                                                     owner_state::OwnerLock& lock) {
  OwnerProcessOps processes = owner_process_table(system);
  StartedHandoffClock clock(system.clock, start);
  InertControl control;
  RecoveryContext context{policy_of(system, policy), layout, system.os, system.arch};
  // Only the recovery pass scales its recovery windows as well; the arbitration below scales only
  // the policy.
  if (system.dev_windows_percent) {
    context.windows = scaled_recovery_windows(context.windows, *system.dev_windows_percent);
  }
  const RecoveryTables tables{{system.fs, system.clock, system.probe}, processes, clock, control, system.random};
  // `LockRelease::keep` leaves the owner lock held by the caller once the pass returns.
  return self_update_recover(context, tables, lock, LockRelease::keep);
}

selfupdate_records::StoreResult<HandoffVerdict> pre_election_arbitrate(
    const RecoverySystem& system, const selfupdate_records::SelfUpdateLayout& layout, const ClockReadings& start,
    const HandoffPolicy& policy, std::optional<std::string> epoch) {
  OwnerProcessOps processes = owner_process_table(system);
  StartedHandoffClock clock(system.clock, start);
  // The epoch is moved into the observer control, which is what the arbitration reads it from.
  ObserverControl control(std::move(epoch));
  const RecoveryTables tables{{system.fs, system.clock, system.probe}, processes, clock, control, system.random};
  return owner_handoff_arbitrate(layout, policy_of(system, policy), tables);
}

}  // namespace launcher_core::selfupdate
