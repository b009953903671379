#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owner_state/owner_lock.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/record_validation.hpp"
#include "selfupdate_records/self_update_records.hpp"

// The watch of a committed generation that the post-commit supervision
// (self_update_recovery.hpp) started again: whether it finalizes its commit
// and serves, and the owner lock taken back from it.
namespace launcher_core::selfupdate_handoff {

// The restarted winner this process watches.
struct RestartedWinner {
  std::string operation_id;
  std::string nonce;
  std::uint32_t pid = 0;
  ProcessIdentity identity;
  std::string target_build_identity;
};

// Waits, looking every `poll` until `deadline` (on the parts' monotonic
// clock), for the restarted winner to finalize its commit and then answer
// as the owner without a break for `proven` (a failed look starts the
// count again): the committed `target_version`. None once the winner has
// ended, the journal stops binding it before it finalized (another
// operation, state, child or nonce; gone or unreadable), or the deadline
// passes. It never fails.
[[nodiscard]] std::optional<std::string> await_finalized_commit(
    const selfupdate_records::SelfUpdateLayout& layout, const HandoffParts& parts, std::chrono::nanoseconds poll,
    std::chrono::nanoseconds proven, const RestartedWinner& winner, std::chrono::nanoseconds deadline);

// Takes the owner lock of `data_root` within `window`: a quarter second of
// attempts (acquire_owner_lock_retry), `pause` apart, until the lock is
// taken, an attempt fails for another reason than contention, or the
// window has passed (the last `LockError`).
[[nodiscard]] protocol::SelfUpdateResult<owner_state::OwnerLock> reacquire_owner_lock_within(
    const HandoffParts& parts, const std::string& data_root, std::chrono::nanoseconds window,
    std::chrono::nanoseconds pause = std::chrono::milliseconds{50});

}  // namespace launcher_core::selfupdate_handoff
