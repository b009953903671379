#pragma once
#include <functional>
#include <vector>

#include "catalog/platform_words.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"
#include "selfupdate/record_store.hpp"
#include "selfupdate/recovery_outcome.hpp"
#include "selfupdate/self_update_services.hpp"

// The owner admission's share of the self-update table: the start-up
// recovery and the journal reader, over the services the composition root
// names.
namespace launcher_core::selfupdate {

struct RecoverySystem {
  platform::FileSystem& fs;
  platform::Clock& clock;
  const platform::ProcessProbe& probe;
  // The running build's platform, which every generation is verified for.
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  // What the children a recovery starts inherit.
  std::function<std::vector<platform::EnvironmentVariable>()> environment;
};

// One recovery pass of the owner (`self_update_recover`): the process
// table over the probe, a clock started at `start`, the inert control; the
// lock kept. The admission's pass and the apply command's pass over an
// unsettled journal are both this one.
[[nodiscard]] StoreResult<RecoveryOutcome> owner_recovery_pass(const RecoverySystem& system,
                                                               const SelfUpdateLayout& layout,
                                                               const ClockReadings& start, const HandoffPolicy& policy,
                                                               const owner::OwnerLock& lock);

// Sets the table's `self_update_recover`: the start-up recovery with the
// owner's tables (the process table over the probe in the terminate mode, a
// clock started at the admission's readings, the inert control), the lock kept; and its
// `journal_read`: the store's reader. The services must outlive the table.
void attach_startup_recovery(SelfUpdateServices& table, const RecoverySystem& system);

}  // namespace launcher_core::selfupdate
