#pragma once
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace launcher_core::selfupdate_handoff {

// The recovery of a "probing" journal: its parent died before the probe
// child's ping was settled, so nothing was committed and the operation is
// rolled back; but a live probe child is never stopped on a guess. Without
// a complete bound child: "probing journal without a bound child". With
// one, it is stopped only with the authority and the proof
// (revoke_bound_replacement, "handoff" gate): "probe child unreachable
// after parent loss"; otherwise, and so with every control of this
// program, "probe child unproven after parent loss; no signal sent". Then
// the retained source is verified (`ServeSource`). Errors of the gate and
// the rollback are returned; a gate that fails leaves the journal as it
// was.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> recover_probing_journal(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal);

}  // namespace launcher_core::selfupdate_handoff
