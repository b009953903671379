#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/platform_words.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/services.hpp"
#include "selfupdate_handoff/owner_handoff_arbitration.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/record_store.hpp"

// The owner's share of the self-update table (self_update_operations.hpp):
// the start-up recovery, the journal reader and the pre-election's
// arbitration, over the services the composition root names, each run with
// the owner's parts: the process table over the services in the terminate
// mode (its children inherit their environment), a clock started at the
// caller's readings, and the inert control (the observer's, for the
// arbitration).
namespace launcher_core::selfupdate_handoff {

// What an owner's pass runs for besides the services.
struct OwnerRecoverySettings {
  // The running build's platform, which every generation is verified for.
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  // A dev-mode owner's percentage of every window (handoff_dev_windows),
  // applied to the policy a pass is given and to the recovery's own
  // windows; none runs them at their values.
  std::optional<unsigned> dev_windows_percent;
  // A dev owner's: a committed generation it restarts serves in dev mode.
  bool restart_in_dev_mode = false;
};

// One recovery pass of the owner (`self_update_recover`), the lock kept
// (but a supervised restart's, which gives it up; see
// SelfUpdateOperations::self_update_recover). The admission's pass and the
// apply command's pass over an unsettled journal are both this one. Once
// `stop` says so (none: never), a watch of a restarted generation ends
// (`Cancelled`), writing and signalling nothing more.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> owner_recovery_pass(
    const platform::Services& services, const OwnerRecoverySettings& settings,
    const selfupdate_records::SelfUpdateLayout& layout, const ClockReadings& start, const HandoffPolicy& policy,
    owner_state::OwnerLock& lock, std::function<bool()> stop = {});

// The pre-election observer's arbitration: the control knows the epoch of
// the discovery record read when the observer started (`epoch`).
[[nodiscard]] protocol::SelfUpdateResult<HandoffVerdict> pre_election_arbitrate(
    const platform::Services& services, const OwnerRecoverySettings& settings,
    const selfupdate_records::SelfUpdateLayout& layout, const ClockReadings& start, const HandoffPolicy& policy,
    std::optional<std::string> epoch);

}  // namespace launcher_core::selfupdate_handoff
