#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owner_state/owner_lock.hpp"
#include "selfupdate/record_store.hpp"
#include "selfupdate/record_validation.hpp"
#include "selfupdate/recovery_outcome.hpp"
#include "selfupdate/recovery_tables.hpp"
#include "selfupdate/self_update_records.hpp"

// A committed journal ("activation_complete") whose commit is not settled:
// the winner that committed it may have crashed, may be a stranger at its
// pid, may still be proving itself, or it finalized while the pointer does
// not name its generation. The supervision keeps a live winner, gives an
// unproven one its window, ends an unfinalized one after the window
// ("crash-loop recovery"), and restarts the committed generation when no
// winner is bound, watching the restarted one before this process steps
// aside or takes the data root back. A bound winner never rolls itself
// back: only another process, holding the owner lock, ever runs this.
namespace launcher_core::selfupdate {

// The supervision of an unsettled committed journal, under `lock`:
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
//   is required"), bound in the journal with a fresh nonce, and the lock
//   given up so that it can take it; then `post_commit_loop` when the
//   policy supervises inline, else `WinnerHolds` with its pid. A restarted
//   child whose identity cannot be read is killed: `Stranded` "restart
//   child uninspectable after spawn; no signal sent".
// Every rollback is followed by the retained source's verification
// (`ServeSource`). Errors of the records, the gate, the spawn and the lock
// release are returned.
[[nodiscard]] StoreResult<RecoveryOutcome> post_commit_supervise(const RecoveryContext& context,
                                                                 const RecoveryTables& tables,
                                                                 const SelfUpdateJournal& journal,
                                                                 owner::OwnerLock& lock);

// The restarted winner this process watches.
struct RestartedWinner {
  std::string operation_id;
  std::string nonce;
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  std::string target_build_identity;
};

// Waits, looking every `poll` until `deadline` (on the tables' monotonic
// clock), for the restarted winner to finalize its commit and then answer
// as the owner without a break for `proven` (a failed look starts the
// count again): the committed `target_version`. None once the winner has
// ended, the journal stops binding it before it finalized (another
// operation, state, child or nonce; gone or unreadable), or the deadline
// passes. It never fails.
[[nodiscard]] std::optional<std::string> await_finalized_commit(
    const SelfUpdateLayout& layout, const RecoveryTables& tables, std::chrono::nanoseconds poll,
    std::chrono::nanoseconds proven, const RestartedWinner& winner, std::chrono::nanoseconds deadline);

// The supervision of a restarted winner: for `post_commit_window` it
// waits for the finalized commit (`RelaunchTarget` with its version); then
// the arbitration decides: a holder it yields to makes the winner the
// owner (`WinnerHolds` with its pid); otherwise the owner lock is taken
// back within `release_window`. A winner the journal still binds that has
// ended is a restarted generation that could not serve: its commit is
// rolled back ("restarted generation could not serve; crash-loop
// recovery") and the source verified (`ServeSource`). Anything else is
// recovered again, with a further restart supervised in the same call,
// where a window still open or a stranded update also leave the winner
// holding. When that recovery
// lets this process serve, the lock taken back replaces `lock`; otherwise
// it is given up. Errors of the arbitration, the lock and the recovery
// are returned.
[[nodiscard]] StoreResult<RecoveryOutcome> post_commit_loop(const RecoveryContext& context,
                                                            const RecoveryTables& tables,
                                                            const SelfUpdateJournal& journal, std::uint32_t child_pid,
                                                            owner::OwnerLock& lock);

// Takes the owner lock of `data_root` within `window`: a quarter second of
// attempts (acquire_owner_lock_retry), `pause` apart, until the lock is
// taken, an attempt fails for another reason than contention, or the
// window has passed (the last `LockError`).
[[nodiscard]] StoreResult<owner::OwnerLock> reacquire_owner_lock_within(
    const RecoveryTables& tables, const std::string& data_root, std::chrono::nanoseconds window,
    std::chrono::nanoseconds pause = std::chrono::milliseconds{50});

}  // namespace launcher_core::selfupdate
