#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "selfupdate_handoff/bound_process_stop.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/handoff_process_ops.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// An owner candidate that finds the owner lock held must neither wait
// blindly nor give up at once: during a self-update the holder may be the
// probe child taking over, a child hung half-way, or an unrelated owner.
// The arbitration watches the holder against what the journal says about
// its bound child for at most the hand-off supervision window and answers:
// take the lock, the silent holder was stopped and the lock may be taken,
// or leave the lock to the holder. Whenever the journal binds no live child
// the answer is to take the lock at once, and the caller's ordinary lock
// retry decides.
namespace launcher_core::selfupdate_handoff {

struct HandoffVerdict {
  enum class Kind : std::uint8_t {
    acquire,  // take the owner lock now
    revoked,  // the bound holder was terminated; take the owner lock now
    yield,    // the holder keeps the lock
  };
  Kind kind = Kind::acquire;
  std::string reason;                                                         // yield: why
  std::uint32_t pid = 0;                                                      // revoked: the holder stopped
  CooperativeShutdownOutcome outcome = CooperativeShutdownOutcome::Signaled;  // revoked
  friend bool operator==(const HandoffVerdict&, const HandoffVerdict&) = default;
};

// The yield reasons.
inline constexpr std::string_view kHolderProvesEndpoint =
    "bound holder proves endpoint ownership and serves bound status";
inline constexpr std::string_view kForeignOwnerLive = "foreign owner discovery live under a lock holder";
inline constexpr std::string_view kHolderServesProof = "bound holder serves valid activation proof";
inline constexpr std::string_view kHandoffOwnedByCommitter = "handoff arbitration owned by the committer";
inline constexpr std::string_view kFinalizeOwnedByWinner = "finalize arbitration owned by the winner";
inline constexpr std::string_view kCooperationImpossible = "cooperation impossible; fail closed without signaling";
inline constexpr std::string_view kCooperativeWaitExpired = "cooperative wait expired; holder persists";

// The arbitration, on the caller's thread, each step deciding or going on:
// the lock taken (and released at once) is `acquire`; so is no journal, a
// state other than "probing", "handoff_pending", "stabilizing" and
// "activation_complete", no bound child, or a bound child that is not the
// live process it was bound as. Otherwise the holder is watched every
// `poll_interval` for `handoff_supervision_window`: the lock freed, or the
// journal moving on (another operation or `updated_at`), is `acquire`; the
// discovery record naming the bound child that serves a snapshot with the
// record's epoch and no recovery barrier, or naming another live process,
// or the control handing out a settled activation proof, is `yield`. When
// the window passes, a committed journal's "finalize" gate (or an
// in-flight one's "handoff" gate, claimed "terminate") decides: lost is
// `yield`; won with the journal still binding the same child, the child is
// stopped (`revoked` when signalled; `acquire` when it is gone or its
// nonce no longer matches; the cooperative wait in a cooperative table);
// won without the binding, `acquire`. Errors of the lock (but contention),
// the journal and the gates are returned as they are; a stop requested
// while the holder is watched is `Cancelled` with the operation, before any
// gate is claimed.
[[nodiscard]] protocol::SelfUpdateResult<HandoffVerdict> owner_handoff_arbitrate(
    const selfupdate_records::SelfUpdateLayout& layout, const HandoffPolicy& policy, const HandoffParts& parts);

// One look at the discovery record of the data root against the bound
// child, never longer than `timeout` per step of its exchange.
enum class HolderProbe : std::uint8_t {
  proven,     // the record names the bound child, which serves as its owner
  foreign,    // the record names another live process
  undecided,  // no record, an unreadable one, or nothing proven
};
[[nodiscard]] HolderProbe discovery_holder_probe(platform::FileSystem& fs, const std::string& data_root,
                                                 const HandoffProcessOps& processes, const BoundProcess& bound,
                                                 std::chrono::nanoseconds timeout);

// Asks the bound holder to stop cooperatively and waits for it to go:
// not accepted (every table but a cooperative one) is `yield` "cooperation
// impossible; fail closed without signaling"; gone within `window` is
// `acquire`; still there is `yield` "cooperative wait expired; holder
// persists".
[[nodiscard]] HandoffVerdict cooperative_holder_wait(const selfupdate_records::SelfUpdateLayout& layout,
                                                     HandoffProcessOps& processes, HandoffClock& clock,
                                                     std::chrono::nanoseconds poll,
                                                     const selfupdate_records::BoundChild& child,
                                                     std::chrono::nanoseconds window = kCooperativeStopWindow);

// The epoch of the data root's discovery record; none when there is no
// record or it cannot be read.
[[nodiscard]] std::optional<std::string> owner_discovery_read(platform::FileSystem& fs, const std::string& data_root);

}  // namespace launcher_core::selfupdate_handoff
