#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "selfupdate_records/commit_gate_store.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// Deciding who holds a commit gate. Several processes may try to settle one
// operation at once (the parent of a hand-off, an owner candidate, a
// restarted owner's recovery, the supervision of a winner); each claims the
// operation's gate of a kind, and the claim that lands first wins. Every
// read-decide-write on one gate runs under the gate's replace lock, a
// whole-file lock on "<gate>.lock" that serialises contenders across
// processes; the hard link of the publication settles the rest.
namespace launcher_core::selfupdate_records {

// How long a contender waits for another's read-decide-write on the same
// gate (a few reads and one synced link), and how often it looks.
inline constexpr std::chrono::nanoseconds kGateLockWindow = std::chrono::seconds{15};
inline constexpr std::chrono::nanoseconds kGateLockPoll = std::chrono::milliseconds{5};

struct GateLockWait {
  std::chrono::nanoseconds window = kGateLockWindow;
  std::chrono::nanoseconds poll = kGateLockPoll;
};

// Takes the gate's replace lock, creating the root and the lock file as
// needed; the lock lasts as long as the handle. A lock held elsewhere is
// tried again every `poll` until `window` has passed on the clock, and then
// refused: "gate replace lock acquire failed at {}: timed out". Other
// failures: "gate lock dir create failed at {}: {}", "gate replace lock
// open failed at {}: {}", "gate replace lock acquire failed at {}: {}".
[[nodiscard]] SelfUpdateResult<std::unique_ptr<platform::FileLock>> gate_replace_lock(
    const platform::Services& services, const SelfUpdateLayout& layout, std::string_view operation_id, GateKind kind,
    const GateLockWait& wait = {});

// Claims the operation's gate of `kind` for `claim` (made by
// `commit_gate_new`; stamped here with this process as claimant). True when
// this claim holds the gate afterwards, false when another does. Under the
// replace lock: a claim is current when the journal names the operation
// with the claim's nonce, and only a current claim ever writes. No gate:
// published. An unreadable or invalid gate, or one of another nonce:
// replaced. A gate of the same nonce stays with its claimant while that
// process runs; once it is provably gone, the gate passes to a claim whose
// child the journal still binds. An invalid claim, a journal that cannot be
// read and "commit gate re-read failed at {}: {}" are errors.
[[nodiscard]] SelfUpdateResult<bool> commit_gate_arbitrate(const platform::Services& services,
                                                           const SelfUpdateLayout& layout,
                                                           std::string_view operation_id, GateKind kind,
                                                           const CommitGate& claim, const GateLockWait& wait = {});

// The claim of the operation's "finalize" gate for the winner `child`:
// `commit_gate_arbitrate` of a "finalize" gate about that child. True when
// this process holds the gate afterwards; the winner claims it to finalize,
// anyone else to end an unfinalized winner, and the gate then stands for
// that decision.
[[nodiscard]] SelfUpdateResult<bool> finalize_gate_claim(const platform::Services& services,
                                                         const SelfUpdateLayout& layout, std::string_view operation_id,
                                                         const BoundChild& child, const GateLockWait& wait = {});

// The journal's nonce when the journal (read now) still names the
// operation; none when there is no journal, it names another operation or
// it carries no nonce; or the read's error.
[[nodiscard]] SelfUpdateResult<std::optional<std::string>> journal_nonce_for_operation(
    const platform::Services& services, const SelfUpdateLayout& layout, std::string_view operation_id);

// True when the journal (read now) names the operation and binds exactly
// the child of the gate: its pid, start time, boot identity and nonce.
[[nodiscard]] SelfUpdateResult<bool> journal_binds_claimant(const platform::Services& services,
                                                            const SelfUpdateLayout& layout,
                                                            std::string_view operation_id, const CommitGate& gate);

// True when the journal (read now) names the operation in
// "activation_complete" and still binds exactly that child: the winner has
// committed but not yet finalized.
[[nodiscard]] SelfUpdateResult<bool> journal_still_unfinalized(const platform::Services& services,
                                                               const SelfUpdateLayout& layout,
                                                               std::string_view operation_id, const BoundChild& child);

}  // namespace launcher_core::selfupdate_records
