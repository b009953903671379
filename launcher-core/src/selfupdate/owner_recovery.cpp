#include "selfupdate/owner_recovery.hpp"

#include "selfupdate/self_update_recovery.hpp"

namespace launcher_core::selfupdate {

void attach_startup_recovery(SelfUpdateServices& table, const RecoverySystem& system) {
  table.self_update_recover = [system](const SelfUpdateLayout& layout, const ClockReadings& readings,
                                       const HandoffPolicy& policy,
                                       const owner::OwnerLock& lock) -> StoreResult<RecoveryOutcome> {
    OwnerProcessOps processes(system.probe);
    StartedHandoffClock clock(system.clock, readings);
    InertControl control;
    const RecoveryContext context{policy, layout, system.os, system.arch};
    return self_update_recover(context, {system.fs, processes, clock, control}, lock, LockRelease::keep);
  };
  table.journal_read = [fs = &system.fs](const SelfUpdateLayout& layout,
                                         std::int64_t now) -> StoreResult<std::optional<SelfUpdateJournal>> {
    return selfupdate::journal_read(*fs, layout, now < 0 ? 0 : static_cast<std::uint64_t>(now));
  };
}

}  // namespace launcher_core::selfupdate
