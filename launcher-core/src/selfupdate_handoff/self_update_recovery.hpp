#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/record_store.hpp"

// Before an owner serves, and before a new self-update is applied, what an
// earlier self-update left in the data root is settled: the journal is read
// and, by its state, a verified generation is chosen, an unfinished or
// failed operation is rolled back, a hand-off's winner is given its window
// or watched, or the caller is told that installer repair is required. The
// recovery writes only what a rollback or a restart writes; the only
// launcher it starts is a committed generation it restarts.
namespace launcher_core::selfupdate_handoff {

// Whether the owner lock is given up before an outcome is answered (an
// error leaves it held either way).
enum class LockRelease : std::uint8_t { keep, release };

// The recovery, by what the data root holds:
// - a journal that cannot be read (its evidence copy
//   "self-update-journal.json.corrupt.<Unix seconds>" kept by the reader):
//   rebuilt from the recovery metadata when that and the pointer's last
//   known good agree on a source generation that verifies, and rolled back
//   ("corrupt journal; rollback from recovery metadata"); `ServeSource`.
//   Otherwise `RepairRequired`, nothing written;
// - no journal, or one in "idle": the pointer's active generation verified
//   (`verify_active_generation`); no pointer is "no installed generation
//   pointer; installer repair is required";
// - "staged" and "rollback_pending": rolled back ("staged operation never
//   reached probe", "resume interrupted rollback"), then the source
//   generation verified (`verify_retained_source`); "rolled_back": the
//   gates and export a stopped rollback left removed (a failure is not
//   reported), then the verification;
// - "probing": the parent is gone; rolled back (recover_probing_journal);
// - "handoff_pending", "stabilizing": the child's window, then a rollback
//   (recover_handoff_window);
// - "activation_complete": the post-commit supervision
//   (post_commit_supervise), which restarts the committed generation of a
//   finalized commit;
// - any of the last three, or "probing", binding this very process (an
//   owner asked to apply again before it finalized its own activation):
//   `WindowOpen` "self-update '{}' binds this owner; a bound winner never
//   rolls itself back", nothing written or signalled.
// Errors of the reads (but the journal's) and of the writes are returned as
// they are. With `release`, the owner lock is released before an outcome
// is answered; its failure is answered instead ("owner lock release failed:
// {}"). `lock` is the caller's: a supervised restart gives it up, and a
// supervision that takes the data root back and lets this process serve
// leaves the lock it then holds in its place.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> self_update_recover(const RecoveryContext& context,
                                                                              const HandoffParts& parts,
                                                                              owner_state::OwnerLock& lock,
                                                                              LockRelease release);

// The post-commit supervision, which the recovery runs for a committed
// journal ("activation_complete"), and which runs the recovery again once
// it takes the data root back from a winner it restarted. The winner that
// committed may have crashed, may be a stranger at its pid, may still be
// proving itself, or it finalized and has stopped serving since (this
// process holds the owner lock). The supervision keeps a live winner, gives
// an unproven one its window, ends an unfinalized one after the window
// ("crash-loop recovery"), and restarts the committed generation when no
// winner is bound, watching the restarted one before this process steps
// aside or takes the data root back. A bound winner never rolls itself
// back: only another process, holding the owner lock, ever runs this.
// Under `lock`:
// - the bound winner gone: rolled back, "committed winner lost;
//   crash-loop recovery"; another process at its pid: "bound winner
//   identity changed; crash-loop recovery"; one whose identity cannot be
//   read: `Stranded` "bound winner uninspectable; no signal sent";
// - inside the post-commit window from `updated_at`: `WindowOpen`
//   ("committed winner proven live; finalization inside the post-commit
//   supervision window" when the control hands out a settled proof, else
//   "post-commit supervision window still open"); a journal ahead of this
//   clock is watched instead ("unfinalized-commit progress observed;
//   winner contends");
// - after it, the "finalize" gate claimed: won with the winner still
//   unfinalized, rolled back ("post-commit supervision expired;
//   proof-authorized revocation of the unfinalized winner (signal: {})"
//   after stopping a proven winner, else "post-commit supervision expired;
//   unproven winner left unsignaled", nothing signalled); otherwise a
//   finalized journal goes to the restart, and none is `Stranded`
//   "finalize arbitration lost; another finalizer owns the commit";
// - no winner bound: the committed generation restarted (its target
//   verified first: "committed target fails verification; installer repair
//   is required"; a dev owner's told its mode by its environment), bound
//   in the journal with a fresh nonce, and the lock given up so that it can
//   take it; then `post_commit_loop` when the policy supervises inline,
//   else `WinnerHolds` with its pid. A restarted
//   child whose identity cannot be read is killed: `Stranded` "restart
//   child uninspectable after spawn; no signal sent".
// Every rollback is followed by the retained source's verification
// (`ServeSource`). Errors of the records, the gate, the spawn and the lock
// release are returned.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> post_commit_supervise(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal,
    owner_state::OwnerLock& lock);

// The watch of a restarted winner, one turn per winner, as a loop (each
// turn's lock closed before the next): for `post_commit_window` it waits
// for the finalized commit (`RelaunchTarget` with its version once the
// winner has served without a break for the proving time). Then, by how
// that wait ended:
// - the journal names another operation (the winner began a hand-off of
//   its own): `WinnerHolds` with its pid, the lock left to it;
// - a stop requested, or a winner that finalized and then exited cleanly
//   (it was stopped): `Cancelled` with the operation, nothing written or
//   signalled, the journal left for the next start;
// - a winner that finalized and then ended otherwise is a failed restart;
//   otherwise the arbitration decides: a holder it yields to makes the
//   winner the owner (`WinnerHolds` with its pid); else the owner lock is
//   taken back within `release_window` and the data root recovered again:
//   a winner that ended before it finalized is still bound and gone, so
//   its commit is rolled back ("committed winner lost; crash-loop
//   recovery") and the source verified (`ServeSource`); a restart the
//   recovery makes is the next turn's winner, but after three failed
//   restarts the commit is rolled back with the same reason instead; a
//   window still open or a stranded update leave the winner holding.
// When the recovery lets this process serve, the lock taken back replaces
// `lock`; otherwise it is given up. Errors of the arbitration, the lock and
// the recovery are returned.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> post_commit_loop(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal,
    std::uint32_t child_pid, owner_state::OwnerLock& lock);

}  // namespace launcher_core::selfupdate_handoff
