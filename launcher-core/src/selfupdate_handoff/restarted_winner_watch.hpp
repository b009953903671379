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

// How the wait for a restarted winner ended.
struct WinnerWatchEnd {
  enum class Kind : std::uint8_t {
    // Finalized, it answered as the owner without a break for the proving
    // time: `target_version` is the committed one.
    proven,
    // Its process ended: `finalized` says whether the journal held its
    // commit finalized then, `exit_code` how it ended (none: not known).
    ended,
    // The journal names another operation: the winner began a hand-off of
    // its own.
    another_operation,
    // The journal stopped binding it otherwise (gone, unreadable, another
    // state, child or nonce), or the deadline passed with it running.
    unsettled,
    // A stop was requested (HandoffControl::stop_requested).
    stopped,
  };
  Kind kind = Kind::unsettled;
  std::string target_version;
  bool finalized = false;
  std::optional<int> exit_code;
};

// Waits, looking every `poll` until `deadline` (on the parts' monotonic
// clock), for the restarted winner to finalize its commit and then answer
// as the owner without a break for `proven` (a failed look starts the
// count again), and says how the wait ended. It never fails, writes
// nothing and signals nothing.
[[nodiscard]] WinnerWatchEnd await_finalized_commit(const selfupdate_records::SelfUpdateLayout& layout,
                                                    const HandoffParts& parts, std::chrono::nanoseconds poll,
                                                    std::chrono::nanoseconds proven, const RestartedWinner& winner,
                                                    std::chrono::nanoseconds deadline);

// Takes the owner lock of `data_root` within `window`: a quarter second of
// attempts (acquire_owner_lock_retry), `pause` apart, until the lock is
// taken, an attempt fails for another reason than contention, or the
// window has passed or a stop was requested (the last `LockError`).
[[nodiscard]] protocol::SelfUpdateResult<owner_state::OwnerLock> reacquire_owner_lock_within(
    const HandoffParts& parts, const std::string& data_root, std::chrono::nanoseconds window,
    std::chrono::nanoseconds pause = std::chrono::milliseconds{50});

}  // namespace launcher_core::selfupdate_handoff
