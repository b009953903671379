#include "selfupdate/owner_recovery.hpp"

#include "selfupdate/self_update_recovery.hpp"

namespace launcher_core::selfupdate {

StoreResult<RecoveryOutcome> owner_recovery_pass(const RecoverySystem& system, const SelfUpdateLayout& layout,
                                                 const ClockReadings& start, const HandoffPolicy& policy,
                                                 const owner::OwnerLock& lock) {
  OwnerProcessOps processes({system.fs, system.clock, system.probe, system.environment});
  StartedHandoffClock clock(system.clock, start);
  InertControl control;
  const RecoveryContext context{policy, layout, system.os, system.arch};
  return self_update_recover(context, {system.fs, processes, clock, control}, lock, LockRelease::keep);
}

void attach_startup_recovery(SelfUpdateServices& table, const RecoverySystem& system) {
  table.self_update_recover = [system](const SelfUpdateLayout& layout, const ClockReadings& readings,
                                       const HandoffPolicy& policy,
                                       const owner::OwnerLock& lock) -> StoreResult<RecoveryOutcome> {
    return owner_recovery_pass(system, layout, readings, policy, lock);
  };
  table.journal_read = [fs = &system.fs](const SelfUpdateLayout& layout,
                                         std::int64_t now) -> StoreResult<std::optional<SelfUpdateJournal>> {
    return selfupdate::journal_read(*fs, layout, now < 0 ? 0 : static_cast<std::uint64_t>(now));
  };
}

}  // namespace launcher_core::selfupdate
