#pragma once
#include <cstdint>
#include <variant>

#include "owner_state/authority_state.hpp"
#include "owner_state/owner_lock.hpp"
#include "owner_state/owner_state.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/self_update_records.hpp"
#include "selfupdate_staging/self_update_check_command.hpp"

// The owner's `apply_self_update` from its request to its answer: the
// apply's steps up to a staged generation, each refusal and recovery on
// the way, and then the hand-off, whose outcome becomes the answer. The
// run it takes, and the check it runs first, are
// self_update_check_command.hpp's.
namespace launcher_core::selfupdate_staging {

// The apply's fence: the owner's authority fenced once the answer of
// `apply_self_update` has been written (`AuthorityState::fence_after_reply`),
// so that an answer that ends this owner reaches its client first.
void fence_after_apply_reply(owner_state::AuthorityState& authority);

// Who restarts a finalized commit whose generation does not run: the
// recovery, supervising it; or the owner road started again in this
// process once this owner has stopped, as a fresh start would.
enum class FinalizedRestart : std::uint8_t { recovery, next_owner_start };

// A recovery pass over an unsettled journal (`owner_recovery_pass`), the
// slot's mutex held throughout; an empty slot is `LockError` "handoff
// control holds no lock".
[[nodiscard]] protocol::SelfUpdateResult<selfupdate_handoff::RecoveryOutcome> recover_unsettled_journal(
    const SelfUpdateCommandRun& run, owner_state::OwnerLockSlot& slot);

// How far an apply got short of the hand-off: an answer, or a generation
// staged with its journal and supervision export written, from which the
// hand-off starts.
struct ApplyStaged {
  selfupdate_records::SelfUpdateJournal journal;
  // The release staged: its sequence is the channel's floor once the
  // hand-off commits.
  std::uint64_t release_sequence = 0;
};
using ApplyProgress = std::variant<protocol::ApplySelfUpdateResponse, ApplyStaged>;

// `apply_self_update` on a data root, up to the staged generation, in this
// order: a fixture outside dev mode refused; no pointer, "skipped-dev-run";
// `self_update_preflight_writable`; the operation id (the request's, else
// `self_update_operation_id`); a journal that is not settled recovered
// first (`recover_unsettled_journal`): a generation to serve goes on, a
// winner holding the binding or a target that serves fences the owner
// (`fence_after_apply_reply`) and answers "applying" with a restart, a blocked
// recovery is `Conflict` with its text, no generation "skipped-dev-run".
// A finalized commit whose generation does not run is restarted only
// under supervision, which a serving owner cannot give while it serves:
// with `FinalizedRestart::next_owner_start` the apply leaves it to the next
// start of the owner, made at once (the authority fenced after the reply,
// the owner road to start again), and answers "applying" with a restart;
// with `recovery` the recovery restarts it. Then:
// the fixture's trust and source settled for "apply_self_update"; the check
// (its failure returned); no update available, "up-to-date";
// `self_update_apply` with the request's overlay directory (else the
// fixture's); the operation's release-floor note (the staged release's
// sequence, for the winner to raise the floor with); the supervision
// export of `state`'s running clients.
// Past the recovery, a failure writes no journal and leaves the pointer as
// it is.
[[nodiscard]] protocol::SelfUpdateResult<ApplyProgress> apply_self_update_to_staged(
    const SelfUpdateCommandRun& run, const protocol::ApplySelfUpdateRequest& request, owner_state::OwnerLockSlot& slot,
    owner_state::AuthorityState& authority, owner_state::SharedOwnerState* state,
    FinalizedRestart restart = FinalizedRestart::recovery);

// The apply from its staged generation on: the hand-off runs on `parts`
// (the owner's: its services, its process table, the clock the hand-off
// started, and its live control, which takes the operation's health pings
// while it lives) with the
// slot's mutex held (an empty slot is `LockError` "handoff control holds no
// lock") and its outcome becomes the answer. Committed: the channel's
// release floor raised to the staged release's sequence, `fence_after_apply_reply`,
// "applying" with a restart. Rolled back: "rolled-back", with a restart
// (and `fence_after_apply_reply`) only when admissions were fenced already.
// Stranded: `fence_after_apply_reply`, `Conflict` "self-update stranded: {}". A
// rollback left to the apply: the slot's lock dropped and the owner lock
// taken again within `timeouts.relock` (`fence_after_apply_reply` and `Conflict`
// "post-handoff rollback blocked: lock held after {}" with the hand-off's
// reason when it cannot be), the journal rolled back under it with the
// inert control, `fence_after_apply_reply`, "rolled-back" with a restart, or
// `Conflict` "post-handoff rollback failed; lock state uncertain". The
// hand-off's own errors are returned as they are, with `fence_after_apply_reply`
// when admissions were fenced before (the owner never serves again then).
[[nodiscard]] protocol::SelfUpdateResult<protocol::ApplySelfUpdateResponse> apply_staged_handoff(
    const SelfUpdateCommandRun& run, const ApplyStaged& staged, const selfupdate_handoff::HandoffParts& parts,
    owner_state::OwnerLockSlot& slot, owner_state::AuthorityState& authority);

}  // namespace launcher_core::selfupdate_staging
