#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "instances/process_identity_record.hpp"
#include "platform/process_identity.hpp"
#include "platform/services.hpp"
#include "protocol/self_update_contract.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"
#include "selfupdate_records/gate_arbitration.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/self_update_records.hpp"

// The probe child's side of a hand-off, as far as the self-update's records
// go: its health ping, where the journal stands for it, and the three
// journal steps that are the child's to write once it holds the owner lock:
// "stabilizing", then (after the "handoff" gate) "activation_complete",
// and last the finalization that clears its binding. Every step writes only
// while the journal still binds this very process (its pid, its identity
// and the hand-off's nonce), so a child the parent has given up on never
// moves the journal. The child never rolls an operation back: an operation
// it cannot carry on is left to the parent or the next owner's recovery.
namespace launcher_core::selfupdate_handoff {

// Who the child is: the hand-off environment it was started with, the data
// root that environment names, its own generation as its verified receipt
// states it (so one program can stand for any generation), and the process
// it is.
struct UpgradeChild {
  HandoffEnvironment environment;
  selfupdate_records::SelfUpdateLayout layout;
  std::string generation_dir;
  std::string version;
  std::string build_identity;
  std::uint32_t pid = 0;
  instances::ProcessIdentity identity;
};

// The ping that proves the child to its parent: the journal id and nonce
// of the environment, the generation's build identity and version, the pid.
[[nodiscard]] protocol::HealthPing upgrade_child_ping(const UpgradeChild& child);

// Sends the ping to the owner the data root's discovery record names, only
// when that owner is `parent_pid`; true when it was accepted. Every
// failure (no record, another owner, no answer within `timeout` per step,
// a refusal) is false.
[[nodiscard]] bool send_health_ping(platform::FileSystem& fs, const UpgradeChild& child,
                                    std::chrono::nanoseconds timeout);

// Where the journal stands for this child: it binds the child in
// "probing" (the parent waits for the ping or drains), in
// "handoff_pending" (the parent has given the lock up, or is about to),
// or in "stabilizing" / "activation_complete"; or it does not bind it at
// all (another operation, another child, a rollback, no journal, a journal
// that cannot be read).
enum class ChildStand : std::uint8_t { probing, handoff_pending, stabilizing, committed, unbound };
[[nodiscard]] ChildStand upgrade_child_stand(const platform::Services& services, const UpgradeChild& child);

// "handoff_pending" binding the child becomes "stabilizing" (`updated_at`
// now). A journal that does not bind the child there is `SelfUpdateBlocked`
// "upgrade child is not bound by a hand-off in progress".
[[nodiscard]] protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> upgrade_child_stabilize(
    const platform::Services& services, const UpgradeChild& child);

// The commit: the operation's "handoff" gate claimed with "commit" for the
// child, then "stabilizing" binding it becomes "activation_complete"
// (`updated_at` now). None, with nothing written, when the gate is
// another's (the parent has ended the hand-off) or the journal no longer
// binds the child in "stabilizing".
[[nodiscard]] protocol::SelfUpdateResult<std::optional<selfupdate_records::SelfUpdateJournal>> upgrade_child_commit(
    const platform::Services& services, const UpgradeChild& child, const selfupdate_records::GateLockWait& wait = {});

// The finalization: the "finalize" gate claimed for the child (or found
// to be this process's own claim, published by an attempt whose journal
// write failed), then the committed journal still binding it written
// without its binding (no child, no identity, no nonce; `updated_at`
// now). False, with nothing written, when another process holds the gate
// or the journal moved on.
[[nodiscard]] protocol::SelfUpdateResult<bool> upgrade_child_finalize(
    const platform::Services& services, const UpgradeChild& child, const selfupdate_records::GateLockWait& wait = {});

}  // namespace launcher_core::selfupdate_handoff
