#pragma once
#include <chrono>

#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace launcher_core::selfupdate_handoff {

// The recovery of a hand-off the child had not committed yet
// ("handoff_pending", "stabilizing"): the child is given `window` from the
// journal's `updated_at`, at most two looks in all.
// - The control hands out a settled activation proof of the child: the
//   journal is read again and must be committed, the pointer's active
//   generation its target, and the target must verify: `ServeTarget`
//   (`Stranded` or `InvalidArgument` "activation proof valid but ...",
//   "committed target generation fails verification; installer repair is
//   required", otherwise).
// - Inside the window, with the child alive: `WindowOpen` "handoff
//   supervision window for '{}' still open" (the operation). A journal
//   whose time lies ahead of this clock is watched instead
//   (watch_journal_progress): progress is `WindowOpen` "handoff progress
//   observed for '{}'; winner contends", none is the second look.
// - The window passed or the child is gone: rolled back, "handoff journal
//   without a bound child", or, after revoke_bound_replacement ("handoff"
//   gate), "handoff supervision window expired; bound replacement
//   unreachable" or "handoff supervision window expired; no termination
//   authority, no signal sent"; then the source verified (`ServeSource`).
// Errors of the reads, the gate and the rollback are returned.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> recover_handoff_window(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal,
    std::chrono::seconds window);

}  // namespace launcher_core::selfupdate_handoff
