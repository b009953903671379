/*
 * Implements the launched upgrade child's side of a hand-off. The child pings the parent owner and
 * reports where it stands. It then moves the journal from handoff_pending to stabilizing, and from
 * stabilizing to activation_complete. At finalization it clears its binding. Each step re-reads
 * the journal through binding_journal and acts only on one naming this child's operation, pid,
 * identity and nonce. Because each step requires the state the previous one wrote, they must run
 * in that order. Commit and finalize first win a gate and read the journal again afterwards, since
 * it may have moved while they waited.
 */
#include "selfupdate/upgrade_child.hpp"

#include <string>
#include <utility>

#include "command_table/self_update_commands.hpp"
#include "discovery/discovery_record.hpp"
#include "json/json.hpp"
#include "selfupdate/commit_gate_store.hpp"
#include "selfupdate/owner_line_client.hpp"
#include "selfupdate/record_validation.hpp"

namespace launcher_core::selfupdate {

namespace {

using protocol::CoreError;

// Packs the child's pid, identity and environment nonce into the form finalize_gate_claim takes.
BoundChild bound_of(const UpgradeChild& child) {
  return BoundChild{child.pid, child.identity, child.environment.nonce};
}

// The journal read now when it names the child's operation and binds this
// very child; none otherwise, a journal that cannot be read included.
std::optional<SelfUpdateJournal> binding_journal(const SelfUpdateIo& io, const UpgradeChild& child) {
  auto journal = journal_read(io.fs, child.layout, unix_seconds_now(io.clock));
  // A read error, a missing journal and a journal of another operation all give none, so the child
  // never writes over an operation it was not launched for.
  if (!journal || !*journal || (*journal)->operation_id != child.environment.journal_id) return std::nullopt;
  const auto bound = journal_bound_child(**journal);
  // The pid, the process identity and the nonce must all match; a journal bound to an earlier
  // child of the same operation is refused.
  if (!bound || !bound_child_matches(*bound, child.pid, child.identity, child.environment.nonce)) return std::nullopt;
  return std::move(**journal);
}

// The operation's "finalize" gate is this very claim, published by this
// process in an earlier attempt whose journal write failed: the gate
// stays with its claimant while it runs, so it is still this child's to
// finalize.
bool holds_own_finalize_gate(const SelfUpdateIo& io, const UpgradeChild& child) {
  const std::string& operation = child.environment.journal_id;
  auto existing = read_root_record(io.fs, child.layout, gate_file_name(operation, GateKind::finalize));
  if (!existing || !*existing) return false;
  auto gate = commit_gate_read_json(**existing);
  // Rebuilds the claim this child would have published and stamps it, so that equality with the
  // stored gate identifies the child's own earlier claim.
  const CommitGate own = commit_gate_stamp_claimant(
      commit_gate_new("finalize", operation, child.pid, child.identity, child.environment.nonce), io.probe);
  // A stamp that leaves claimant_pid at 0 never counts as own, even if the stored gate also
  // carries 0.
  return gate && own.claimant_pid != 0 && *gate == own;
}

}  // namespace

protocol::HealthPing upgrade_child_ping(const UpgradeChild& child) {
  return {child.environment.journal_id, child.environment.nonce, child.build_identity, child.version, child.pid};
}

bool send_health_ping(platform::FileSystem& fs, const UpgradeChild& child, std::chrono::nanoseconds timeout) {
  auto record = discovery::read_discovery(fs, child.layout.root);
  // Only an owner whose discovery record still names the parent pid is contacted; a record of any
  // other owner gives false without a request.
  if (!record || record->pid != child.environment.parent_pid) return false;
  auto answer = owner_request_once(*record, command_table::SelfUpdateHealthPing::name,
                                   json::to_value(upgrade_child_ping(child)), timeout);
  if (!answer) return false;
  const json::Value* status = answer->find("status");
  // True only for a string "status" equal to "accepted". A failed request, a missing or non-string
  // status, or any other word gives false.
  return status != nullptr && status->if_string() != nullptr && *status->if_string() == "accepted";
}

ChildStand upgrade_child_stand(const SelfUpdateIo& io, const UpgradeChild& child) {
  const auto journal = binding_journal(io, child);
  if (!journal) return ChildStand::unbound;
  // An unparsable state word falls back to idle, which, like rolled_back or staged, answers
  // unbound.
  switch (journal->state_word().value_or(JournalState::idle)) {
    case JournalState::probing:
      return ChildStand::probing;
    case JournalState::handoff_pending:
      return ChildStand::handoff_pending;
    case JournalState::stabilizing:
      return ChildStand::stabilizing;
    case JournalState::activation_complete:
      return ChildStand::committed;
    default:
      return ChildStand::unbound;
  }
}

StoreResult<SelfUpdateJournal> upgrade_child_stabilize(const SelfUpdateIo& io, const UpgradeChild& child) {
  auto journal = binding_journal(io, child);
  // state_word() is compared as an optional, so an unknown state never equals handoff_pending and
  // is refused like an unbound child.
  if (!journal || journal->state_word() != JournalState::handoff_pending) {
    return std::unexpected(
        CoreError(CoreError::SelfUpdateBlocked{"upgrade child is not bound by a hand-off in progress"}));
  }
  // Only the state and updated_at change; every other field of the bound journal is written back
  // as read.
  journal->state = "stabilizing";
  journal->updated_at = unix_seconds_now(io.clock);
  if (auto written = journal_write(io.fs, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*journal);
}

StoreResult<std::optional<SelfUpdateJournal>> upgrade_child_commit(const SelfUpdateIo& io, const UpgradeChild& child,
                                                                   const GateLockWait& wait) {
  const auto stabilizing = [&] {
    auto journal = binding_journal(io, child);
    // Each call reads the journal afresh and keeps it only while it is bound and stabilizing.
    if (!journal || journal->state_word() != JournalState::stabilizing) journal.reset();
    return journal;
  };
  // A gate, once claimed, stays with its claimant: it is claimed only for a
  // journal this child stands in, and one that moved on meanwhile is not
  // written either.
  if (!stabilizing()) return std::nullopt;
  const std::string& operation = child.environment.journal_id;
  const CommitGate claim = commit_gate_new("commit", operation, child.pid, child.identity, child.environment.nonce);
  // The "commit" claim is arbitrated on the handoff gate. An error is returned, and a lost
  // arbitration (false) gives none with nothing written.
  auto won = commit_gate_arbitrate(io, child.layout, operation, GateKind::handoff, claim, wait);
  if (!won) return std::unexpected(std::move(won.error()));
  if (!*won) return std::nullopt;
  // Read again after the gate, because the journal may have left stabilizing while the arbitration
  // waited.
  auto journal = stabilizing();
  if (!journal) return std::nullopt;
  journal->state = "activation_complete";
  journal->updated_at = unix_seconds_now(io.clock);
  if (auto written = journal_write(io.fs, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The journal as written, now activation_complete, is returned to the caller.
  return journal;
}

StoreResult<bool> upgrade_child_finalize(const SelfUpdateIo& io, const UpgradeChild& child, const GateLockWait& wait) {
  const auto committed = [&] {
    auto journal = binding_journal(io, child);
    if (!journal || journal->state_word() != JournalState::activation_complete) journal.reset();
    return journal;
  };
  // A gate, once claimed, stays with its claimant: it is claimed only for
  // a commit this child made.
  if (!committed()) return false;
  // Claims the operation's finalize gate for this child's binding, waiting as `wait` allows.
  auto won = finalize_gate_claim(io, child.layout, child.environment.journal_id, bound_of(child), wait);
  if (!won) return std::unexpected(std::move(won.error()));
  // A lost claim still proceeds when the stored gate is this child's own claim from an earlier
  // attempt. Otherwise the finalization answers false.
  if (!*won && !holds_own_finalize_gate(io, child)) return false;
  auto journal = committed();
  if (!journal) return false;
  // Drops the child pid, identity and nonce together while the state stays activation_complete. A
  // second call then finds no binding matching this child and answers false.
  journal->child_pid.reset();
  journal->child_process_identity.reset();
  journal->nonce.reset();
  journal->updated_at = unix_seconds_now(io.clock);
  if (auto written = journal_write(io.fs, child.layout, *journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace launcher_core::selfupdate
